// projects_sync::Settings: everything a run needs to know of its peers, in
// one value: the identity service's address and the account's credentials,
// the domain, role and user it works on, the region, and the unit
// directory's host and key. A source produces it; today the one source is
// the INI configuration file (config.h).
//
// A plain value, read-only once produced; safe to share between threads.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "projects_sync/config.h"

namespace projects_sync {

// The section holding the identity service settings.
inline constexpr const char* kOpenstackSection = "openstack";

struct DirectorySettings {
  std::string host;    // host or host:port; also its section's name
  std::string apiKey;  // a secret, never printed
  // Why no directory section could be read. Reported when the units are
  // fetched, after the sign-in, where a run has always reported it.
  core::Error missing;
};

struct Settings {
  std::string domainID;          // "projects_domain_id"
  std::string userRoleID;        // "user_role_id": kept; the sync does not use it
  std::string adminRoleID;       // "admin_role_id"
  std::string cloudAdminID;      // "cloud_admin_id"
  std::string identityEndpoint;  // "identity_endpoint"
  std::string domainName;        // "domain_name"
  std::string projectName;       // "project_name"
  std::string username;          // "username"
  std::string password;          // "password"; a secret, never printed
  std::string region;            // "region"
  DirectorySettings directory;
};

// The directory's host: `builtInHost` when the build names one; otherwise
// the name of the one section besides "openstack" that holds "api1_key".
// Fails when no section, or more than one, holds it, naming them.
std::pair<std::string, core::Error> DirectoryHost(const Config& config, std::string_view builtInHost);

// The settings of the configuration file: the "openstack" keys (absent keys
// read as empty; nothing is validated) and the directory's section. Fails
// only for a missing "openstack" section ("Unable to find openstack").
std::pair<Settings, core::Error> SettingsFromConfig(const Config& config, std::string_view builtInHost);

}  // namespace projects_sync
