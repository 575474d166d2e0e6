// projects_sync: syncs the organisation's units into Keystone projects.
// Takes no arguments; reads ./project_and_roles.conf. Every error ends the run
// with one message on standard error and exit status 2.
#include <signal.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "core/fatal.h"
#include "nimbra/openstack/identity/v3/roles/requests.h"
#include "projects_sync/config.h"
#include "projects_sync/output.h"
#include "projects_sync/utils.h"

namespace projects_sync {
namespace {

namespace roles = nimbra::identity::v3::roles;

// Updates or creates the project of every unit, in ascending PersNumber, and
// gives the cloud administrator the admin role on it. The project map is
// listed once, before the first change.
void syncProjects(const OpenstackIdentityClient& c, Output& out) {
  const UnitMap units = getCleanUnitsPersNumberMap(*c.config, c.directoryHost);
  const ProjectMap projectsByPersNumber = getProjectsMap(c);

  for (const auto& [persNumber, unit] : units) {
    std::string projectID;
    if (const auto match = projectsByPersNumber.find(persNumber); match != projectsByPersNumber.end()) {
      const auto result = projects::Update(*c.client, match->second.ID, makeUpdateOpts(unit, c.domainID));
      checkErr(result.Err, fmt::format("updating project \"{}\" ({})", match->second.Name, match->second.ID));
      out.Line(fmt::format("Project \"{}\" updated", *unit.BriefName));
      projectID = match->second.ID;
    } else {
      const auto result = projects::Create(*c.client, makeCreateOpts(unit, c.domainID));
      checkErr(result.Err, fmt::format("creating project \"{}\"", projectName(unit)));
      out.Line(fmt::format("Project \"{}\" created", *unit.BriefName));
      auto [project, extract_err] = result.Extract();
      checkErr(extract_err, fmt::format("reading the created project \"{}\"", projectName(unit)));
      // Without an identifier the role would go to no project at all.
      if (!project || project->ID.empty()) {
        checkErr(core::Errorf("Project \"{}\" was created, but the answer names no project identifier",
                              *unit.BriefName));
      }
      projectID = project->ID;
    }

    roles::AssignOpts assign;
    assign.UserID = c.cloudAdminID;
    assign.ProjectID = projectID;
    checkErr(roles::Assign(*c.client, c.adminRoleID, assign).ExtractErr(),
             fmt::format("assigning role {} to user {} on project {}", c.adminRoleID, c.cloudAdminID, projectID));
    out.Line(fmt::format("Admin role on project {} assigned to cloud_admin", projectID));
  }
}

// The start-up in its fixed order; each step that can fail is checked at once.
void run() {
  checkErr(PrepareStandardStreams());
  Output out(STDOUT_FILENO, "standard output");

  auto [config, err] = ReadConfigFile(kConfigPath);
  checkErr(err);

  auto [openstack, section_err] = config.Section(kOpenstackSection);
  checkErr(section_err);

  const OpenstackSettings settings = readOpenstackSettings(*openstack);
  const OpenstackIdentityClient client = initIdentityClient(config, *openstack, settings, UNIT_DIRECTORY_HOST);
  out.Line("Syncing projects...");
  syncProjects(client, out);
}

// The one line of a failed run. Escaped like every printed line, so that a
// message embedding an answer stays one line and cannot drive a terminal.
int fail(std::string_view message) {
  try {
    Output(STDERR_FILENO, "standard error").Line(fmt::format("projects_sync: {}", message));
  } catch (const core::Fatal&) {
    // Standard error is gone too: the exit status is all that is left.
  }
  return 2;
}

}  // namespace
}  // namespace projects_sync

int main() {
  // A reader that has gone away shows as a failed write, not as death by
  // signal with nothing said.
  signal(SIGPIPE, SIG_IGN);
  try {
    projects_sync::run();
  } catch (const core::Fatal& fatal) {
    return projects_sync::fail(fatal.what());
  } catch (const std::exception& unexpected) {
    return projects_sync::fail(unexpected.what());
  }
  return 0;
}
