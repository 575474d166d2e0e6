// The OpenStack clouds.yaml convention: the named cloud's credentials and
// connection settings, found where OpenStack's command-line tools look.
//
// The first clouds.yaml of the search list that exists is read; a
// secure.yaml in the same folder, when there is one, is merged over it
// (mappings merged key by key, its values winning), so that the secrets can
// live in a file of tighter mode. Of each cloud only the keys below are read;
// others are ignored. A password or an application credential are the
// authentications understood.
// FindCloud reads files and keeps no state: safe from any thread.
// DefaultCloudsSearch reads the environment with getenv and expects nobody
// to change it meanwhile.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace projects_sync {

enum class CloudAuthType {
  kPassword,               // auth_type absent, "password" or "v3password"
  kApplicationCredential,  // auth_type "v3applicationcredential"
};

// One cloud's settings. The optional members are unset when the files do
// not give the key; which are needed depends on the caller.
struct CloudSettings {
  std::string file;  // the clouds.yaml they were read from
  CloudAuthType auth = CloudAuthType::kPassword;
  // Under "auth:". domain_name, when given, fills userDomainName and
  // projectDomainName where they are unset.
  std::optional<std::string> authUrl;                      // auth_url
  std::optional<std::string> username;                     // username
  std::optional<std::string> userId;                       // user_id
  std::optional<std::string> password;                     // password
  std::optional<std::string> applicationCredentialId;      // application_credential_id
  std::optional<std::string> applicationCredentialName;    // application_credential_name
  std::optional<std::string> applicationCredentialSecret;  // application_credential_secret
  std::optional<std::string> userDomainName;               // user_domain_name
  std::optional<std::string> userDomainId;                 // user_domain_id
  std::optional<std::string> projectName;                  // project_name
  std::optional<std::string> projectId;                    // project_id
  std::optional<std::string> projectDomainName;            // project_domain_name
  std::optional<std::string> projectDomainId;              // project_domain_id
  // At the cloud's top level.
  std::optional<std::string> regionName;  // region_name
  std::optional<std::string> interface;   // interface
  std::optional<std::string> cacert;      // cacert
  std::optional<bool> verify;             // verify
  std::optional<std::string> authType;    // auth_type, as written
};

// The files to look for, in order: "./clouds.yaml", then
// XDG_CONFIG_HOME/openstack/clouds.yaml, or HOME/.config/openstack/clouds.yaml
// when `xdgConfigHome` is empty (left out when `home` is empty too), then
// "/etc/openstack/clouds.yaml".
std::vector<std::string> CloudsSearch(const std::string& xdgConfigHome, const std::string& home);

// CloudsSearch of $XDG_CONFIG_HOME and $HOME (unset reads as empty).
std::vector<std::string> DefaultCloudsSearch();

// The settings of the cloud `name`. Fails naming the file and the cloud: no
// clouds.yaml in the search list (listing where it looked), a file that
// cannot be read or is not valid YAML ("FILE:LINE: ..."), the cloud in
// neither file (listing the clouds there), a value of the wrong type
// ("FILE:LINE: cloud NAME: auth.password must be a string, not a mapping"),
// an auth_type other than the two understood.
std::pair<CloudSettings, core::Error> FindCloud(std::string_view name,
                                                const std::vector<std::string>& search = DefaultCloudsSearch());

}  // namespace projects_sync
