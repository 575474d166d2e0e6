// projects_sync::Run: one run of the tool, from the settings to the last
// line: sign in, read (the units, every project of the domain, the grants),
// plan, then apply the plan or, for a dry run, only report it. The peers
// come in through two factories, so that a whole run can be tried against
// in-memory ones.
//
// Thread safety: one run at a time; Run starts and joins its own workers.
#pragma once

#include <functional>
#include <memory>

#include "projects_sync/directory.h"
#include "projects_sync/identity.h"
#include "projects_sync/options.h"
#include "projects_sync/report.h"
#include "projects_sync/settings.h"

namespace projects_sync {

struct Peers {
  // Signs in; throws StepFailed when it cannot.
  std::function<std::unique_ptr<IdentityService>(const Settings&)> signIn;
  std::function<std::unique_ptr<UnitSource>(const DirectorySettings&)> units;
};

// The identity service and the unit directory of production.
Peers RealPeers();

// Runs the sync and returns the exit status: 0, or 2 when a unit failed
// under --keep-going. Every read is made before the first write, so that the
// plan (and a refusal of it) rests on the whole picture. Any other failure
// throws (StepFailed or core::Fatal) and ends the run.
int Run(const Options& options, const Settings& settings, const Peers& peers, Reporter& reporter);

}  // namespace projects_sync
