/*
 * Turns the directory's units and Keystone's projects into maps keyed by PersNumber, so that the
 * two sides can be compared, and builds the options that create or update a project from a unit.
 * cleanUnits filters, deduplicates and normalises the units, while projectsToMap reads the number
 * back from the extra field that makeCreateOpts writes. Calls to the services return an error
 * beside their result; checkErr turns it into a thrown core::Fatal, so the code after it can rely
 * on the result.
 */
#include "projects_sync/utils.h"

#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>

#include <fmt/core.h>

#include "core/fatal.h"
#include "core/unicode.h"
#include "nimbra/auth_options.h"
#include "nimbra/endpoint_search.h"
#include "nimbra/openstack/client.h"
#include "nimbra/openstack/identity/v3/projects/results.h"
#include "nimbra/openstack/identity/v3/roles/assignments.h"
#include "unit_directory/unit_directory.h"

namespace projects_sync {
namespace {

namespace roles = nimbra::identity::v3::roles;

// `text` re-encoded with its first `count` characters mapped to upper case; a
// byte that starts no valid UTF-8 sequence becomes U+FFFD.
std::string upperCaseFirst(std::string_view text, std::size_t count) {
  std::string out;
  out.reserve(text.size());
  // `i` counts bytes and `index` counts characters; they part ways at the first character longer
  // than one byte.
  for (std::size_t i = 0, index = 0; i < text.size(); ++index) {
    const core::Rune rune = core::DecodeRune(text.substr(i));
    core::AppendRune(out, index < count ? core::SimpleUpperCase(rune.code) : rune.code);
    i += rune.size;
  }
  return out;
}

// A unit without a parent gives an explicit JSON null. That differs from the 0 cleanUnits stores
// when a parent is named but was not kept.
nlohmann::json parentPersNumber(const records::Unit& unit) {
  return unit.ParentId ? nlohmann::json(*unit.ParentId) : nlohmann::json(nullptr);
}

// The fields that creation and update share.
template <class Opts>
Opts projectOpts(const records::Unit& unit, const std::string& domainID) {
  // Works for any options type with these members. PersNumber is left to makeCreateOpts, so an
  // update does not send it.
  Opts opts;
  opts.DomainID = domainID;
  opts.Enabled = true;
  opts.IsDomain = false;
  opts.Name = projectName(unit);
  opts.Description = unit.Name.value_or("");
  opts.Extra["ParentPersNumber"] = parentPersNumber(unit);
  return opts;
}

}  // namespace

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

OpenstackIdentityClient initIdentityClient(const Config& config, const ConfigSection& openstack,
                                           const OpenstackSettings& settings, std::string directoryHost) {
  nimbra::AuthOptions auth;
  auth.IdentityEndpoint = settings.identityEndpoint;
  auth.Username = settings.username;
  auth.Password = settings.password;
  auth.DomainName = settings.domainName;
  auth.TenantName = settings.projectName;
  // Without an address the transport's own message would name no key.
  if (settings.identityEndpoint.empty()) {
    throw core::Fatal(fmt::format("section {} has no {}", kOpenstackSection, "identity_endpoint"));
  }
  auto [provider, auth_err] = nimbra::openstack::AuthenticatedClient(auth);
  checkErr(auth_err, fmt::format("signing in as {}", settings.username));

  nimbra::EndpointOpts endpoint;
  // Read from the section itself, since readOpenstackSettings does not carry the region over.
  endpoint.Region = openstack.Key("region");
  auto [service, endpoint_err] = nimbra::openstack::NewIdentityV3(provider, endpoint);
  checkErr(endpoint_err, fmt::format("finding the identity v3 endpoint of region {}", endpoint.Region));

  // Keeps a pointer to `config`, not a copy, so the configuration must outlive the returned
  // client.
  return OpenstackIdentityClient{.client = std::move(service),
                                 .config = &config,
                                 .directoryHost = std::move(directoryHost),
                                 .domainID = settings.domainID,
                                 .userRoleID = settings.userRoleID,
                                 .adminRoleID = settings.adminRoleID,
                                 .cloudAdminID = settings.cloudAdminID};
}

const records::Unit& newestUnit(const records::Unit& kept, const records::Unit& candidate) {
  // The candidate wins only when both dates are known, and it wins a tie. An undated `kept`
  // therefore stays even against a dated candidate. The result refers to one of the two arguments,
  // which lets cleanUnits compare addresses.
  if (kept.CreateOrderDate && candidate.CreateOrderDate &&
      candidate.CreateOrderDate->Unix() >= kept.CreateOrderDate->Unix()) {
    return candidate;
  }
  return kept;
}

std::string foldWhiteSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;  // white space seen since the last piece
  for (std::size_t i = 0; i < text.size();) {
    const core::Rune rune = core::DecodeRune(text.substr(i));
    if (core::IsWhiteSpace(rune.code)) {
      pending_space = true;
    } else {
      // The space is written only once another piece follows, which drops trailing white space,
      // and only after some output, which drops leading white space: "  a \t b " becomes "a b".
      if (pending_space && !out.empty()) out.push_back(' ');
      pending_space = false;
      out.append(text.substr(i, rune.size));
    }
    i += rune.size;
  }
  return out;
}

