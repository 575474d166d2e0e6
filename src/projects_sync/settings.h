// projects_sync::Settings: everything a run needs to know of its peers, in
// one value: the identity service's address and the account's credentials,
// the domain, role and user it works on, the region, and the unit
// directory's host and key. Two sources produce it: the INI configuration
// file (config.h) alone, or the identity part from a clouds.yaml cloud
// (clouds_yaml.h) with the tool's own keys and the directory still from the
// INI file. Both read secret files and check the settings before any request
// is made.
//
// A plain value, read-only once produced; safe to share between threads.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "projects_sync/config.h"

namespace projects_sync {

// The section holding the identity service settings.
inline constexpr const char* kOpenstackSection = "openstack";

struct DirectorySettings {
  std::string host;    // host or host:port; also its section's name
  std::string apiKey;  // a secret, never printed
  std::string caFile;  // "cacert": verifies the directory; empty: CURL_CA_BUNDLE or the system's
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
  // Each stands in for domainName where given (the sign-in's rule).
  std::string userDomainName;     // "user_domain_name"
  std::string projectDomainName;  // "project_domain_name"
  // Given by a clouds.yaml only.
  std::string userID;
  std::string userDomainID;
  std::string projectID;
  std::string projectDomainID;
  // Sign in with the application credential instead of the password: the ID,
  // or the name with username and user_domain_name, and the secret.
  std::string applicationCredentialID;      // "application_credential_id"
  std::string applicationCredentialName;    // "application_credential_name"
  std::string applicationCredentialSecret;  // "application_credential_secret"; a secret, never printed
  std::string interface = "public";         // "interface": public, internal or admin
  std::string cacert;                       // "cacert": verifies the identity service
  DirectorySettings directory;

  bool UsesApplicationCredential() const {
    return !applicationCredentialID.empty() || !applicationCredentialName.empty();
  }
};

// The keys that hold secrets; each may instead be given as "<key>_file".
inline constexpr const char* kSecretKeys[] = {"password", "application_credential_secret", "api1_key"};

// The directory's host: `builtInHost` when the build names one; otherwise
// the name of the one section besides "openstack" that holds "api1_key".
// Fails when no section, or more than one, holds it, naming them.
std::pair<std::string, core::Error> DirectoryHost(const Config& config, std::string_view builtInHost);

// The settings of the configuration file: the "openstack" keys (absent keys
// read as empty) and the directory's section. A secret key may be given as
// "<key>_file = PATH" (ReadSecretFile: a relative PATH is taken in
// $CREDENTIALS_DIRECTORY). Fails for a missing "openstack" section ("Unable
// to find openstack"), an unreadable secret file, and as CheckSettings.
std::pair<Settings, core::Error> SettingsFromConfig(const Config& config, std::string_view builtInHost);

// The settings of the cloud `cloud` (FindCloud over `search`) for the
// identity service: auth_url, the user, the password or the application
// credential, the domains, the project, region_name, interface and cacert.
// The INI file gives the rest: the domain, role and user ids and the
// directory's section; its identity keys are not read. Fails as FindCloud,
// for a cloud without auth.auth_url, for "verify: false" (TLS is always
// verified; cacert names another authority), and as SettingsFromConfig.
std::pair<Settings, core::Error> SettingsFromCloud(const Config& config, std::string_view cloud,
                                                   std::string_view builtInHost,
                                                   const std::vector<std::string>& search);

// Refusals that need no request, naming the key: a value that begins with
// "CHANGE-ME" (the example file's placeholders), an interface other than
// public, internal and admin, a password beside an application credential,
// an application credential without its secret (or a secret without one),
// and one given by name without its user.
core::Error CheckSettings(const Settings& settings);

// Whether the configuration holds a secret itself (not through a file), so
// that a file others can read deserves a warning (ConfigModeWarning).
bool ConfigHoldsSecret(const Config& config);

}  // namespace projects_sync
