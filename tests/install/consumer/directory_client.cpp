// Calls the unit directory client (and through it the HTTP transport) at a
// loopback port where nothing listens, and prints the transport's error.
#include <cstdio>

#include <projects_sync/records/unit.h>
#include <projects_sync/unit_directory/unit_directory.h>

int main() {
  unitDirectory::SetApiKey("not-a-key");
  records::Units units;
  const core::Error err = unitDirectory::getItems(units, "https://127.0.0.1:1/api/1/units.json");
  std::printf("%s\n", err ? err.Message().c_str() : "no error");
  return err ? 0 : 1;
}
