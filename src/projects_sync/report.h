// projects_sync::Reporter: what a run tells its user. The run hands it the
// plan, then each outcome as the apply step makes it, each failed unit, the
// line that ends a run early, and the counts at the end; a reporter decides
// what to show and where. The text reporter prints the lines the tool has
// always printed; the JSON reporter (report_json.h) one object per line.
//
// Thread safety: the run calls a reporter from one thread at a time (the
// apply step serialises its workers' calls), in the order of the plan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "projects_sync/plan.h"
#include "projects_sync/terminal.h"

namespace projects_sync {

// What became of one action.
struct Outcome {
  const Action* action = nullptr;
  std::string projectID;  // the project written (the created one for a create)
  bool adopted = false;   // a create that found the unit's own project and updated it
};

// A unit (or stale project) whose step failed; its later writes were not made.
struct UnitFailure {
  std::int64_t persNumber = 0;
  bool stale = false;  // a project without a unit, not a unit
  std::string step;    // what was being done: "creating project \"X\""
  std::string reason;  // why it failed
};

// "unit 5 failed: STEP: REASON" (or "the project of PersNumber 5 failed: ..."
// for a stale project): the failure's line on standard error.
std::string FailureLine(const UnitFailure& failure);

// How a run ended.
enum class Ending {
  kCompleted,  // every unit done (or planned), failed units under --keep-going included
  kFailed,     // an error ended it
  kStopped,    // a signal asked it to stop: the units not started were left
};

// The end of a run, as Reporter::Finished hears of it.
struct RunSummary {
  PlanCounts counts;  // what was done (a dry run: what would be) up to the end
  int exitStatus = 0;
  Ending ending = Ending::kCompleted;
  double durationSeconds = 0;
};

// The text line of an outcome (an adopted create reads as the update it
// was); empty for one that wrote nothing.
std::string OutcomeLine(const Outcome& outcome);

class Reporter {
 public:
  virtual ~Reporter() = default;
  // Signed in; the reads begin.
  virtual void Begin() = 0;
  // The plan worked out from the reads, before any write.
  virtual void Planned(const SyncPlan& plan) = 0;
  // The writes begin: `units` units and stale projects to do.
  virtual void Started(std::size_t units) = 0;
  // One action done (an unchanged or stale one too, which writes nothing).
  virtual void Done(const Outcome& outcome) = 0;
  // One unit finished, with the writes it made.
  virtual void UnitFinished(std::size_t writes) = 0;
  virtual void Failed(const UnitFailure& failure) = 0;
  // The one line that ends the run early (its error, or the stop), on
  // standard error; the progress line goes first.
  virtual void Error(std::string_view message) = 0;
  // The run is over, whichever way it ended: what it did (or, for a dry run,
  // would do). Always the last call.
  virtual void Finished(const RunSummary& summary) = 0;
};

struct TextReportOptions {
  bool dryRun = false;     // Planned prints every change as a "would" line
  bool summary = false;    // Finished prints the summary line, unless the run failed
  bool keepGoing = false;  // the summary counts the failed units
};

// The tool's text lines, through the terminal.
class TextReporter : public Reporter {
 public:
  TextReporter(Terminal& terminal, TextReportOptions options) : terminal_(terminal), options_(options) {}

  void Begin() override;
  void Planned(const SyncPlan& plan) override;
  void Started(std::size_t units) override;
  void Done(const Outcome& outcome) override;
  void UnitFinished(std::size_t writes) override;
  void Failed(const UnitFailure& failure) override;
  void Error(std::string_view message) override;
  void Finished(const RunSummary& summary) override;

 private:
  Terminal& terminal_;
  TextReportOptions options_;
};

}  // namespace projects_sync