std::string capitalize(std::string_view text) { return upperCaseFirst(text, 1); }

// The byte length serves as the character count; a text never has more characters than bytes, so
// the whole of it is mapped.
std::string upperCase(std::string_view text) { return upperCaseFirst(text, text.size()); }

UnitMap cleanUnits(const records::Units& units) {
  std::unordered_map<std::int64_t, std::int64_t> persNumberById;
  UnitMap map;
  for (const records::Unit& unit : units) {
    if (!unit.PersNumber || unit.IsHidden == 1 || !unit.Name || !unit.BriefName) continue;
    // Recorded before duplicates are resolved, so that the Id of a record that loses to a newer
    // one still leads its children to the right PersNumber.
    persNumberById[unit.Id] = *unit.PersNumber;
    const auto [entry, inserted] = map.try_emplace(*unit.PersNumber, unit);
    // try_emplace leaves an existing entry alone, so a duplicate replaces it only if newestUnit
    // picks the new record.
    if (!inserted && &newestUnit(entry->second, unit) == &unit) entry->second = unit;
  }
  // Needs a pass of its own: a parent may come after its child in the list, so the Ids must all be
  // known first.
  for (auto& [persNumber, unit] : map) {
    unit.Flush();
    if (unit.ParentId) {
      const auto parent = persNumberById.find(*unit.ParentId);
      // ParentId changes its meaning here from the directory's Id to a PersNumber. With a parent
      // of Id 7 and PersNumber 100, a child's 7 becomes 100; a parent filtered out above gives 0.
      unit.ParentId = parent == persNumberById.end() ? 0 : parent->second;
    }
    // Folding has to come first: with a leading space, the space would be the first character and
    // the letter would stay lower case.
    unit.Name = capitalize(foldWhiteSpace(*unit.Name));
    unit.BriefName = upperCase(foldWhiteSpace(*unit.BriefName));
  }
  return map;
}

records::Units getAllUnits(const Config& config, std::string_view directoryHost) {
  auto [section, section_err] = config.Section(directoryHost);
  // Throws when the section is missing, before it is dereferenced below.
  checkErr(section_err);
  unitDirectory::SetApiKey(section->Key("api1_key"));
  auto [units, err] = unitDirectory::GetUnits();
  checkErr(err, fmt::format("fetching the unit list from {}", directoryHost));
  return units;
}

UnitMap getCleanUnitsPersNumberMap(const Config& config, std::string_view directoryHost) {
  return cleanUnits(getAllUnits(config, directoryHost));
}

std::vector<projects::Project> getProjects(const OpenstackIdentityClient& client) {
  projects::ListOpts opts;
  opts.DomainID = client.domainID;
  // A disabled project is left out of the list, so a caller cannot tell it from one that does not
  // exist.
  opts.Enabled = true;
  opts.IsDomain = false;
  const std::string step = fmt::format("listing the projects of domain {}", client.domainID);
  auto [list, err] = projects::ListAll(client.client, opts);
  // Acting on part of the domain would create the projects it left out
  // a second time.
  if (const auto* cut = err.As<projects::ErrTruncatedListing>()) {
    throw core::Fatal(fmt::format("{}: {}; nothing was written: Keystone's list_limit is below the domain's "
                                  "number of projects, raise it above that",
                                  step, cut->Message()));
  }
  checkErr(err, step);
  return list;
}

