// projects_sync: syncs the organisation's units into Keystone projects.
// Takes no arguments; reads ./project_and_roles.conf. Every error ends the run
// with one message on standard error and exit status 2.
#include <cstdio>
#include <exception>
#include <string>

#include <fmt/core.h>

#include "core/fatal.h"
#include "nimbra/openstack/identity/v3/roles/requests.h"
#include "projects_sync/config.h"
#include "projects_sync/utils.h"

namespace projects_sync {
namespace {

namespace roles = nimbra::identity::v3::roles;

// Each line goes out at once, so that a run stopped by an error has shown
// every step done before it.
void printLine(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Updates or creates the project of every unit, in ascending PersNumber, and
// gives the cloud administrator the admin role on it. The project map is
// listed once, before the first change.
void syncProjects(const OpenstackIdentityClient& c) {
  const UnitMap units = getCleanUnitsPersNumberMap(*c.config, c.directoryHost);
  const ProjectMap projectsByPersNumber = getProjectsMap(c);

  for (const auto& [persNumber, unit] : units) {
    std::string projectID;
    if (const auto match = projectsByPersNumber.find(persNumber); match != projectsByPersNumber.end()) {
      const auto result = projects::Update(*c.client, match->second.ID, makeUpdateOpts(unit, c.domainID));
      checkErr(result.Err);
      printLine(fmt::format("Project \"{}\" updated", *unit.BriefName));
      projectID = match->second.ID;
    } else {
      const auto result = projects::Create(*c.client, makeCreateOpts(unit, c.domainID));
      checkErr(result.Err);
      printLine(fmt::format("Project \"{}\" created", *unit.BriefName));
      auto [project, extract_err] = result.Extract();
      checkErr(extract_err);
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
    checkErr(roles::Assign(*c.client, c.adminRoleID, assign).ExtractErr());
    printLine(fmt::format("Admin role on project {} assigned to cloud_admin", projectID));
  }
}

// The start-up in its fixed order; each step that can fail is checked at once.
void run() {
  auto [config, err] = ReadConfigFile(kConfigPath);
  checkErr(err);

  auto [openstack, section_err] = config.Section(kOpenstackSection);
  checkErr(section_err);

  const OpenstackSettings settings = readOpenstackSettings(*openstack);
  const OpenstackIdentityClient client = initIdentityClient(config, *openstack, settings, UNIT_DIRECTORY_HOST);
  printLine("Syncing projects...");
  syncProjects(client);
}

int fail(const char* message) {
  std::fprintf(stderr, "projects_sync: %s\n", message);
  return 2;
}

}  // namespace
}  // namespace projects_sync

int main() {
  try {
    projects_sync::run();
  } catch (const core::Fatal& fatal) {
    return projects_sync::fail(fatal.what());
  } catch (const std::exception& unexpected) {
    return projects_sync::fail(unexpected.what());
  }
  return 0;
}
