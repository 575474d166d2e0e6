#include "projects_sync/apply.h"

#include <fmt/core.h>

#include "nimbra/openstack/identity/v3/roles/requests.h"

namespace projects_sync {
namespace {

namespace roles = nimbra::identity::v3::roles;

// Creates the project; returns its identifier.
std::string create(const Action& a, const OpenstackIdentityClient& c, Output& out) {
  const auto result = projects::Create(*c.client, a.create);
  checkErr(result.Err, fmt::format("creating project \"{}\"", a.create.Name));
  out.Line(fmt::format("Project \"{}\" created", a.title));
  auto [project, extract_err] = result.Extract();
  checkErr(extract_err, fmt::format("reading the created project \"{}\"", a.create.Name));
  // Without an identifier the role would go to no project at all.
  if (!project || project->ID.empty()) {
    checkErr(core::Errorf("Project \"{}\" was created, but the answer names no project identifier", a.title));
  }
  return project->ID;
}

void grant(const std::string& projectID, const OpenstackIdentityClient& c, Output& out) {
  roles::AssignOpts assign;
  assign.UserID = c.cloudAdminID;
  assign.ProjectID = projectID;
  checkErr(roles::Assign(*c.client, c.adminRoleID, assign).ExtractErr(),
           fmt::format("assigning role {} to user {} on project {}", c.adminRoleID, c.cloudAdminID, projectID));
  out.Line(fmt::format("Admin role on project {} assigned to cloud_admin", projectID));
}

}  // namespace

void Apply(const SyncPlan& plan, const OpenstackIdentityClient& c, bool dryRun, Output& out) {
  if (dryRun) {
    for (const Action& a : plan.actions) {
      if (const std::string line = DryRunLine(a); !line.empty()) out.Line(line);
    }
    return;
  }
  std::string createdID;  // the project of the last create, for its grant
  for (const Action& a : plan.actions) {
    switch (a.kind) {
      case ActionKind::kCreate:
        createdID = create(a, c, out);
        break;
      case ActionKind::kUpdate:
        checkErr(projects::Update(*c.client, a.projectID, a.update).Err,
                 fmt::format("updating project \"{}\" ({})", a.update.Name, a.projectID));
        out.Line(fmt::format("Project \"{}\" updated", a.title));
        break;
      case ActionKind::kUnchanged:
        break;
      case ActionKind::kGrant:
        grant(a.projectID.empty() ? createdID : a.projectID, c, out);
        break;
      case ActionKind::kStale:
        out.Line(DryRunLine(a));
        break;
      case ActionKind::kDisable:
        checkErr(projects::Update(*c.client, a.projectID, a.update).Err,
                 fmt::format("disabling project \"{}\" ({})", a.title, a.projectID));
        out.Line(fmt::format("Project \"{}\" disabled (PersNumber {} has no unit)", a.title, a.persNumber));
        break;
    }
  }
}

}  // namespace projects_sync
