// The tool's start-up helpers: where its configuration lives, the "openstack"
// keys it reads, and checkErr, its one failure path. Single-threaded use.
#pragma once

#include <string>

#include "core/error.h"
#include "projects_sync/config.h"

namespace projects_sync {

// The configuration file, relative to the working directory.
inline constexpr const char* kConfigPath = "project_and_roles.conf";

// The section holding the identity service settings.
inline constexpr const char* kOpenstackSection = "openstack";

// The "openstack" keys read at start-up, in the order they are read. Absent
// keys are empty; nothing is validated here. "region" is read at sign-in.
struct OpenstackSettings {
  std::string domainID;          // "projects_domain_id"
  std::string userRoleID;        // "user_role_id"
  std::string adminRoleID;       // "admin_role_id"
  std::string cloudAdminID;      // "cloud_admin_id"
  std::string identityEndpoint;  // "identity_endpoint"
  std::string domainName;        // "domain_name"
  std::string projectName;       // "project_name"
  std::string username;          // "username"
  std::string password;          // "password"; a secret, never printed
};

OpenstackSettings readOpenstackSettings(const ConfigSection& section);

// Does nothing for an empty error; otherwise throws core::Fatal with the
// error's text, which main writes to standard error before exiting with 2.
void checkErr(const core::Error& err);

}  // namespace projects_sync
