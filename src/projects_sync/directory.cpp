/*
 * Turns fetched units into wanted projects along two paths: the base class converts a complete
 * list, while the unit directory's override feeds units one by one to a collector. Either way a
 * fetch error comes back with an empty project list.
 */
#include "projects_sync/directory.h"

#include <string>

#include "projects_sync/cleaning.h"
#include "unit_directory/unit_directory.h"

namespace projects_sync {
namespace {

class Directory : public UnitSource {
 public:
  // The settings go to unitDirectory's own functions, not into this object, so they must be set
  // before either fetch runs.
  explicit Directory(const DirectorySettings& settings) {
    unitDirectory::SetHost(settings.host);
    unitDirectory::SetApiKey(settings.apiKey);
    unitDirectory::SetCAFile(settings.caFile);
  }

  std::pair<records::Units, core::Error> FetchUnits() override { return unitDirectory::GetUnits(); }

  // The units are cleaned as they are decoded: neither the list nor its tree
  // is ever held.
  std::pair<std::vector<WantedProject>, core::Error> FetchWanted() override {
    WantedCollector collector;
    // An error midway discards what the collector already took, so a partial list never passes for
    // the whole.
    if (core::Error err = unitDirectory::EachUnit([&collector](records::Unit& unit) { collector.Add(unit); })) {
      return {std::vector<WantedProject>(), std::move(err)};
    }
    return {std::move(collector).Finish(), core::Error()};
  }
};

}  // namespace

std::pair<std::vector<WantedProject>, core::Error> UnitSource::FetchWanted() {
  auto [units, err] = FetchUnits();
  if (err) return {std::vector<WantedProject>(), std::move(err)};
  return {WantedProjects(std::move(units)), core::Error()};
}

std::unique_ptr<UnitSource> DirectoryUnits(const DirectorySettings& settings) {
  return std::make_unique<Directory>(settings);
}

}  // namespace projects_sync
