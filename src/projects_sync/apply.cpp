#include "projects_sync/apply.h"

#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "core/run_in_order.h"
#include "projects_sync/failure.h"

namespace projects_sync {
namespace {

// What the workers share: the identity service, the reporter (called under
// `mu`, one call at a time), the counts of what was done and, per unit, each
// action its outcome until the reporter is told of it, so that a run that
// stops can name the writes it did not tell of.
struct Context {
  IdentityService& identity;
  Reporter& reporter;
  const ApplyOptions& options;
  std::mutex mu;
  PlanCounts& done;
  // A slot per action of the plan, made before the first write, so that an
  // outcome stays in its place for the emitted output that tells it.
  const Action* first;
  std::vector<std::optional<Outcome>> untold;
};

void count(PlanCounts& n, const Outcome& o) {
  switch (o.adopted ? ActionKind::kUpdate : o.action->kind) {
    case ActionKind::kCreate: ++n.created; break;
    case ActionKind::kUpdate: ++n.updated; break;
    case ActionKind::kUnchanged: ++n.unchanged; break;
    case ActionKind::kGrant: ++n.rolesAssigned; break;
    case ActionKind::kStale: break;  // counted by the plan, reported or not
    case ActionKind::kDisable: ++n.disabled; break;
    case ActionKind::kEnable: ++n.enabledAgain; break;
  }
}

bool writes(ActionKind kind) { return kind != ActionKind::kUnchanged && kind != ActionKind::kStale; }

// Counts the outcome of an action now and hands it to the ordered stream,
// which reports it in turn.
void report(Context& c, const core::EmitOutput& emit, Outcome outcome) {
  std::optional<Outcome>* told = &c.untold[static_cast<std::size_t>(outcome.action - c.first)];
  {
    std::lock_guard lock(c.mu);
    count(c.done, outcome);
    *told = std::move(outcome);
  }
  emit([&c, told] {
    std::lock_guard lock(c.mu);
    c.reporter.Done(**told);
    told->reset();
  });
}

// The writes made that the reporter was not told of, in plan order.
std::vector<std::string> untoldLines(Context& c) {
  std::lock_guard lock(c.mu);
  std::vector<std::string> lines;
  for (const std::optional<Outcome>& outcome : c.untold) {
    if (!outcome || !writes(outcome->action->kind)) continue;
    if (std::string line = OutcomeLine(*outcome); !line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

void update(Context& c, const std::string& id, const ProjectBody& body, std::string_view what) {
  CheckStep(c.identity.UpdateProject(id, body), "{} project \"{}\" ({})", what, body.name, id);
}

// A create refused because the name is taken, by a project made since the
// listing, or one whose answer was lost (it may have been stored): the
// unit's own is updated instead; returns its identifier. No holder: the
// refusal, or the lost answer, ends the unit.
std::string adopt(Context& c, const Action& a, const core::Error& taken) {
  const std::string step = fmt::format("creating project \"{}\" for unit {}", a.projectName, a.persNumber);
  auto [holders, find_err] = c.identity.FindByName(a.projectName);
  CheckStep(find_err, step + ": looking the name up");
  if (holders.empty()) CheckStep(taken, step);
  auto [id, resolve_err] = ResolveNameTaken(a, holders);
  CheckStep(resolve_err, step);
  update(c, id, AdoptBody(a), "updating");
  return id;
}

// Creates the unit's project, or adopts the unit's own that holds its name.
Outcome create(Context& c, const Action& a, const core::EmitOutput& emit) {
  auto [id, err] = c.identity.CreateProject(a.body);
  if (err.As<ErrNameTaken>() || err.As<ErrCreateAnswerLost>()) {
    return Outcome{.action = &a, .projectID = adopt(c, a, err), .adopted = true};
  }
  if (const auto* unreadable = err.As<ErrCreatedUnreadable>()) {
    // It was made: say so before the failure.
    report(c, emit, Outcome{.action = &a, .projectID = {}, .adopted = false});
    if (unreadable->NoIdentifier) {
      CheckErr(core::Errorf("Project \"{}\" was created, but the answer names no project identifier", a.title));
    }
    CheckStep(unreadable->Unwrap(), "reading the created project \"{}\"", a.projectName);
  }
  CheckStep(err, "creating project \"{}\"", a.projectName);
  return Outcome{.action = &a, .projectID = std::move(id), .adopted = false};
}

Outcome apply(Context& c, const Action& a, const std::string& createdID, const core::EmitOutput& emit) {
  switch (a.kind) {
    case ActionKind::kCreate:
      return create(c, a, emit);
    case ActionKind::kUpdate:
      update(c, a.projectID, a.body, "updating");
      break;
    case ActionKind::kGrant: {
      const std::string& id = a.projectID.empty() ? createdID : a.projectID;
      CheckStep(c.identity.Grant(id), "assigning role {} to user {} on project {}", c.options.adminRoleID,
                c.options.cloudAdminID, id);
      return Outcome{.action = &a, .projectID = id, .adopted = false};
    }
    case ActionKind::kDisable:
      CheckStep(c.identity.UpdateProject(a.projectID, a.body), "disabling project \"{}\" ({})", a.title,
                a.projectID);
      break;
    case ActionKind::kEnable:
      CheckStep(c.identity.UpdateProject(a.projectID, a.body), "enabling project \"{}\" ({})", a.title,
                a.projectID);
      break;
    case ActionKind::kUnchanged:
    case ActionKind::kStale:
      break;
  }
  return Outcome{.action = &a, .projectID = a.projectID, .adopted = false};
}

// The actions of one unit, or of one stale project, in plan order; returns
// the writes made.
std::size_t applyUnit(Context& c, std::span<const Action> actions, const core::EmitOutput& emit) {
  std::string createdID;  // the project of the create, for its grant
  std::size_t made = 0;
  for (const Action& a : actions) {
    if (writes(a.kind)) ++made;
    Outcome outcome = apply(c, a, createdID, emit);
    if (a.kind == ActionKind::kCreate) createdID = outcome.projectID;
    report(c, emit, std::move(outcome));
  }
  return made;
}

// Under keepGoing a failed step ends only its unit: reported in turn.
std::size_t applyUnitOrReport(Context& c, std::span<const Action> actions, const core::EmitOutput& emit) {
  if (!c.options.keepGoing) return applyUnit(c, actions, emit);
  try {
    return applyUnit(c, actions, emit);
  } catch (const StepFailed& failed) {
    UnitFailure failure{.persNumber = actions.front().persNumber,
                        .stale = actions.front().kind == ActionKind::kDisable,
                        .step = failed.Step(),
                        .reason = failed.Reason()};
    emit([&c, failure = std::move(failure)] {
      std::lock_guard lock(c.mu);
      ++c.done.failed;
      c.reporter.Failed(failure);
    });
    return 0;
  }
}

// The plan cut into units: runs of actions with one PersNumber (a unit and
// a stale project never share one).
std::vector<std::span<const Action>> units(const std::vector<Action>& actions) {
  std::vector<std::span<const Action>> out;
  for (std::size_t begin = 0, end = 0; begin < actions.size(); begin = end) {
    for (end = begin + 1; end < actions.size() && actions[end].persNumber == actions[begin].persNumber;) ++end;
    out.emplace_back(actions.data() + begin, end - begin);
  }
  return out;
}

}  // namespace

std::size_t CountUnits(const SyncPlan& plan) { return units(plan.actions).size(); }

PlanCounts Apply(const SyncPlan& plan, IdentityService& identity, Reporter& reporter, const ApplyOptions& options,
                 ApplyProgress* progress, const std::function<bool()>& stopRequested) {
  ApplyProgress own;
  ApplyProgress& p = progress ? *progress : own;
  p = ApplyProgress{};
  const auto parts = units(plan.actions);
  Context c{.identity = identity, .reporter = reporter, .options = options, .mu = {}, .done = p.done,
            .first = plan.actions.data(), .untold = std::vector<std::optional<Outcome>>(plan.actions.size())};
  c.done.stale = plan.counts.stale;
  p.units = parts.size();
  reporter.Started(parts.size());
  try {
    core::RunInOrder(
        parts.size(), options.jobs,
        [&](std::size_t i, const core::EmitOutput& emit) {
          const std::size_t made = applyUnitOrReport(c, parts[i], emit);
          std::lock_guard lock(c.mu);
          ++p.finished;
          reporter.UnitFinished(made);
        },
        {}, stopRequested);
  } catch (const core::Fatal&) {
    // Units in flight finished after the failure, and a line may have failed
    // to print: what they wrote must not go unsaid.
    p.alsoDone = untoldLines(c);
    throw;
  }
  return c.done;
}

}  // namespace projects_sync
