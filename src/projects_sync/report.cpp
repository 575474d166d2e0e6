#include "projects_sync/report.h"

#include <fmt/core.h>

namespace projects_sync {

void TextReporter::Begin() { terminal_.Line("Syncing projects..."); }

void TextReporter::Planned(const SyncPlan& plan) {
  if (!options_.dryRun) return;
  for (const Action& a : plan.actions) {
    if (const std::string line = ActionLine(a, Tense::kWould); !line.empty()) terminal_.Line(line);
  }
}

void TextReporter::Started(std::size_t units) { terminal_.StartProgress(units); }

void TextReporter::Done(const Outcome& o) {
  Action shown;
  const Action* action = o.action;
  // A create that found the unit's own project says what it did: an update.
  if (o.adopted) {
    shown.kind = ActionKind::kUpdate;
    shown.title = o.action->title;
    action = &shown;
  }
  if (const std::string line = ActionLine(*action, Tense::kDone, o.projectID); !line.empty()) terminal_.Line(line);
}

void TextReporter::UnitFinished(std::size_t writes) { terminal_.UnitDone(writes); }

void TextReporter::Failed(const UnitFailure& f) {
  const std::string what = f.step.empty() ? f.reason : fmt::format("{}: {}", f.step, f.reason);
  terminal_.ErrorLine(fmt::format("{} {} failed: {}", f.stale ? "the project of PersNumber" : "unit", f.persNumber, what));
}

void TextReporter::Finished(const PlanCounts& counts) {
  terminal_.FinishProgress();
  if (options_.summary) terminal_.Line(SummaryLine(counts, options_.dryRun, options_.keepGoing));
}

}  // namespace projects_sync
