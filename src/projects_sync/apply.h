// projects_sync::Apply: carries out a plan's actions against the identity
// service and tells the reporter each outcome.
//
// The actions of one unit (its project's write, its enable, then its grant)
// run in order on one thread; different units, and each stale project, may
// run on up to `jobs` threads at once, sharing the identity service (which
// is safe for that). The reporter still hears of them in plan order, one call
// at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "projects_sync/identity.h"
#include "projects_sync/plan.h"
#include "projects_sync/report.h"

namespace projects_sync {

struct ApplyOptions {
  unsigned jobs = 1;       // units in flight at once
  bool keepGoing = false;  // a failed unit does not stop the others
  // Named in the grant step's failure message.
  std::string adminRoleID;
  std::string cloudAdminID;
};

// What Apply has done so far; whole once it returns, and as far as it got
// when it throws.
struct ApplyProgress {
  PlanCounts done;
  std::size_t units = 0;     // units and stale projects of the plan
  std::size_t finished = 0;  // of those, finished (a failed one under keepGoing too)
  // When a failure stops the run: the lines of the writes made that the
  // reporter was not told of (units in flight, a line that failed to print).
  std::vector<std::string> alsoDone;
};

// The units and stale projects of a plan, as Apply counts them.
std::size_t CountUnits(const SyncPlan& plan);

// Makes each action's write; kUnchanged and kStale write nothing. A create
// refused because the name is taken looks the name up (letter case aside) and
// resolves it with ResolveNameTaken: the unit's own project is updated with
// AdoptBody of the create and given the role; any other holder fails the unit.
// Without keepGoing the first failure starts no further unit; units already
// running finish, the reporter hears of nothing after the failed unit's last
// outcome, and the failure is thrown (StepFailed, with the step and its
// object named). With keepGoing a failed unit gets no further writes, is
// reported through Reporter::Failed and counted, and the others go on.
// `stopRequested`, when given, is asked before each unit starts: once it
// answers true no further unit starts, the units in flight finish, and Apply
// returns as usual (a clean stop). Returns the counts of what was done, which
// `progress`, when given, holds too, also when Apply throws. What was done
// stays done.
PlanCounts Apply(const SyncPlan& plan, IdentityService& identity, Reporter& reporter, const ApplyOptions& options,
                 ApplyProgress* progress = nullptr, const std::function<bool()>& stopRequested = {});

}  // namespace projects_sync
