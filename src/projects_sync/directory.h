// projects_sync::UnitSource: where a run gets the organisation's units. The
// unit directory (DirectoryUnits) is one source, an in-memory list in the
// tests another.
//
// Thread safety: a run fetches once, from one thread.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "core/error.h"
#include "projects_sync/model.h"
#include "projects_sync/settings.h"
#include "records/unit.h"

namespace projects_sync {

class UnitSource {
 public:
  virtual ~UnitSource() = default;
  // The whole unit list, its tree computed; or the fetch's error.
  virtual std::pair<records::Units, core::Error> FetchUnits() = 0;
  // The projects the units want (WantedProjects of FetchUnits), or the
  // fetch's error. A source may make them without holding the whole list.
  virtual std::pair<std::vector<WantedProject>, core::Error> FetchWanted();
};

// The unit directory at the settings' host, asked with their API key.
std::unique_ptr<UnitSource> DirectoryUnits(const DirectorySettings& settings);

}  // namespace projects_sync
