// The tool's own picture of a run, in plain values: the projects its units
// want, the projects the identity service lists, the grants the cloud
// administrator holds, and the bodies of the writes. The plan, the apply
// step and their tests speak only these types, so that none of them needs
// the identity client, the records library or HTTP.
//
// Plain values; a const one may be read from several threads.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace projects_sync {

// The project one cleaned unit wants.
struct WantedProject {
  std::int64_t persNumber = 0;
  std::string briefName;    // the unit's cleaned BriefName: its lines name it
  std::string name;         // "BRIEFNAME [PERSNUMBER]"
  std::string description;  // the unit's cleaned Name
  std::optional<std::int64_t> parentPersNumber;  // absent: the unit has no parent
};

// A project as the identity service lists it.
struct ListedProject {
  std::string id;
  std::string name;
  std::string description;
  std::string domainID;
  std::string parentID;
  bool enabled = true;
  bool isDomain = false;
  // The members the identity API does not declare that the plan reads
  // (kListedExtra), in their JSON form; a listing keeps no other.
  std::map<std::string, nlohmann::json> extra;
};

// The undeclared members of a listed project that the plan reads: the key,
// the parent it compares, and the tags that mark a project it disabled.
inline constexpr std::array<std::string_view, 3> kListedExtra = {"PersNumber", "ParentPersNumber", "tags"};

// The projects on which the cloud administrator holds the admin role
// directly (not inherited). A listing cut short tells nothing: then every
// grant counts as missing.
struct Grants {
  std::set<std::string> projectIDs;
  bool complete = true;
};

// The members a create or update sends. Empty texts and unset flags are
// left out of the request; `extra` members go out beside the declared ones.
struct ProjectBody {
  std::string name;
  std::string description;
  std::string domainID;
  std::optional<bool> enabled;
  std::optional<bool> isDomain;
  std::map<std::string, nlohmann::json> extra;
};

// The tag that marks a project this tool disabled, so that it can enable it
// again when its unit comes back. Keystone keeps it beside other tags.
inline constexpr const char* kDisabledTag = "projects-sync-disabled";

}  // namespace projects_sync
