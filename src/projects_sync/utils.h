// The tool's helpers: where its configuration lives, the "openstack" keys it
// reads and the sign-in; the unit fetch and the cleaning that turns the
// directory's list into the unit map; the project listing and the project
// fields of a unit; and checkErr, its one failure path. Every helper that can
// fail ends the run through checkErr (throws core::Fatal). Single-threaded
// use; the text and option helpers are pure and safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "nimbra/openstack/identity/v3/projects/requests.h"
#include "nimbra/service_client.h"
#include "projects_sync/config.h"
#include "records/unit.h"

namespace projects_sync {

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

// The driver's record for one run. `config` points to the parsed
// configuration, which the caller keeps for the whole run.
struct OpenstackIdentityClient {
  std::shared_ptr<nimbra::ServiceClient> client;  // the identity v3 service
  const Config* config = nullptr;
  std::string directoryHost;  // the section holding "api1_key"
  std::string domainID;
  std::string userRoleID;  // kept; the sync does not use it
  std::string adminRoleID;
  std::string cloudAdminID;
};

// Signs in with AuthenticatedClient (user name, password, domain name and
// project name of `settings`, nothing else), reads "region" of `openstack`
// and obtains the identity v3 service client for that region. An empty
// identity_endpoint ("section openstack has no identity_endpoint"), sign-in
// and endpoint failures end the run.
OpenstackIdentityClient initIdentityClient(const Config& config, const ConfigSection& openstack,
                                           const OpenstackSettings& settings, std::string directoryHost);

// The cleaned units by PersNumber. std::map, so that a walk goes in ascending
// PersNumber and two runs on the same data print the same lines. Every unit
// in it has normalised Name and BriefName, ParentId holding the parent's
// PersNumber (0 for a parent that was skipped or is missing), and no cached
// tree (its children pointed into the fetched list).
using UnitMap = std::map<std::int64_t, records::Unit>;

// The winner of two units with one PersNumber, `kept` met first in the list:
// `candidate` when both have a CreateOrderDate and the candidate's is not
// earlier in whole seconds since the epoch; `kept` otherwise.
const records::Unit& newestUnit(const records::Unit& kept, const records::Unit& candidate);

// The text split at runs of Unicode white space (the White_Space property:
// tab to carriage return, U+0085, and the space, line and paragraph
// separators), empty pieces dropped, joined by single spaces.
std::string foldWhiteSpace(std::string_view text);

// The text with its first character mapped to upper case (the simple
// one-to-one mapping), the rest unchanged. Bytes that are not UTF-8 come back
// as U+FFFD.
std::string capitalize(std::string_view text);

// Every character mapped to upper case by the simple mapping; bytes that are
// not UTF-8 come back as U+FFFD.
std::string upperCase(std::string_view text);

// Cleans a fetched list: skips units without PersNumber, with IsHidden 1,
// without Name or without BriefName (in that order); keeps one unit per
// PersNumber by newestUnit in list order; maps parents to PersNumbers through
// every unit that passed the filter (dedupe losers included); normalises Name
// (folded, capitalised; empty stays empty) and BriefName (folded, upper case).
UnitMap cleanUnits(const records::Units& units);

// The directory's whole unit list, its tree computed: reads "api1_key" from
// the section named `directoryHost` (the host the directory client was built
// for), hands it to the directory client and fetches. A missing section
// ("Unable to find " and the name) and the client's errors end the run.
records::Units getAllUnits(const Config& config, std::string_view directoryHost);

// getAllUnits, then cleanUnits.
UnitMap getCleanUnitsPersNumberMap(const Config& config, std::string_view directoryHost);

namespace projects = nimbra::identity::v3::projects;

// The enabled projects of the domain by their "PersNumber" member.
using ProjectMap = std::map<std::int64_t, projects::Project>;

// Every enabled project of client.domainID that is not a domain, over all
// pages of a paged listing. Listing and decoding failures end the run, and so
// does a listing Keystone marks truncated (its list_limit): the message names
// the number listed and the setting.
std::vector<projects::Project> getProjects(const OpenstackIdentityClient& client);

// getProjects, then projectsToMap.
ProjectMap getProjectsMap(const OpenstackIdentityClient& client);

// The projects on which the cloud administrator holds the admin role
// directly (not inherited). A listing Keystone cut short tells nothing: then
// every grant counts as missing.
struct Grants {
  std::set<std::string> projectIDs;
  bool complete = true;
};

// The cloud administrator's admin-role grants, from one listing of role
// assignments. A failed listing ends the run.
Grants getGrants(const OpenstackIdentityClient& client);

// The project's Extra "PersNumber": an integer as it is, a number with a
// fraction truncated toward zero. Nothing when the entry is missing, null, of
// another JSON type than a number, or a number outside the signed 64-bit
// range: none of these can be matched to a unit.
std::optional<std::int64_t> persNumberOf(const projects::Project& project);

// Keys every project by persNumberOf; a later project with the same key
// replaces an earlier one. Ends the run with "Project NAME has no
// persNumber" for the first project that has none.
ProjectMap projectsToMap(const std::vector<projects::Project>& list);

// "BRIEFNAME [PERSNUMBER]" of a cleaned unit.
std::string projectName(const records::Unit& unit);

// The creation options of a cleaned unit's project: in `domainID`, enabled,
// no domain, named by projectName, described by Name, with the Extra members
// "PersNumber" and "ParentPersNumber" (ParentId, or null without a parent).
projects::CreateOpts makeCreateOpts(const records::Unit& unit, const std::string& domainID);

// The same fields for an update, with "ParentPersNumber" as the only Extra
// member: a project's PersNumber never changes.
projects::UpdateOpts makeUpdateOpts(const records::Unit& unit, const std::string& domainID);

// Does nothing for an empty error; otherwise throws core::Fatal with the
// error's text, which main writes to standard error before exiting with 2.
void checkErr(const core::Error& err);

// The same, the text led by the step that failed and its object, so that a
// bare "Resource not found" says what was not found:
// "assigning role R to user U on project P: Resource not found".
void checkErr(const core::Error& err, std::string_view step);

}  // namespace projects_sync