ProjectMap getProjectsMap(const OpenstackIdentityClient& client) { return projectsToMap(getProjects(client)); }

Grants getGrants(const OpenstackIdentityClient& client) {
  roles::ListAssignmentsOpts opts;
  opts.UserID = client.cloudAdminID;
  opts.RoleID = client.adminRoleID;
  auto [list, err] = roles::ListAssignments(*client.client, opts);
  checkErr(err, fmt::format("listing the roles {} of user {}", client.adminRoleID, client.cloudAdminID));
  Grants grants;
  // In a truncated listing, a project's absence from projectIDs does not prove that the grant is
  // missing; callers have to look at `complete` first.
  grants.complete = !list.Truncated;
  for (const roles::RoleAssignment& a : list.Assignments) {
    // Tests the user and role again besides asking for them, and drops grants that name no
    // project. An inherited grant is left out because Keystone applies it to the projects below,
    // not to the project itself.
    if (a.UserID == client.cloudAdminID && a.RoleID == client.adminRoleID && !a.ProjectID.empty() && !a.Inherited) {
      grants.projectIDs.insert(a.ProjectID);
    }
  }
  return grants;
}

// Gives nothing when the field is absent, is not a number (the string "12", say) or does not fit a
// signed 64-bit integer.
std::optional<std::int64_t> persNumberOf(const projects::Project& project) {
  // The doubles that truncate into the signed 64-bit range: [-2^63, 2^63).
  constexpr double kLimit = 9223372036854775808.0;
  const auto entry = project.Extra.find("PersNumber");
  if (entry == project.Extra.end()) return std::nullopt;
  const nlohmann::json& value = entry->second;
  // Integers are read as such: above 2^53 a double would no longer tell
  // neighbouring PersNumbers apart.
  if (value.is_number_unsigned()) {
    // Has to precede the is_number_integer test, which is true for unsigned values too and would
    // let 2^63 turn negative in the conversion.
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (!value.is_number_float()) return std::nullopt;
  const double d = value.get<double>();
  // Converting a double outside the range is undefined behaviour, hence the test before the cast.
  // The upper bound is excluded because 2^63 itself does not fit. 12.9 passes and is cut to 12.
  if (!std::isfinite(d) || d < -kLimit || d >= kLimit) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

ProjectMap projectsToMap(const std::vector<projects::Project>& list) {
  ProjectMap map;
  for (const projects::Project& project : list) {
    const auto persNumber = persNumberOf(project);
    // One project without a usable number stops the whole run instead of being skipped.
    if (!persNumber) throw core::Fatal(fmt::format("Project {} has no persNumber", project.Name));
    // Of two projects with the same number, the later in the list stays.
    map.insert_or_assign(*persNumber, project);
  }
  return map;
}

// "IT" with PersNumber 100 gives "IT [100]". The number keeps names apart when two units share a
// brief name.
std::string projectName(const records::Unit& unit) {
  return fmt::format("{} [{}]", unit.BriefName.value_or(""), unit.PersNumber.value_or(0));
}

projects::CreateOpts makeCreateOpts(const records::Unit& unit, const std::string& domainID) {
  auto opts = projectOpts<projects::CreateOpts>(unit, domainID);
  opts.Extra["PersNumber"] = unit.PersNumber.value_or(0);
  return opts;
}

projects::UpdateOpts makeUpdateOpts(const records::Unit& unit, const std::string& domainID) {
  return projectOpts<projects::UpdateOpts>(unit, domainID);
}

void checkErr(const core::Error& err) {
  if (err) throw core::Fatal(err.Message());
}

void checkErr(const core::Error& err, std::string_view step) {
  if (err) throw core::Fatal(fmt::format("{}: {}", step, err.Message()));
}

}  // namespace projects_sync
