/*
 * Prints a run as text through one terminal, which also carries the progress line. A dry run's
 * lines come from Planned, in the "would" tense; a writing run's come from Done, one outcome at a
 * time. Error and Finished end the progress line before they print.
 */
#include "projects_sync/report.h"

#include <fmt/core.h>

namespace projects_sync {

std::string FailureLine(const UnitFailure& f) {
  // Without a step the reason stands alone, with no stray colon: "unit 5 failed: REASON".
  const std::string what = f.step.empty() ? f.reason : fmt::format("{}: {}", f.step, f.reason);
  return fmt::format("{} {} failed: {}", f.stale ? "the project of PersNumber" : "unit", f.persNumber, what);
}

void TextReporter::Begin() { terminal_.Line("Syncing projects..."); }

void TextReporter::Planned(const SyncPlan& plan) {
  if (!options_.dryRun) return;
  for (const Action& a : plan.actions) {
    if (const std::string line = ActionLine(a, Tense::kWould); !line.empty()) terminal_.Line(line);
  }
}

void TextReporter::Started(std::size_t units) { terminal_.StartProgress(units); }

std::string OutcomeLine(const Outcome& o) {
  if (!o.adopted) return ActionLine(*o.action, Tense::kDone, o.projectID);
  // A create that found the unit's own project says what it did: an update.
  Action shown;
  // Only the kind and title are set, so the planned create's other members stay out of the line.
  shown.kind = ActionKind::kUpdate;
  shown.title = o.action->title;
  return ActionLine(shown, Tense::kDone, o.projectID);
}

void TextReporter::Done(const Outcome& o) {
  if (const std::string line = OutcomeLine(o); !line.empty()) terminal_.Line(line);
}

void TextReporter::UnitFinished(std::size_t writes) { terminal_.UnitDone(writes); }

void TextReporter::Failed(const UnitFailure& f) { terminal_.ErrorLine(FailureLine(f)); }

void TextReporter::Error(std::string_view message) {
  terminal_.FinishProgress();
  terminal_.ErrorLine(message);
}

void TextReporter::Finished(const RunSummary& summary) {
  terminal_.FinishProgress();
  // A stopped run still gets its summary, of what was done up to the stop.
  if (options_.summary && summary.ending != Ending::kFailed) {
    terminal_.Line(SummaryLine(summary.counts, options_.dryRun, options_.keepGoing));
  }
}

}  // namespace projects_sync
