// projects_sync::Apply: carries out a plan's actions in order against the
// identity service and prints one line per step through the run's Output.
// Single-threaded: one request at a time, each awaited before the next.
#pragma once

#include "projects_sync/output.h"
#include "projects_sync/plan.h"
#include "projects_sync/utils.h"

namespace projects_sync {

// Makes each action's write and prints its line: `Project "X" created` or
// `updated`, `Admin role on project ID assigned to cloud_admin`, `Project
// "X" has no unit (PersNumber N)`, `Project "X" disabled (PersNumber N has no
// unit)`; kUnchanged writes and prints nothing. With `dryRun` nothing is
// written and each action prints its DryRunLine. The first failed request
// ends the run (core::Fatal) with the step and its object named; what was
// done before it stays done.
void Apply(const SyncPlan& plan, const OpenstackIdentityClient& client, bool dryRun, Output& out);

}  // namespace projects_sync
