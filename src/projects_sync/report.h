// projects_sync::Reporter: what a run tells its user. The run hands it the
// plan, then each outcome as the apply step makes it, each failed unit, and
// the counts at the end; a reporter decides what to show and where. The
// text reporter prints the lines the tool has always printed.
//
// Thread safety: the run calls a reporter from one thread at a time (the
// apply step serialises its workers' calls), in the order of the plan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
  // The run is over: what it did (or, for a dry run, would do).
  virtual void Finished(const PlanCounts& counts) = 0;
};

struct TextReportOptions {
  bool dryRun = false;     // Planned prints every change as a "would" line
  bool summary = false;    // Finished prints the summary line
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
  void Finished(const PlanCounts& counts) override;

 private:
  Terminal& terminal_;
  TextReportOptions options_;
};

}  // namespace projects_sync
