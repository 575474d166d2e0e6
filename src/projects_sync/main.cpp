// projects_sync: syncs the organisation's units into Keystone projects.
// Takes no arguments; reads ./project_and_roles.conf. Every error ends the run
// with one message on standard error and exit status 2.
#include <cstdio>
#include <exception>

#include "core/fatal.h"
#include "projects_sync/config.h"
#include "projects_sync/utils.h"

namespace projects_sync {
namespace {

// The start-up in its fixed order; each step that can fail is checked at once.
void run() {
  auto [config, err] = ReadConfigFile(kConfigPath);
  checkErr(err);

  auto [openstack, section_err] = config.Section(kOpenstackSection);
  checkErr(section_err);

  const OpenstackSettings settings = readOpenstackSettings(*openstack);
  // Next: sign in with `settings` (initIdentityClient), print "Syncing
  // projects...", and syncProjects, which reads the directory section of
  // `config`.
}

int fail(const char* message) {
  std::fprintf(stderr, "projects_sync: %s\n", message);
  return 2;
}

}  // namespace
}  // namespace projects_sync

int main() {
  try {
    projects_sync::run();
  } catch (const core::Fatal& fatal) {
    return projects_sync::fail(fatal.what());
  } catch (const std::exception& unexpected) {
    return projects_sync::fail(unexpected.what());
  }
  return 0;
}
