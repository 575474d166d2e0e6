#include "projects_sync/run.h"

#include <malloc.h>

#include <algorithm>
#include <future>
#include <memory>
#include <utility>

#include <fmt/core.h>

#include "core/fatal.h"
#include "projects_sync/failure.h"
#include "projects_sync/keystone_identity.h"
#include "projects_sync/metrics.h"
#include "projects_sync/plan.h"
#include "projects_sync/stop_signal.h"

namespace projects_sync {
namespace {

// What a run plans from.
struct Reads {
  std::vector<WantedProject> wanted;
  std::vector<ListedProject> listed;
  Grants grants;
};

// The three reads depend on nothing but the sign-in, so they run at once,
// each on a thread of its own (and so on a connection of its own). Their
// failures are then reported in the order the reads were once made one after
// another: the units, the listing, the grants; a later read's failure is not
// reported while an earlier one failed.
Reads read(const Options& options, const Settings& s, const Peers& peers, IdentityService& identity) {
  CheckErr(s.directory.missing);
  const std::unique_ptr<UnitSource> source = peers.units(s.directory);
  auto units = std::async(std::launch::async, [&source] { return source->FetchWanted(); });
  auto listing = std::async(std::launch::async, [&identity] { return identity.ListProjects(); });
  // Only a run that skips what is already there, or tells whether it
  // changed anything, needs to know the grants.
  const bool needsGrants = options.changedOnly || options.dryRun || options.detailedExitcode;
  std::future<std::pair<Grants, core::Error>> grants;
  if (needsGrants) grants = std::async(std::launch::async, [&identity] { return identity.ListGrants(); });

  Reads r;
  auto [wanted, units_err] = units.get();
  CheckStep(units_err, "fetching the unit list from {}", s.directory.host);
  r.wanted = std::move(wanted);
  auto [listed, list_err] = listing.get();
  CheckStep(list_err, "listing the projects of domain {}", s.domainID);
  r.listed = std::move(listed);
  if (needsGrants) {
    auto [held, grants_err] = grants.get();
    CheckStep(grants_err, "listing the roles {} of user {}", s.adminRoleID, s.cloudAdminID);
    r.grants = std::move(held);
  }
  // What the reads' threads freed (the answers' text and their parse) stays
  // in their own heaps, which the plan on this thread does not reuse: give
  // it back rather than hold it for the rest of the run.
  malloc_trim(0);
  return r;
}

PlanOptions planOptions(const Options& o, const Settings& s) {
  return PlanOptions{.domainID = s.domainID,
                     .changedOnly = o.changedOnly || o.dryRun,
                     .reportStale = o.reportStale,
                     .disableStale = o.disableStale,
                     .maxDisable = o.maxDisable};
}

// Records the stop, if one was asked for, and says so.
bool stopped(const StopRequest& stop, Reporter& reporter, RunResult& result) {
  result.stoppedBy = stop ? stop() : 0;
  if (result.stoppedBy == 0) return false;
  result.ending = Ending::kStopped;
  reporter.Error(fmt::format("stopped by {} after {} of {} units", SignalName(result.stoppedBy),
                             result.progress.finished, result.progress.units));
  return true;
}

void sync(const Options& options, const Settings& settings, const Peers& peers, Reporter& reporter,
          const StopRequest& stop, RunResult& result) {
  // A dry run writes nothing, so it may run beside another.
  if (!options.dryRun) {
    auto [lock, lock_err] = RunLock::Acquire(
        options.lockFile.empty() ? DefaultLockPath(options.configPath) : options.lockFile, options.waitLock);
    CheckErr(lock_err);
    result.lock = std::move(lock);
  }
  const std::unique_ptr<IdentityService> identity = peers.signIn(settings);
  // A wrong identifier would otherwise show only at the first write, after
  // a plan that looks right. A run without options asks what it always did.
  if (options.summary) CheckErr(identity->CheckTargets());
  reporter.Begin();
  const Reads reads = read(options, settings, peers, *identity);

  auto [plan, plan_err] = Plan(reads.wanted, reads.listed, reads.grants, planOptions(options, settings));
  CheckErr(plan_err);
  result.changes = std::ranges::any_of(plan.actions, [&](const Action& a) { return IsChange(a, reads.grants); });
  result.progress.units = CountUnits(plan);
  // A stop during the reads ends the run before the first write.
  if (stopped(stop, reporter, result)) return;
  reporter.Planned(plan);
  if (options.dryRun) {
    result.progress.done = plan.counts;
    return;
  }
  try {
    Apply(plan, *identity, reporter,
          ApplyOptions{.jobs = options.jobs,
                       .keepGoing = options.keepGoing,
                       .adminRoleID = settings.adminRoleID,
                       .cloudAdminID = settings.cloudAdminID},
          &result.progress, [&stop] { return stop && stop() != 0; });
  } catch (const StepFailed&) {
    ++result.progress.done.failed;
    throw;
  }
  if (result.progress.finished < result.progress.units) stopped(stop, reporter, result);
}

RunMetrics metrics(const Options& options, const RunResult& r, int status, const RunClock& started,
                   double duration) {
  const PlanCounts& n = r.progress.done;
  return RunMetrics{.startTime = started.StartSeconds(),
                    .durationSeconds = duration,
                    .exitStatus = status,
                    .success = status == 0 || status == 3,
                    .actions = {.create = n.created,
                                .update = n.updated,
                                .unchanged = n.unchanged,
                                .grant = n.rolesAssigned,
                                .stale = n.stale,
                                .disable = n.disabled,
                                .enable = n.enabledAgain},
                    .units = options.dryRun ? r.progress.units : r.progress.finished,
                    .failedUnits = n.failed};
}

}  // namespace

Peers RealPeers() { return Peers{.signIn = SignInToKeystone, .units = DirectoryUnits}; }

RunResult Run(const Options& options, const Settings& settings, const Peers& peers, Reporter& reporter,
              const StopRequest& stop) {
  RunResult result;
  try {
    sync(options, settings, peers, reporter, stop, result);
  } catch (const core::Fatal& fatal) {
    result.ending = Ending::kFailed;
    result.error = fatal.what();
    reporter.Error(result.error);
    for (const std::string& line : result.progress.alsoDone) reporter.Error("also done before stopping: " + line);
  }
  return result;
}

int ExitStatus(const RunResult& r, bool detailedExitcode) {
  if (r.ending != Ending::kCompleted || r.progress.done.failed > 0) return 2;
  return detailedExitcode && r.changes ? 3 : 0;
}

int Conclude(const Options& options, RunResult result, Reporter& reporter, const RunClock& started) {
  const double duration = started.ElapsedSeconds();
  int status = ExitStatus(result, options.detailedExitcode);
  if (!options.metricsFile.empty()) {
    if (auto err = WriteMetrics(options.metricsFile, metrics(options, result, status, started, duration))) {
      reporter.Error(err.Message());
      status = 2;
    }
  }
  const RunSummary summary{
      .counts = result.progress.done, .exitStatus = status, .ending = result.ending, .durationSeconds = duration};
  if (result.ending != Ending::kFailed) {
    reporter.Finished(summary);
    return status;
  }
  try {
    reporter.Finished(summary);
  } catch (const core::Fatal& fatal) {
    // Standard output may be what failed the run: said once is enough.
    if (result.error != fatal.what()) reporter.Error(fatal.what());
  }
  return status;
}

}  // namespace projects_sync
