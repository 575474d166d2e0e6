#include "projects_sync/apply.h"

#include <cstddef>
#include <span>
#include <vector>

#include <fmt/core.h>

#include "nimbra/openstack/identity/v3/roles/requests.h"
#include "projects_sync/ordered_run.h"

namespace projects_sync {
namespace {

namespace roles = nimbra::identity::v3::roles;

// Creates the project; returns its identifier.
std::string create(const Action& a, const OpenstackIdentityClient& c, const EmitLine& emit) {
  const auto result = projects::Create(*c.client, a.create);
  checkErr(result.Err, fmt::format("creating project \"{}\"", a.create.Name));
  emit(fmt::format("Project \"{}\" created", a.title));
  auto [project, extract_err] = result.Extract();
  checkErr(extract_err, fmt::format("reading the created project \"{}\"", a.create.Name));
  // Without an identifier the role would go to no project at all.
  if (!project || project->ID.empty()) {
    checkErr(core::Errorf("Project \"{}\" was created, but the answer names no project identifier", a.title));
  }
  return project->ID;
}

void grant(const std::string& projectID, const OpenstackIdentityClient& c, const EmitLine& emit) {
  roles::AssignOpts assign;
  assign.UserID = c.cloudAdminID;
  assign.ProjectID = projectID;
  checkErr(roles::Assign(*c.client, c.adminRoleID, assign).ExtractErr(),
           fmt::format("assigning role {} to user {} on project {}", c.adminRoleID, c.cloudAdminID, projectID));
  emit(fmt::format("Admin role on project {} assigned to cloud_admin", projectID));
}

// The actions of one unit, or of one stale project, in plan order.
void applyUnit(std::span<const Action> actions, const OpenstackIdentityClient& c, const EmitLine& emit) {
  std::string createdID;  // the project of the create, for its grant
  for (const Action& a : actions) {
    switch (a.kind) {
      case ActionKind::kCreate:
        createdID = create(a, c, emit);
        break;
      case ActionKind::kUpdate:
        checkErr(projects::Update(*c.client, a.projectID, a.update).Err,
                 fmt::format("updating project \"{}\" ({})", a.update.Name, a.projectID));
        emit(fmt::format("Project \"{}\" updated", a.title));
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

void Apply(const SyncPlan& plan, const OpenstackIdentityClient& c, bool dryRun, unsigned jobs, Output& out) {
  if (dryRun) {
    for (const Action& a : plan.actions) {
      if (const std::string line = DryRunLine(a); !line.empty()) out.Line(line);
    }
    return;
  }
  const auto parts = units(plan.actions);
  RunInOrder(
      parts.size(), jobs, [&](std::size_t i, const EmitLine& emit) { applyUnit(parts[i], c, emit); },
      [&out](const std::string& line) { out.Line(line); });
}

}  // namespace projects_sync
