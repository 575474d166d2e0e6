#include "projects_sync/directory.h"

#include <string>

#include "unit_directory/unit_directory.h"

namespace projects_sync {
namespace {

class Directory : public UnitSource {
 public:
  explicit Directory(const DirectorySettings& settings) {
    unitDirectory::SetHost(settings.host);
    unitDirectory::SetApiKey(settings.apiKey);
    unitDirectory::SetCAFile(settings.caFile);
  }

  std::pair<records::Units, core::Error> FetchUnits() override { return unitDirectory::GetUnits(); }
};

}  // namespace

std::unique_ptr<UnitSource> DirectoryUnits(const DirectorySettings& settings) {
  return std::make_unique<Directory>(settings);
}

}  // namespace projects_sync
