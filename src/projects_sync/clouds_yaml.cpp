/*
 * Turns one named cloud in clouds.yaml, with an optional secure.yaml beside it, into a
 * CloudSettings. FindCloud picks the file and runs Look on both; Look goes through LoadClouds and
 * ReadEntry and yields an Entry whose unset members mean "not given here". Overlay then lays the
 * second Entry over the first, and Finish spreads domain_name and settles the authentication,
 * which must come after the merge because either file may give those values. The two key tables
 * drive both reading and merging. Failures travel as returned core::Error values, and the
 * exceptions of YAML::Load are turned into them.
 */
#include "projects_sync/clouds_yaml.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <tuple>

#include "projects_sync/secret_file.h"

namespace projects_sync {
namespace {

using OptionalString = std::optional<std::string> CloudSettings::*;

// Ties a YAML key to the member it fills, so that one loop can read or merge a whole table. A new
// string setting needs a member in CloudSettings and a row in the table for its level.
struct StringKey {
  std::string_view key;
  OptionalString field;
};

// domain_name has no row: it lands in Entry, not in CloudSettings, so ReadAuth and Overlay handle
// it by name.
constexpr StringKey kAuthKeys[] = {
    {"auth_url", &CloudSettings::authUrl},
    {"username", &CloudSettings::username},
    {"user_id", &CloudSettings::userId},
    {"password", &CloudSettings::password},
    {"application_credential_id", &CloudSettings::applicationCredentialId},
    {"application_credential_name", &CloudSettings::applicationCredentialName},
    {"application_credential_secret", &CloudSettings::applicationCredentialSecret},
    {"user_domain_name", &CloudSettings::userDomainName},
    {"user_domain_id", &CloudSettings::userDomainId},
    {"project_name", &CloudSettings::projectName},
    {"project_id", &CloudSettings::projectId},
    {"project_domain_name", &CloudSettings::projectDomainName},
    {"project_domain_id", &CloudSettings::projectDomainId},
};

// verify has no row because it is a bool; ReadEntry and Overlay treat it separately.
constexpr StringKey kCloudKeys[] = {
    {"region_name", &CloudSettings::regionName},
    {"interface", &CloudSettings::interface},
    {"cacert", &CloudSettings::cacert},
    {"auth_type", &CloudSettings::authType},
};

// One file's entry for the cloud, before the two files are merged and
// domain_name is spread.
struct Entry {
  CloudSettings settings;
  // Kept apart until both files are merged. With user_domain_name "a" in clouds.yaml and
  // domain_name "b" in secure.yaml, the user domain stays "a" and the project domain becomes "b";
  // spreading per file would overwrite "a".
  std::optional<std::string> domainName;
};

// A file read, and the cloud looked for in it; names both in errors.
struct Source {
  std::string file;
  // A view: the name passed to FindCloud must outlive the Source.
  std::string_view cloud;

