// projects_sync::Run: one run of the tool, from the settings to the last
// line: take the run lock (unless it is a dry run), sign in, read (the units,
// every project of the domain, the grants), plan, then apply the plan or, for
// a dry run, only report it. Conclude then writes the metrics and tells the
// reporter the end. The peers come in through two factories, so that a whole
// run can be tried against in-memory ones.
//
// Thread safety: one run at a time; Run starts and joins its own workers.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "projects_sync/apply.h"
#include "projects_sync/directory.h"
#include "projects_sync/identity.h"
#include "projects_sync/options.h"
#include "projects_sync/report.h"
#include "projects_sync/run_lock.h"
#include "projects_sync/settings.h"

namespace projects_sync {

struct Peers {
  // Signs in; throws StepFailed when it cannot.
  std::function<std::unique_ptr<IdentityService>(const Settings&)> signIn;
  std::function<std::unique_ptr<UnitSource>(const DirectorySettings&)> units;
};

// The identity service and the unit directory of production.
Peers RealPeers();

// The signal that asks the run to stop, 0 while none has (stop_signal.h).
using StopRequest = std::function<int()>;

// How far a run got and how it ended.
struct RunResult {
  Ending ending = Ending::kCompleted;
  std::string error;     // the message a failure ended it with
  int stoppedBy = 0;     // the signal that stopped it
  bool changes = false;  // the plan holds a change (IsChange)
  // What was done so far; for a dry run, the plan's counts and units. A
  // unit whose failure ended the run counts as failed.
  ApplyProgress progress;
  RunLock lock;  // held until the result goes, metrics written
};

// When a run started, by the wall clock and by the steady one.
struct RunClock {
  std::chrono::system_clock::time_point wall;
  std::chrono::steady_clock::time_point steady;

  static RunClock Now() { return {std::chrono::system_clock::now(), std::chrono::steady_clock::now()}; }
  double StartSeconds() const { return std::chrono::duration<double>(wall.time_since_epoch()).count(); }
  double ElapsedSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - steady).count();
  }
};

// Runs the sync. A run with any option checks the domain, role and user
// (IdentityService::CheckTargets) right after the sign-in. Every read is made
// before the first write, so that the plan (and a refusal of it) rests on the
// whole picture. A failure (a
// StepFailed or core::Fatal of any step, the lock held by another run
// included) ends the run: its line goes to reporter.Error and the result says
// so. A stop asked for by `stop` starts no further unit (none at all when it
// came before the writes) and reports "stopped by SIGTERM after N of M units"
// through reporter.Error. Reporter::Finished is left to Conclude.
RunResult Run(const Options& options, const Settings& settings, const Peers& peers, Reporter& reporter,
              const StopRequest& stop = {});

// 2 when the run failed, was stopped or a unit failed under --keep-going;
// else, with detailedExitcode, 3 when the run made (a dry run: found) a
// change; else 0.
int ExitStatus(const RunResult& result, bool detailedExitcode);

// The end of every run: writes the metrics file when one is asked for (a
// failure to write it is an error: exit 2), then hands the summary to
// reporter.Finished. Returns the exit status.
int Conclude(const Options& options, RunResult result, Reporter& reporter, const RunClock& started);

}  // namespace projects_sync
