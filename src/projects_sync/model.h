// The tool's own picture of a run, in plain values: the projects its units
// want, the projects the identity service lists, the grants the cloud
// administrator holds, and the bodies of the writes. The plan, the apply
// step and their tests speak only these types, so that none of them needs
// the identity client, the records library or HTTP.
//
// Plain values; a const one may be read from several threads.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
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

// The undeclared members of a listed project that the plan reads: the key,
// the parent it compares, and the tags that mark a project it disabled.
inline constexpr std::array<std::string_view, 3> kListedExtra = {"PersNumber", "ParentPersNumber", "tags"};

// A listed project's members of kListedExtra, in their JSON form, each
// present or not; a listing keeps no other. Held in place, without a node
// per member: a listing holds one for every project of the domain.
class ListedExtra {
 public:
  ListedExtra() = default;
  // The members given; those of other names are not kept.
  ListedExtra(std::initializer_list<std::pair<std::string_view, nlohmann::json>> members) {
    for (const auto& [member, value] : members) Set(member, value);
  }

  // Whether a member of that name is kept (it is one of kListedExtra).
  static bool Holds(std::string_view member) { return slot(member) < kListedExtra.size(); }

  // The member's value; null when the listing gave none.
  const nlohmann::json* Find(std::string_view member) const {
    const std::size_t at = slot(member);
    return at < kListedExtra.size() && (present_ & (1u << at)) != 0 ? &values_[at] : nullptr;
  }
  // Sets the member; one of another name is not kept.
  void Set(std::string_view member, nlohmann::json value) {
    const std::size_t at = slot(member);
    if (at == kListedExtra.size()) return;
    values_[at] = std::move(value);
    present_ |= 1u << at;
  }
  void Erase(std::string_view member) {
    const std::size_t at = slot(member);
    if (at == kListedExtra.size()) return;
    values_[at] = nullptr;
    present_ &= ~(1u << at);
  }

 private:
  // The member's place in kListedExtra, or its size for another name.
  static std::size_t slot(std::string_view member) {
    return static_cast<std::size_t>(std::ranges::find(kListedExtra, member) - kListedExtra.begin());
  }

  std::array<nlohmann::json, kListedExtra.size()> values_;
  unsigned present_ = 0;  // bit i: values_[i] was given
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
  // The members the identity API does not declare that the plan reads.
  ListedExtra extra;
};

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