  core::Error At(const YAML::Mark& mark, std::string_view what) const {
    if (mark.is_null()) return core::Errorf("{}: cloud {}: {}", file, cloud, what);
    return core::Errorf("{}:{}: cloud {}: {}", file, mark.line + 1, cloud, what);
  }
};

// Whatever is neither a map nor a list is called a string, so callers deal with null and undefined
// nodes first.
std::string_view KindOf(const YAML::Node& node) {
  if (node.IsMap()) return "a mapping";
  if (node.IsSequence()) return "a list";
  return "a string";
}

// The member `key` of `map` when it holds a value (a null counts as none).
std::optional<YAML::Node> Member(const YAML::Node& map, std::string_view key) {
  YAML::Node value = map[std::string(key)];
  // IsDefined has to come first: yaml-cpp throws when a node from a failed const look-up is asked
  // for its type.
  if (!value.IsDefined() || value.IsNull()) return std::nullopt;
  return value;
}

core::Error ReadString(const Source& source, const YAML::Node& map, std::string_view prefix, std::string_view key,
                       std::optional<std::string>& out) {
  std::optional<YAML::Node> value = Member(map, key);
  if (!value) return {};
  if (!value->IsScalar()) {
    return source.At(value->Mark(), fmt::format("{}{} must be a string, not {}", prefix, key, KindOf(*value)));
  }
  // The scalar's text is taken without conversion, so an unquoted 0123 stays "0123".
  out = value->Scalar();
  return {};
}

core::Error ReadBool(const Source& source, const YAML::Node& map, std::string_view key, std::optional<bool>& out) {
  std::optional<YAML::Node> value = Member(map, key);
  if (!value) return {};
  bool decoded = false;
  if (!value->IsScalar() || !YAML::convert<bool>::decode(*value, decoded)) {
    return source.At(value->Mark(), fmt::format("{} must be true or false", key));
  }
  out = decoded;
  return {};
}

core::Error ReadAuth(const Source& source, const YAML::Node& cloud, Entry& entry) {
  std::optional<YAML::Node> auth = Member(cloud, "auth");
  if (!auth) return {};
  if (!auth->IsMap()) return source.At(auth->Mark(), fmt::format("auth must be a mapping, not {}", KindOf(*auth)));
  // Keys are checked in table order, so with two wrong values the one earlier in the table is
  // reported, wherever it stands in the file.
  for (const StringKey& key : kAuthKeys) {
    if (auto err = ReadString(source, *auth, "auth.", key.key, entry.settings.*key.field)) return err;
  }
  return ReadString(source, *auth, "auth.", "domain_name", entry.domainName);
}

std::pair<Entry, core::Error> ReadEntry(const Source& source, const YAML::Node& cloud) {
  Entry entry;
  if (!cloud.IsMap()) return {entry, source.At(cloud.Mark(), fmt::format("must be a mapping, not {}", KindOf(cloud)))};
  for (const StringKey& key : kCloudKeys) {
    if (auto err = ReadString(source, cloud, "", key.key, entry.settings.*key.field)) return {entry, err};
  }
  if (auto err = ReadBool(source, cloud, "verify", entry.settings.verify)) return {entry, err};
  // The pair's constructor takes entry by reference and copies it after its arguments are
  // evaluated, so the copy holds what ReadAuth filled in.
  return {entry, ReadAuth(source, cloud, entry)};
}

// The file's "clouds" mapping, or nothing when it holds none.
std::pair<std::optional<YAML::Node>, core::Error> LoadClouds(const Source& source) {
  auto [text, err] = ReadRegularFile(source.file);
  if (err) return {std::nullopt, core::Errorf("cloud {}: {}", source.cloud, err.Message())};
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    return {std::nullopt, source.At(e.mark, "not valid YAML: " + e.msg)};
  }
  // An empty file, or one of comments alone, loads as null and counts as naming no clouds, not as
  // an error.
  if (root.IsNull()) return {std::nullopt, {}};
  if (!root.IsMap())
    return {std::nullopt, source.At(root.Mark(), "the file must hold a mapping, not " + std::string(KindOf(root)))};
  std::optional<YAML::Node> clouds = Member(root, "clouds");
  if (clouds && !clouds->IsMap()) {
    return {std::nullopt, source.At(clouds->Mark(), fmt::format("clouds must be a mapping, not {}", KindOf(*clouds)))};
  }
  return {clouds, {}};
}

// What one file says of the cloud, and the names of every cloud in it.
struct Found {
  std::optional<Entry> entry;
  std::vector<std::string> clouds;
};

std::pair<Found, core::Error> Look(const Source& source) {
  auto [clouds, err] = LoadClouds(source);
  Found found;
  if (err || !clouds) return {found, err};
  // Gathered before the look-up, so that NotFound can list the names when the cloud is missing.
  for (const auto& member : *clouds) found.clouds.push_back(member.first.Scalar());
  // Member would not do here: it treats a null value as absent, while a cloud with nothing under
  // it must count as found.
  YAML::Node cloud = (*clouds)[std::string(source.cloud)];
  if (!cloud.IsDefined()) return {found, {}};
  // A cloud named with nothing under it is a cloud without settings.
  if (cloud.IsNull()) cloud = YAML::Node(YAML::NodeType::Map);
  auto [entry, entryErr] = ReadEntry(source, cloud);
  found.entry = std::move(entry);
  return {found, entryErr};
}

// Sets every member that `over` gives, as a merge of the two files would.
void Overlay(Entry& base, const Entry& over) {
  auto take = [](auto& to, const auto& from) {
    // An unset member leaves the base as it is, so the second file can replace a value but not
    // remove one.
    if (from) to = from;
  };
  for (const StringKey& key : kAuthKeys) take(base.settings.*key.field, over.settings.*key.field);
  for (const StringKey& key : kCloudKeys) take(base.settings.*key.field, over.settings.*key.field);
  take(base.settings.verify, over.settings.verify);
  take(base.domainName, over.domainName);
}

// Nothing means an unsupported type; an absent auth_type is a password. Whether the matching
// credentials were given is not checked here.
std::optional<CloudAuthType> AuthTypeOf(const std::optional<std::string>& authType) {
  if (!authType || *authType == "password" || *authType == "v3password") return CloudAuthType::kPassword;
  if (*authType == "v3applicationcredential") return CloudAuthType::kApplicationCredential;
  return std::nullopt;
}

std::pair<CloudSettings, core::Error> Finish(const Source& source, Entry entry) {
  CloudSettings settings = std::move(entry.settings);
  settings.file = source.file;
  // Explicit names win: user_domain_name "a" with domain_name "b" gives "a" for the user and, if
  // project_domain_name is unset, "b" for the project.
  if (!settings.userDomainName) settings.userDomainName = entry.domainName;
  if (!settings.projectDomainName) settings.projectDomainName = entry.domainName;
  std::optional<CloudAuthType> auth = AuthTypeOf(settings.authType);
  if (!auth) {
    // No line is given, since after the merge the value may have come from either file. authType
    // is set here, because AuthTypeOf accepts an unset one.
    return {settings, source.At(YAML::Mark::null_mark(),
                                fmt::format("auth_type \"{}\" is not supported (password or v3applicationcredential)",
                                            *settings.authType))};
  }
  settings.auth = *auth;
  return {settings, {}};
}

// True when the file exists, or when whether it does cannot be told (the
// read then says why).
bool Present(const std::string& path) {
  struct stat st {};
  // A path that cannot be examined, for instance for lack of permission, counts as present, so the
  // search stops there instead of passing silently to a later file.
  return ::stat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

core::Error NotFound(const Source& source, const std::vector<std::string>& clouds) {
  if (clouds.empty()) return source.At(YAML::Mark::null_mark(), "not found: the file names no clouds");
  return source.At(YAML::Mark::null_mark(), fmt::format("not found (clouds there: {})", fmt::join(clouds, ", ")));
}

}  // namespace

std::vector<std::string> CloudsSearch(const std::string& xdgConfigHome, const std::string& home) {
  std::vector<std::string> search{"./clouds.yaml"};
  if (!xdgConfigHome.empty()) {
    search.push_back(xdgConfigHome + "/openstack/clouds.yaml");
  } else if (!home.empty()) {
    search.push_back(home + "/.config/openstack/clouds.yaml");
  }
  search.push_back("/etc/openstack/clouds.yaml");
  return search;
}

std::vector<std::string> DefaultCloudsSearch() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // A std::string must not be built from the null pointer getenv returns for an unset variable.
  return CloudsSearch(xdg ? xdg : "", home ? home : "");
}

