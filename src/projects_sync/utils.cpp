#include "projects_sync/utils.h"

#include "core/fatal.h"

namespace projects_sync {

OpenstackSettings readOpenstackSettings(const ConfigSection& section) {
  OpenstackSettings settings;
  settings.domainID = section.Key("projects_domain_id");
  settings.userRoleID = section.Key("user_role_id");
  settings.adminRoleID = section.Key("admin_role_id");
  settings.cloudAdminID = section.Key("cloud_admin_id");
  settings.identityEndpoint = section.Key("identity_endpoint");
  settings.domainName = section.Key("domain_name");
  settings.projectName = section.Key("project_name");
  settings.username = section.Key("username");
  settings.password = section.Key("password");
  return settings;
}

void checkErr(const core::Error& err) {
  if (err) throw core::Fatal(err.Message());
}

}  // namespace projects_sync
