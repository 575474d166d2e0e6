// projects_sync::Apply: carries out a plan's actions against the identity
// service and prints one line per step through the run's Output.
//
// The actions of one unit (its project's write, then its grant) run in order
// on one thread; different units, and each stale project, may run on up to
// `jobs` threads at once, sharing the identity client (which is safe for
// that). Their lines still come out as the sequential run prints them.
// While it writes, a terminal's standard error shows the progress line
// (units done, writes, time), erased before each printed line and at the end.
#pragma once

#include "projects_sync/output.h"
#include "projects_sync/plan.h"
#include "projects_sync/utils.h"

namespace projects_sync {

// Makes each action's write and prints its line: `Project "X" created` or
// `updated`, `Admin role on project ID assigned to cloud_admin`, `Project
// "X" has no unit (PersNumber N)`, `Project "X" disabled (PersNumber N has no
// unit)`; kUnchanged writes and prints nothing. With `dryRun` nothing is
// written and each action prints its DryRunLine. A creation refused because
// the name is taken (409) looks the name up in the domain: a project there
// with the unit's PersNumber (a disabled one, which the listing leaves out,
// or one made since) is the unit's: it is updated, its enabled left alone,
// and given the role; one with another PersNumber or none ends the run,
// naming both. Returns the counts of what was done (the plan's, with each
// such adoption counted as an update, not a creation). The first failed request
// starts no further unit; units already running finish, the lines end where
// the sequential run would have stopped, and the failure ends the run
// (core::Fatal) with the step and its object named. What was done stays done.
PlanCounts Apply(const SyncPlan& plan, const OpenstackIdentityClient& client, bool dryRun, unsigned jobs, Output& out);

}  // namespace projects_sync
