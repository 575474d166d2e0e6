/*
 * Builds a Settings value in stages: toolSettings takes the ids and the directory from the INI
 * file, readIdentity or readCloud then fills in the identity part, and CheckSettings judges the
 * finished value. The order matters, since the later stages write into what toolSettings returned
 * and readCloud looks at the directory's CA file already there. An error ends the sequence and
 * goes back with a default Settings. The exception is a directory section that cannot be
 * determined: it is recorded in directory.missing and the run carries on.
 */
#include "projects_sync/settings.h"

#include <algorithm>
#include <vector>

#include <fmt/core.h>
#include <fmt/ranges.h>

#include "projects_sync/clouds_yaml.h"
#include "projects_sync/secret_file.h"

namespace projects_sync {
namespace {

constexpr const char* kApiKey = "api1_key";
// Has to equal the name secretValue derives from kApiKey by adding "_file"; otherwise a section
// could count as the directory's while its key file went unread.
constexpr const char* kApiKeyFile = "api1_key_file";
// How the example file marks what an operator must fill in.
constexpr std::string_view kPlaceholder = "CHANGE-ME";
constexpr std::string_view kInterfaces[] = {"public", "internal", "admin"};

// Tests for presence, not for a value: a key written with nothing after it counts as held, which
// Key() alone could not tell from an absent one.
bool holdsKey(const ConfigSection& section, std::string_view key) {
  for (const ConfigOption& option : section.Options()) {
    if (option.key == key) return true;
  }
  return false;
}

bool namesDirectory(const ConfigSection& section) {
  return holdsKey(section, kApiKey) || holdsKey(section, kApiKeyFile);
}

// The secret `key` of the section: as written, or the content of the file
// that "<key>_file" names. Both at once are refused.
std::pair<std::string, core::Error> secretValue(const ConfigSection& section, std::string_view key) {
  const std::string fileKey = std::string(key) + "_file";
  const bool fromFile = holdsKey(section, fileKey);
  // Presence decides, so even an empty "password =" beside "password_file" is refused rather than
  // one silently winning.
  if (fromFile && holdsKey(section, key)) {
    return {"", core::Errorf("section {}: {} and {} are both given; keep one of them", section.Name(), key, fileKey)};
  }
  // Also the way out when neither key is there: the secret is then empty and no error is raised,
  // which leaves it to CheckSettings to decide whether that matters.
  if (!fromFile) return {section.Key(key), {}};
  auto [secret, err] = ReadSecretFile(section.Key(fileKey));
  if (err) return {"", core::Errorf("section {}: {}: {}", section.Name(), fileKey, err.Message())};
  return {std::move(secret), core::Error()};
}

// Ties a key's name to the Settings member it fills through a pointer to member, so one loop can
// check them all. A new text setting needs a row in the table below, or its placeholder goes
// unnoticed.
struct NamedField {
  const char* key;
  std::string Settings::*field;
};

// Every text setting under the key that gives it, for the placeholder check.
constexpr NamedField kNamedFields[] = {
    {"projects_domain_id", &Settings::domainID},
    {"user_role_id", &Settings::userRoleID},
    {"admin_role_id", &Settings::adminRoleID},
    {"cloud_admin_id", &Settings::cloudAdminID},
    {"identity_endpoint", &Settings::identityEndpoint},
    {"domain_name", &Settings::domainName},
    {"project_name", &Settings::projectName},
    {"username", &Settings::username},
    {"password", &Settings::password},
    {"region", &Settings::region},
    {"user_domain_name", &Settings::userDomainName},
    {"project_domain_name", &Settings::projectDomainName},
    {"user_id", &Settings::userID},
    {"user_domain_id", &Settings::userDomainID},
    {"project_id", &Settings::projectID},
    {"project_domain_id", &Settings::projectDomainID},
    {"application_credential_id", &Settings::applicationCredentialID},
    {"application_credential_name", &Settings::applicationCredentialName},
    {"application_credential_secret", &Settings::applicationCredentialSecret},
    {"interface", &Settings::interface},
    {"cacert", &Settings::cacert},
};

core::Error placeholder(std::string_view key) {
  return core::Errorf("{} still holds the example's placeholder (a value beginning with {}): set it", key,
                      kPlaceholder);
}

core::Error checkApplicationCredential(const Settings& s) {
  // The name used in the messages below. The ID takes precedence when both are given; when neither
  // is, the first branch returns before this is used.
  const char* credentialKey = s.applicationCredentialID.empty() ? "application_credential_name"
                                                                : "application_credential_id";
  // Without a credential the only possible mistake is a secret left on its own; the checks further
  // down all presume that an ID or a name is present.
  if (!s.UsesApplicationCredential()) {
    if (s.applicationCredentialSecret.empty()) return {};
    return core::NewError(
        "application_credential_secret is given without application_credential_id or application_credential_name");
  }
  if (!s.password.empty()) {
    return core::Errorf("password and {} are both given: sign in with one of them", credentialKey);
  }
  if (s.applicationCredentialSecret.empty()) {
    return core::Errorf("{} is given without application_credential_secret", credentialKey);
  }
  // An ID identifies the credential by itself, but a name is unique only within its owner, so a
  // username or a user ID has to come with it.
  if (s.applicationCredentialID.empty() && s.username.empty() && s.userID.empty()) {
    return core::NewError("application_credential_name needs the credential owner's username and user_domain_name");
  }
  return {};
}

// The sections that may name the directory: those besides "openstack" and
// the lines before the first header, first of each name only (a repeated
// header is never read).
std::vector<std::string> sectionsHoldingKey(const Config& config) {
  std::vector<std::string> names;
  for (const ConfigSection& section : config.Sections()) {
    const std::string& name = section.Name();
    // Compares addresses, not names: the first element stands for the lines before any header and
    // is skipped whatever it holds.
    if (name == kOpenstackSection || &section == &config.Sections().front()) continue;
    // The lookup by name yields one section per name, so a second [HOST] fails the address
    // comparison. Two [HOST] sections therefore give one candidate, and DirectoryHost does not
    // report them as several.
    if (config.Section(name).first != &section || !namesDirectory(section)) continue;
    names.push_back(name);
  }
  return names;
}

// The directory's settings; a section that cannot be found is kept in
// `missing`, a secret file that cannot be read fails at once.
std::pair<DirectorySettings, core::Error> directorySettings(const Config& config, std::string_view builtInHost) {
  DirectorySettings directory;
  auto [host, host_err] = DirectoryHost(config, builtInHost);
  if (host_err) {
    // Not returned as an error: the caller gets a usable value whose host is empty and whose
    // `missing` tells why.
    directory.missing = host_err;
    return {directory, {}};
  }
  directory.host = std::move(host);
  auto [section, section_err] = config.Section(directory.host);
  if (section_err) {
    // Reached mainly with a built-in host, which DirectoryHost returns without looking for its
    // section. The host stays set although no key could be read.
    directory.missing = section_err;
    return {directory, {}};
  }
  auto [key, key_err] = secretValue(*section, kApiKey);
  directory.apiKey = std::move(key);
  // Unlike a missing section, a key that is given twice or whose file cannot be read is a real
  // error here and stops toolSettings' callers.
  return {directory, key_err};
}

// The tool's own keys and the directory, which only the INI file gives.
std::pair<Settings, core::Error> toolSettings(const Config& config, std::string_view builtInHost) {
  auto [openstack, err] = config.Section(kOpenstackSection);
  if (err) return {Settings{}, err};
  const ConfigSection& s = *openstack;
  Settings settings;
  settings.domainID = s.Key("projects_domain_id");
  settings.userRoleID = s.Key("user_role_id");
  settings.adminRoleID = s.Key("admin_role_id");
  settings.cloudAdminID = s.Key("cloud_admin_id");
  // Replaces the whole of settings.directory, so the CA file has to be assigned after it; set
  // earlier, it would be overwritten with an empty one.
  std::tie(settings.directory, err) = directorySettings(config, builtInHost);
  // Given for the identity service, and for the directory too unless a
  // clouds.yaml names the identity service's own.
  settings.directory.caFile = s.Key("cacert");
  return {std::move(settings), err};
}

// The identity keys of the INI file.
core::Error readIdentity(const ConfigSection& s, Settings& settings) {
  settings.identityEndpoint = s.Key("identity_endpoint");
  settings.domainName = s.Key("domain_name");
  settings.projectName = s.Key("project_name");
  settings.username = s.Key("username");
  settings.region = s.Key("region");
  settings.userDomainName = s.Key("user_domain_name");
  settings.projectDomainName = s.Key("project_domain_name");
  settings.applicationCredentialID = s.Key("application_credential_id");
  settings.applicationCredentialName = s.Key("application_credential_name");
  // Assigned only when the key is present, so that the default "public" survives its absence. An
  // empty "interface =" does overwrite it, and CheckSettings then refuses the value.
  if (holdsKey(s, "interface")) settings.interface = s.Key("interface");
  settings.cacert = s.Key("cacert");
  core::Error err;
  // The secrets go through secretValue rather than Key(), which is what makes "password_file" work
  // here.
  std::tie(settings.password, err) = secretValue(s, "password");
  if (err) return err;
  std::tie(settings.applicationCredentialSecret, err) = secretValue(s, "application_credential_secret");
  return err;
}

std::string given(const std::optional<std::string>& value) { return value.value_or(""); }

// The identity part of the cloud's settings.
core::Error readCloud(const CloudSettings& c, std::string_view cloud, Settings& settings) {
  // Checked before the dereference of authUrl below; the other values are optional, and `given`
  // turns an absent one into "".
  if (!c.authUrl) return core::Errorf("cloud {} in {} has no auth.auth_url", cloud, c.file);
  if (c.verify == false) {
    return core::Errorf("cloud {} in {}: verify: false is not supported: TLS peers are always verified "
                        "(cacert names another authority)",
                        cloud, c.file);
  }
  settings.identityEndpoint = *c.authUrl;
  settings.username = given(c.username);
  settings.userID = given(c.userId);
  settings.password = given(c.password);
  settings.applicationCredentialID = given(c.applicationCredentialId);
  settings.applicationCredentialName = given(c.applicationCredentialName);
  settings.applicationCredentialSecret = given(c.applicationCredentialSecret);
  settings.userDomainName = given(c.userDomainName);
  settings.userDomainID = given(c.userDomainId);
  settings.projectName = given(c.projectName);
  settings.projectID = given(c.projectId);
  settings.projectDomainName = given(c.projectDomainName);
  settings.projectDomainID = given(c.projectDomainId);
  settings.region = given(c.regionName);
  settings.interface = c.interface.value_or("public");
  settings.cacert = given(c.cacert);
  // The INI file's cacert keeps precedence for the directory. With none there and "/etc/ca.pem" in
  // the cloud, both services are verified against "/etc/ca.pem".
  if (settings.directory.caFile.empty()) settings.directory.caFile = settings.cacert;
  const bool credential = c.auth == CloudAuthType::kApplicationCredential;
  // Catches both mismatches at once: an application credential type without an ID or name, and
  // another type with one. An auth_type of password beside an application_credential_id ends in
  // the second message.
  if (credential != settings.UsesApplicationCredential()) {
    return core::Errorf("cloud {} in {}: auth_type {} {}", cloud, c.file, c.authType.value_or("password"),
                        credential ? "needs application_credential_id or application_credential_name"
                                   : "takes no application credential; set auth_type: v3applicationcredential");
  }
  return {};
}

}  // namespace

std::pair<std::string, core::Error> DirectoryHost(const Config& config, std::string_view builtInHost) {
  // A built-in host wins outright; the configuration is not searched, so several candidate
  // sections do no harm.
  if (!builtInHost.empty()) return {std::string(builtInHost), {}};
  const std::vector<std::string> names = sectionsHoldingKey(config);
  if (names.size() == 1) return {names.front(), {}};
  if (names.empty()) {
    return {"", core::Errorf("no section names the unit directory: add a section [HOST] (or [HOST:PORT]) "
                             "with {}",
                             kApiKey)};
  }
  // The separator closes one bracket and opens the next: "a" and "b" read "[a], [b]".
  return {"", core::Errorf("several sections hold {}: [{}]; keep the one named after the unit directory's host",
                           kApiKey, fmt::join(names, "], ["))};
}

std::pair<Settings, core::Error> SettingsFromConfig(const Config& config, std::string_view builtInHost) {
  auto [settings, err] = toolSettings(config, builtInHost);
  if (err) return {Settings{}, err};
  // The section can be dereferenced unchecked because toolSettings has already failed if it does
  // not exist.
  if (auto read_err = readIdentity(*config.Section(kOpenstackSection).first, settings)) return {Settings{}, read_err};
  if (auto check_err = CheckSettings(settings)) return {Settings{}, check_err};
  return {std::move(settings), core::Error()};
}

std::pair<Settings, core::Error> SettingsFromCloud(const Config& config, std::string_view cloud,
                                                   std::string_view builtInHost,
                                                   const std::vector<std::string>& search) {
  auto [settings, err] = toolSettings(config, builtInHost);
  if (err) return {Settings{}, err};
  // Comes after toolSettings, so a fault in the INI file is reported before the cloud is looked
  // for.
  auto [found, find_err] = FindCloud(cloud, search);
  if (find_err) return {Settings{}, find_err};
  if (auto read_err = readCloud(found, cloud, settings)) return {Settings{}, read_err};
  // CheckSettings knows only key names, so the cloud and its file are put in front of its message
  // here.
  if (auto check_err = CheckSettings(settings)) {
    return {Settings{}, core::Errorf("cloud {} in {}: {}", cloud, found.file, check_err.Message())};
  }
  return {std::move(settings), core::Error()};
}

core::Error CheckSettings(const Settings& settings) {
  // Placeholders are looked for first, so that "interface = CHANGE-ME" is reported as unfilled
  // rather than as an unknown interface. The match is on the beginning: "CHANGE-ME-secret" counts
  // too.
  for (const NamedField& named : kNamedFields) {
    if ((settings.*named.field).starts_with(kPlaceholder)) return placeholder(named.key);
  }
  // The key lies inside the nested DirectorySettings, which the table's pointers to Settings
  // members cannot reach.
  if (settings.directory.apiKey.starts_with(kPlaceholder)) return placeholder(kApiKey);
  if (std::ranges::find(kInterfaces, settings.interface) == std::end(kInterfaces)) {
    return core::Errorf("interface = {} is not one of {}", settings.interface, fmt::join(kInterfaces, ", "));
  }
  return checkApplicationCredential(settings);
}

bool ConfigHoldsSecret(const Config& config) {
  for (const ConfigSection& section : config.Sections()) {
    for (const ConfigOption& option : section.Options()) {
      // Keys are compared whole, so "password_file = PATH" does not count, nor does an empty
      // "password =". Sections of any name are searched, repeated ones included.
      if (!option.value.empty() && std::ranges::find(kSecretKeys, option.key) != std::end(kSecretKeys)) return true;
    }
  }
  return false;
}

}  // namespace projects_sync
