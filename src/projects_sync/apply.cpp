#include "projects_sync/apply.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "nimbra/errors.h"
#include "nimbra/openstack/identity/v3/roles/requests.h"
#include "projects_sync/ordered_run.h"
#include "projects_sync/progress.h"

namespace projects_sync {
namespace {

namespace roles = nimbra::identity::v3::roles;

bool isConflict(const core::Error& err) {
  const auto* status = err.As<nimbra::ErrUnexpectedResponseCode>();
  return status != nullptr && status->Actual == 409;
}

void update(const Action& a, const std::string& projectID, const OpenstackIdentityClient& c, const EmitLine& emit) {
  checkErr(projects::Update(*c.client, projectID, a.update).Err,
           fmt::format("updating project \"{}\" ({})", a.update.Name, projectID));
  emit(fmt::format("Project \"{}\" updated", a.title));
}

// A creation refused because the name is taken in the domain: by a project
// the listing leaves out (a disabled one) or one made since the listing.
// When that project carries the unit's PersNumber it is the unit's project,
// updated like any other (a.update leaves its enabled alone); returns its
// identifier. Anything else ends the run, naming the project and the unit.
std::string adopt(const Action& a, const core::Error& conflict, const OpenstackIdentityClient& c,
                  const EmitLine& emit) {
  const std::string step = fmt::format("creating project \"{}\" for unit {}", a.create.Name, a.persNumber);
  auto [holder, find_err] = projects::FindByName(c.client, c.domainID, a.create.Name);
  checkErr(find_err, step + ": looking the name up");
  if (!holder) checkErr(conflict, step);
  const auto persNumber = persNumberOf(*holder);
  if (persNumber != a.persNumber) {
    checkErr(core::Errorf("the name is taken by project {}, which has {}", holder->ID,
                          persNumber ? fmt::format("PersNumber {}", *persNumber) : "no PersNumber"),
             step);
  }
  update(a, holder->ID, c, emit);
  return holder->ID;
}

// Creates the project, or adopts the unit's project that holds its name;
// returns its identifier and whether it was adopted.
std::pair<std::string, bool> create(const Action& a, const OpenstackIdentityClient& c, const EmitLine& emit) {
  const auto result = projects::Create(*c.client, a.create);
  if (isConflict(result.Err)) return {adopt(a, result.Err, c, emit), true};
  checkErr(result.Err, fmt::format("creating project \"{}\"", a.create.Name));
  emit(fmt::format("Project \"{}\" created", a.title));
  auto [project, extract_err] = result.Extract();
  checkErr(extract_err, fmt::format("reading the created project \"{}\"", a.create.Name));
  // Without an identifier the role would go to no project at all.
  if (!project || project->ID.empty()) {
    checkErr(core::Errorf("Project \"{}\" was created, but the answer names no project identifier", a.title));
  }
  return {project->ID, false};
}

void grant(const std::string& projectID, const OpenstackIdentityClient& c, const EmitLine& emit) {
  roles::AssignOpts assign;
  assign.UserID = c.cloudAdminID;
  assign.ProjectID = projectID;
  checkErr(roles::Assign(*c.client, c.adminRoleID, assign).ExtractErr(),
           fmt::format("assigning role {} to user {} on project {}", c.adminRoleID, c.cloudAdminID, projectID));
  emit(fmt::format("Admin role on project {} assigned to cloud_admin", projectID));
}

// The actions of one unit, or of one stale project, in plan order; returns
// the writes made. Counts a create that turned into an update in `adopted`.
std::size_t applyUnit(std::span<const Action> actions, const OpenstackIdentityClient& c, const EmitLine& emit,
                      std::atomic<std::size_t>& adopted) {
  std::string createdID;  // the project of the create, for its grant
  std::size_t writes = 0;
  for (const Action& a : actions) {
    if (a.kind != ActionKind::kUnchanged && a.kind != ActionKind::kStale) ++writes;
    switch (a.kind) {
      case ActionKind::kCreate: {
        auto [id, was_adopted] = create(a, c, emit);
        createdID = std::move(id);
        if (was_adopted) ++adopted;
        break;
      }
      case ActionKind::kUpdate:
        update(a, a.projectID, c, emit);
        break;
      case ActionKind::kUnchanged:
        break;
      case ActionKind::kGrant:
        grant(a.projectID.empty() ? createdID : a.projectID, c, emit);
        break;
      case ActionKind::kStale:
        emit(DryRunLine(a));
        break;
      case ActionKind::kDisable:
        checkErr(projects::Update(*c.client, a.projectID, a.update).Err,
                 fmt::format("disabling project \"{}\" ({})", a.title, a.projectID));
        emit(fmt::format("Project \"{}\" disabled (PersNumber {} has no unit)", a.title, a.persNumber));
        break;
    }
  }
  return writes;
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

PlanCounts Apply(const SyncPlan& plan, const OpenstackIdentityClient& c, bool dryRun, unsigned jobs, Output& out) {
  if (dryRun) {
    for (const Action& a : plan.actions) {
      if (const std::string line = DryRunLine(a); !line.empty()) out.Line(line);
    }
    return plan.counts;
  }
  const auto parts = units(plan.actions);
  std::atomic<std::size_t> adopted = 0;
  // The indicator on a terminal's standard error. Workers report the units
  // they finish and the printing hides it, so calls are serialised here.
  Progress progress = Progress::OnStderr();
  std::mutex progress_mu;
  progress.Start(parts.size());
  RunInOrder(
      parts.size(), jobs,
      [&](std::size_t i, const EmitLine& emit) {
        const std::size_t writes = applyUnit(parts[i], c, emit, adopted);
        std::lock_guard lock(progress_mu);
        progress.UnitDone(writes);
      },
      [&](const std::string& line) {
        std::lock_guard lock(progress_mu);
        progress.Hide();
        out.Line(line);
      });
  progress.Finish();
  PlanCounts done = plan.counts;
  done.created -= adopted;
  done.updated += adopted;
  return done;
}

}  // namespace projects_sync
