#include "projects_sync/settings.h"

#include <vector>

#include <fmt/core.h>
#include <fmt/ranges.h>

namespace projects_sync {
namespace {

constexpr const char* kApiKey = "api1_key";

bool holdsKey(const ConfigSection& section, std::string_view key) {
  for (const ConfigOption& option : section.Options()) {
    if (option.key == key) return true;
  }
  return false;
}

// The sections that may name the directory: those besides "openstack" and
// the lines before the first header, first of each name only (a repeated
// header is never read).
std::vector<std::string> sectionsHoldingKey(const Config& config) {
  std::vector<std::string> names;
  for (const ConfigSection& section : config.Sections()) {
    const std::string& name = section.Name();
    if (name == kOpenstackSection || &section == &config.Sections().front()) continue;
    if (config.Section(name).first != &section || !holdsKey(section, kApiKey)) continue;
    names.push_back(name);
  }
  return names;
}

DirectorySettings directorySettings(const Config& config, std::string_view builtInHost) {
  DirectorySettings directory;
  auto [host, host_err] = DirectoryHost(config, builtInHost);
  if (host_err) {
    directory.missing = host_err;
    return directory;
  }
  directory.host = std::move(host);
  auto [section, section_err] = config.Section(directory.host);
  if (section_err) {
    directory.missing = section_err;
    return directory;
  }
  directory.apiKey = section->Key(kApiKey);
  return directory;
}

}  // namespace

std::pair<std::string, core::Error> DirectoryHost(const Config& config, std::string_view builtInHost) {
  if (!builtInHost.empty()) return {std::string(builtInHost), {}};
  const std::vector<std::string> names = sectionsHoldingKey(config);
  if (names.size() == 1) return {names.front(), {}};
  if (names.empty()) {
    return {"", core::Errorf("no section names the unit directory: add a section [HOST] (or [HOST:PORT]) "
                             "with {}",
                             kApiKey)};
  }
  return {"", core::Errorf("several sections hold {}: [{}]; keep the one named after the unit directory's host",
                           kApiKey, fmt::join(names, "], ["))};
}

std::pair<Settings, core::Error> SettingsFromConfig(const Config& config, std::string_view builtInHost) {
  auto [openstack, err] = config.Section(kOpenstackSection);
  if (err) return {Settings{}, err};
  const ConfigSection& s = *openstack;
  Settings settings{.domainID = s.Key("projects_domain_id"),
                    .userRoleID = s.Key("user_role_id"),
                    .adminRoleID = s.Key("admin_role_id"),
                    .cloudAdminID = s.Key("cloud_admin_id"),
                    .identityEndpoint = s.Key("identity_endpoint"),
                    .domainName = s.Key("domain_name"),
                    .projectName = s.Key("project_name"),
                    .username = s.Key("username"),
                    .password = s.Key("password"),
                    .region = s.Key("region"),
                    .directory = directorySettings(config, builtInHost)};
  return {std::move(settings), {}};
}

}  // namespace projects_sync