std::pair<CloudSettings, core::Error> FindCloud(std::string_view name, const std::vector<std::string>& search) {
  // The first file present decides: a cloud missing from it is not sought in later files of the
  // list.
  auto file = std::ranges::find_if(search, Present);
  if (file == search.end()) {
    return {{}, core::Errorf("cloud {}: no clouds.yaml found (looked for {})", name, fmt::join(search, ", "))};
  }
  Source main{*file, name};
  // "/etc/openstack/clouds.yaml" gives "/etc/openstack/secure.yaml".
  Source secure{(std::filesystem::path(*file).parent_path() / "secure.yaml").string(), name};
  auto [found, err] = Look(main);
  if (err) return {{}, err};
  Found secret;
  // err is empty at this point and stays so when there is no secure.yaml, so the check below holds
  // in both cases.
  if (Present(secure.file)) std::tie(secret, err) = Look(secure);
  if (err) return {{}, err};
  if (!found.entry && !secret.entry) return {{}, NotFound(main, found.clouds)};
  // The cloud may stand in secure.yaml alone; the merge then starts from an empty Entry.
  Entry entry = found.entry.value_or(Entry{});
  if (secret.entry) Overlay(entry, *secret.entry);
  return Finish(main, std::move(entry));
}

}  // namespace projects_sync
