// The tool's helpers: where its configuration lives and the "openstack" keys
// it reads; the unit cleaning that turns the directory's list into the unit
// map; and checkErr, its one failure path. Single-threaded use; the text
// helpers are pure and safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/error.h"
#include "projects_sync/config.h"
#include "records/unit.h"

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

// Does nothing for an empty error; otherwise throws core::Fatal with the
// error's text, which main writes to standard error before exiting with 2.
void checkErr(const core::Error& err);

}  // namespace projects_sync
