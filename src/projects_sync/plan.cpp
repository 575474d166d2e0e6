#include "projects_sync/plan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "core/text.h"
#include "core/unicode.h"

namespace projects_sync {
namespace {

// The project members the identity API declares, in the order a change list
// names them.
constexpr std::array<std::string_view, 5> kDeclared = {"name", "description", "domain_id", "enabled", "is_domain"};

// The listed project's value of a member, as the listing gave it.
std::optional<nlohmann::json> listedMember(const ListedProject& p, std::string_view member) {
  if (member == "name") return p.name;
  if (member == "description") return p.description;
  if (member == "domain_id") return p.domainID;
  if (member == "enabled") return p.enabled;
  if (member == "is_domain") return p.isDomain;
  const nlohmann::json* extra = p.extra.Find(member);
  if (extra == nullptr) return std::nullopt;
  return *extra;
}

// The change of `member` when the listed value is not the one sent.
void compareMember(const ListedProject& listed, std::string_view member, const nlohmann::json& sent,
                   std::vector<FieldChange>& out) {
  auto before = listedMember(listed, member);
  if (before && *before == sent) return;
  out.push_back(FieldChange{std::string(member), std::move(before), sent});
}

// As compareMember for a declared field sent as such: JSON values are made
// only for a change.
template <class V>
void compareDeclared(std::string_view member, const V& listed, const V& sent, std::vector<FieldChange>& out) {
  if (listed != sent) out.push_back(FieldChange{std::string(member), nlohmann::json(listed), nlohmann::json(sent)});
}

// A value as JSON text, except that a double holding a whole number shows
// as that integer: "ParentPersNumber 1000.0" would name a value nobody sent.
std::string showValue(const std::optional<nlohmann::json>& value) {
  if (!value) return "none";
  if (value->is_number_float()) {
    const double d = value->get<double>();
    if (std::trunc(d) == d && std::fabs(d) < 9007199254740992.0) return fmt::format("{}", static_cast<std::int64_t>(d));
  }
  return value->dump();
}

std::vector<std::string> tagsOf(const ListedProject& p) {
  std::vector<std::string> tags;
  const nlohmann::json* member = p.extra.Find("tags");
  if (member == nullptr || !member->is_array()) return tags;
  for (const auto& tag : *member) {
    if (tag.is_string()) tags.push_back(tag.get<std::string>());
  }
  return tags;
}

bool markedDisabled(const ListedProject& p) { return std::ranges::count(tagsOf(p), kDisabledTag) > 0; }

// The update of a unit's project: every field of the unit, enabled only
// when given (a disabled project stays disabled).
ProjectBody updateBody(const WantedProject& w, const std::string& domainID, std::optional<bool> enabled) {
  ProjectBody body;
  body.name = w.name;
  body.description = w.description;
  body.domainID = domainID;
  body.enabled = enabled;
  body.isDomain = false;
  body.extra["ParentPersNumber"] = w.parentPersNumber ? nlohmann::json(*w.parentPersNumber) : nlohmann::json(nullptr);
  return body;
}

ProjectBody createBody(const WantedProject& w, const std::string& domainID) {
  ProjectBody body = updateBody(w, domainID, true);
  body.extra["PersNumber"] = w.persNumber;
  return body;
}

// A PATCH of enabled and the tags, with the mark added or taken away.
ProjectBody enabledBody(const ListedProject& p, bool enabled) {
  std::vector<std::string> tags = tagsOf(p);
  std::erase(tags, kDisabledTag);
  if (!enabled) tags.emplace_back(kDisabledTag);
  ProjectBody body;
  body.enabled = enabled;
  body.extra["tags"] = tags;
  return body;
}

// Appends an action to `actions`, made in place: a plan holds one or two for
// every unit. The reference lasts until the next action is added.
Action& newAction(std::vector<Action>& actions, ActionKind kind, std::int64_t persNumber, const std::string& title,
                  const std::string& projectName, const std::string& projectID = {}) {
  Action& a = actions.emplace_back();
  a.kind = kind;
  a.persNumber = persNumber;
  a.title = title;
  a.projectName = projectName;
  a.projectID = projectID;
  return a;
}

std::string describe(const ListedProject& p) {
  return fmt::format("{} (\"{}\", {}{})", p.id, p.name, p.enabled ? "" : "disabled, ", DescribePersNumber(p));
}

// A character's case folding: through its upper and then its lower case,
// the simple forms, final sigma and long s included, as the database's
// case-blind comparison weighs them.
char32_t foldRune(char32_t c) { return core::SimpleLowerCase(core::SimpleUpperCase(c)); }

// A folded character in UTF-8: its bytes, then their count.
using EncodedFold = std::array<char, 4>;

// foldRune of every character of two bytes in UTF-8 (U+0080 to U+07FF:
// Latin, Greek, Cyrillic...), encoded once: most names a unit gives are
// written in them. Some fold to one byte, some to three.
const std::array<EncodedFold, 0x800>& twoByteFolds() {
  static const std::array<EncodedFold, 0x800> folds = [] {
    std::array<EncodedFold, 0x800> table{};
    std::string encoded;
    for (char32_t c = 0x80; c < table.size(); ++c) {
      encoded.clear();
      core::AppendRune(encoded, foldRune(c));
      std::ranges::copy(encoded, table[c].begin());
      table[c][3] = static_cast<char>(encoded.size());
    }
    return table;
  }();
  return folds;
}

// Hands `put` the bytes of `name` folded, in order: ASCII to its lower case,
// every other character by foldRune; bytes that are no UTF-8 stay as they are.
template <class Put>
void foldEach(std::string_view name, Put&& put) {
  for (std::size_t i = 0; i < name.size();) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x80) {
      const char lower = core::AsciiLower(name[i]);
      put(std::string_view(&lower, 1));
      ++i;
      continue;
    }
    const core::Rune rune = core::DecodeRune(name.substr(i));
    if (!rune.valid) {
      put(name.substr(i, 1));
    } else if (rune.code < twoByteFolds().size()) {
      const EncodedFold& folded = twoByteFolds()[rune.code];
      put(std::string_view(folded.data(), static_cast<std::size_t>(folded[3])));
    } else {
      std::string encoded;
      core::AppendRune(encoded, foldRune(rune.code));
      put(std::string_view(encoded));
    }
    i += rune.size;
  }
}

// The listing as the plan reads it: each unit's project by PersNumber (an
// enabled one before a disabled one, else the later in the listing), and
// every project by a hash of its folded name. Sorted vectors: a first run
// indexes every project of the domain, and a node each would cost more than
// the lookups.
struct Domain {
  std::vector<std::pair<std::int64_t, const ListedProject*>> byPersNumber;  // ascending, one per PersNumber
  std::vector<std::pair<std::uint64_t, const ListedProject*>> byName;       // ascending hash, then listing order

  const ListedProject* Own(std::int64_t persNumber) const {
    const auto at = std::ranges::lower_bound(byPersNumber, persNumber, {}, &decltype(byPersNumber)::value_type::first);
    return at != byPersNumber.end() && at->first == persNumber ? at->second : nullptr;
  }
};

// A hash (FNV-1a) of FoldedName(name), made without the folded text.
std::uint64_t foldedHash(std::string_view name) {
  std::uint64_t hash = 14695981039346656037u;
  foldEach(name, [&hash](std::string_view bytes) {
    for (const char b : bytes) hash = (hash ^ static_cast<unsigned char>(b)) * 1099511628211u;
  });
  return hash;
}

// Of the projects listed with one PersNumber, in listing order, the one that
// is the unit's: an enabled one before a disabled one, else the later.
void keepOnePerPersNumber(std::vector<std::pair<std::int64_t, const ListedProject*>>& byPersNumber) {
  std::ranges::stable_sort(byPersNumber, {}, &std::pair<std::int64_t, const ListedProject*>::first);
  std::size_t kept = 0;
  for (const auto& [persNumber, p] : byPersNumber) {
    if (kept > 0 && byPersNumber[kept - 1].first == persNumber) {
      const ListedProject*& held = byPersNumber[kept - 1].second;
      if (p->enabled || !held->enabled) held = p;
      continue;
    }
    byPersNumber[kept++] = {persNumber, p};
  }
  byPersNumber.resize(kept);
}

std::pair<Domain, core::Error> index(const std::vector<ListedProject>& listed) {
  Domain d;
  d.byName.reserve(listed.size());
  d.byPersNumber.reserve(listed.size());
  for (const ListedProject& p : listed) {
    d.byName.emplace_back(foldedHash(p.name), &p);
    const auto persNumber = PersNumberOf(p);
    if (!persNumber) {
      // A disabled project without one is not this tool's.
      if (p.enabled) return {Domain{}, core::Errorf("Project {} has no persNumber", p.name)};
      continue;
    }
    d.byPersNumber.emplace_back(*persNumber, &p);
  }
  // The listing's projects lie in one vector: their addresses keep its order.
  std::ranges::sort(d.byName);
  keepOnePerPersNumber(d.byPersNumber);
  return {std::move(d), core::Error()};
}

// Refuses a wanted name that a project other than the unit's own holds.
core::Error nameClash(const Domain& d, const WantedProject& w, const ListedProject* own) {
  const std::uint64_t hash = foldedHash(w.name);
  auto it = std::ranges::lower_bound(d.byName, hash, {}, &std::pair<std::uint64_t, const ListedProject*>::first);
  for (; it != d.byName.end() && it->first == hash; ++it) {
    if (it->second == own || FoldedName(it->second->name) != FoldedName(w.name)) continue;
    const std::string what =
        own ? fmt::format("renaming project {} of unit {} to \"{}\"", describe(*own), w.persNumber, w.name)
            : fmt::format("creating project \"{}\" for unit {}", w.name, w.persNumber);
    return core::Errorf("{}: the name is taken, letter case aside, by project {}; nothing was written", what,
                        describe(*it->second));
  }
  return {};
}

class Planner {
 public:
  // Room for the actions a unit takes but for an enable: its project's and,
  // in a plain run, its grant; under changedOnly one, the least, since a
  // steady state of many units grants none.
  Planner(const Domain& d, const Grants& g, const PlanOptions& o, std::size_t units)
      : domain_(d), grants_(g), options_(o) {
    plan_.actions.reserve(o.changedOnly ? units : 2 * units);
  }

  core::Error Unit(const WantedProject& w) {
    const ListedProject* own = domain_.Own(w.persNumber);
    if (auto err = nameClash(domain_, w, own)) return err;
    if (own == nullptr) {
      create(w);
    } else {
      update(w, *own);
    }
    return {};
  }

  core::Error Stale(const std::vector<WantedProject>& wanted) {
    std::vector<const ListedProject*> stale;
    for (const auto& [persNumber, p] : domain_.byPersNumber) {
      const bool hasUnit = std::ranges::binary_search(wanted, persNumber, {}, &WantedProject::persNumber);
      if (p->enabled && !hasUnit) stale.push_back(p);
    }
    plan_.counts.stale = stale.size();
    if (options_.disableStale) {
      if (wanted.empty()) {
        return core::Errorf("refusing to disable {} projects: the unit list is empty, and an empty answer of the "
                            "directory must not disable the domain",
                            stale.size());
      }
      if (stale.size() > options_.maxDisable) {
        return core::Errorf("refusing to disable {} projects whose PersNumber has no unit: more than --max-disable {}",
                            stale.size(), options_.maxDisable);
      }
    }
    if (!options_.disableStale && !options_.reportStale) return {};
    for (const ListedProject* p : stale) {
      Action& a = newAction(plan_.actions, ActionKind::kStale, *PersNumberOf(*p), p->name, p->name, p->id);
      if (options_.disableStale) {
        a.kind = ActionKind::kDisable;
        a.body = enabledBody(*p, false);
        ++plan_.counts.disabled;
      }
    }
    return {};
  }

  SyncPlan Take() { return std::move(plan_); }

 private:
  void create(const WantedProject& w) {
    Action& a = newAction(plan_.actions, ActionKind::kCreate, w.persNumber, w.briefName, w.name);
    a.body = createBody(w, options_.domainID);
    ++plan_.counts.created;
    // A new project has no grant yet.
    newAction(plan_.actions, ActionKind::kGrant, w.persNumber, w.briefName, w.name);
    ++plan_.counts.rolesAssigned;
  }

  void update(const WantedProject& w, const ListedProject& own) {
    Action& a = newAction(plan_.actions, ActionKind::kUpdate, w.persNumber, w.briefName, w.name, own.id);
    a.body = updateBody(w, options_.domainID, own.enabled ? std::optional(true) : std::nullopt);
    a.changes = Differences(own, a.body);
    const bool unchanged = options_.changedOnly && a.changes.empty();
    if (unchanged) {
      a.kind = ActionKind::kUnchanged;
      a.body = {};  // nothing is sent: a steady state of many units would keep every body
    }
    ++(unchanged ? plan_.counts.unchanged : plan_.counts.updated);

    if (!own.enabled && markedDisabled(own)) {
      newAction(plan_.actions, ActionKind::kEnable, w.persNumber, w.name, w.name, own.id).body =
          enabledBody(own, true);
      ++plan_.counts.enabledAgain;
    }
    const bool held = grants_.complete && grants_.projectIDs.contains(own.id);
    if (!options_.changedOnly || !held) {
      newAction(plan_.actions, ActionKind::kGrant, w.persNumber, w.briefName, w.name, own.id);
      ++plan_.counts.rolesAssigned;
    }
  }

  const Domain& domain_;
  const Grants& grants_;
  const PlanOptions& options_;
  SyncPlan plan_;
};

}  // namespace

std::optional<std::int64_t> PersNumberOf(const ListedProject& project) {
  // The doubles that truncate into the signed 64-bit range: [-2^63, 2^63).
  constexpr double kLimit = 9223372036854775808.0;
  const nlohmann::json* entry = project.extra.Find("PersNumber");
  if (entry == nullptr) return std::nullopt;
  const nlohmann::json& value = *entry;
  // Integers are read as such: above 2^53 a double would no longer tell
  // neighbouring PersNumbers apart.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (!value.is_number_float()) return std::nullopt;
  const double d = value.get<double>();
  if (!std::isfinite(d) || d < -kLimit || d >= kLimit) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

std::string DescribePersNumber(const ListedProject& project) {
  if (const auto n = PersNumberOf(project)) return fmt::format("PersNumber {}", *n);
  const nlohmann::json* entry = project.extra.Find("PersNumber");
  if (entry == nullptr || entry->is_null()) return "no PersNumber";
  return "PersNumber " + entry->dump();
}

std::string FoldedName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  foldEach(name, [&out](std::string_view bytes) { out += bytes; });
  return out;
}

std::vector<FieldChange> Differences(const ListedProject& listed, const ProjectBody& body) {
  std::vector<FieldChange> changes;
  // What the request sends of a declared member: an extra member of its
  // name over the field, else the field when it is set. In kDeclared order.
  const auto declared = [&](std::string_view member, bool set, const auto& before, const auto& sent) {
    if (const auto over = body.extra.find(std::string(member)); over != body.extra.end()) {
      compareMember(listed, member, over->second, changes);
    } else if (set) {
      compareDeclared(member, before, sent, changes);
    }
  };
  declared(kDeclared[0], !body.name.empty(), listed.name, body.name);
  declared(kDeclared[1], !body.description.empty(), listed.description, body.description);
  declared(kDeclared[2], !body.domainID.empty(), listed.domainID, body.domainID);
  declared(kDeclared[3], body.enabled.has_value(), listed.enabled, body.enabled.value_or(false));
  declared(kDeclared[4], body.isDomain.has_value(), listed.isDomain, body.isDomain.value_or(false));
  for (const auto& [member, value] : body.extra) {
    if (std::ranges::find(kDeclared, member) == kDeclared.end()) compareMember(listed, member, value, changes);
  }
  return changes;
}

std::pair<SyncPlan, core::Error> Plan(const std::vector<WantedProject>& wanted,
                                      const std::vector<ListedProject>& listed, const Grants& grants,
                                      const PlanOptions& options) {
  auto [domain, index_err] = index(listed);
  if (index_err) return {SyncPlan{}, index_err};
  Planner planner(domain, grants, options, wanted.size());
  for (const WantedProject& w : wanted) {
    if (auto err = planner.Unit(w)) return {SyncPlan{}, err};
  }
  if (auto err = planner.Stale(wanted)) return {SyncPlan{}, err};
  return {planner.Take(), core::Error()};
}

std::pair<std::string, core::Error> ResolveNameTaken(const Action& create, const std::vector<ListedProject>& holders) {
  for (const ListedProject& holder : holders) {
    if (PersNumberOf(holder) == create.persNumber) return {holder.id, {}};
  }
  if (holders.empty()) return {"", core::Errorf("no project named \"{}\" was found", create.projectName)};
  return {"", core::Errorf("the name is taken by project {}, which has {}", holders.front().id,
                           DescribePersNumber(holders.front()))};
}

ProjectBody AdoptBody(const Action& create) {
  ProjectBody body = create.body;
  body.enabled.reset();
  body.extra.erase("PersNumber");
  return body;
}

std::string ActionLine(const Action& a, Tense tense, std::string_view projectID) {
  const bool would = tense == Tense::kWould;
  const std::string_view be = would ? "would be " : "";
  switch (a.kind) {
    case ActionKind::kCreate:
      return fmt::format("Project \"{}\" {}created", a.title, be);
    case ActionKind::kUpdate: {
      std::string line = fmt::format("Project \"{}\" {}updated", a.title, be);
      const char* lead = ": ";
      for (const FieldChange& c : would ? a.changes : std::vector<FieldChange>{}) {
        line += fmt::format("{}{} {} -> {}", lead, c.field, showValue(c.before), showValue(c.after));
        lead = ", ";
      }
      return line;
    }
    case ActionKind::kUnchanged:
      return "";
    case ActionKind::kGrant:
      if (!would) return fmt::format("Admin role on project {} assigned to cloud_admin", projectID);
      if (a.projectID.empty()) {
        return fmt::format("Admin role on the new project \"{}\" would be assigned to cloud_admin", a.title);
      }
      return fmt::format("Admin role on project {} would be assigned to cloud_admin", a.projectID);
    case ActionKind::kStale:
      return fmt::format("Project \"{}\" has no unit (PersNumber {})", a.title, a.persNumber);
    case ActionKind::kDisable:
      return fmt::format("Project \"{}\" {}disabled (PersNumber {} has no unit)", a.title, be, a.persNumber);
    case ActionKind::kEnable:
      return fmt::format("Project \"{}\" {}enabled again (unit {} is back)", a.title, be, a.persNumber);
  }
  return "";
}

bool IsChange(const Action& a, const Grants& grants) {
  switch (a.kind) {
    case ActionKind::kCreate:
    case ActionKind::kEnable:
    case ActionKind::kDisable:
      return true;
    case ActionKind::kUpdate:
      return !a.changes.empty();
    case ActionKind::kGrant:
      return a.projectID.empty() || !grants.complete || !grants.projectIDs.contains(a.projectID);
    case ActionKind::kUnchanged:
    case ActionKind::kStale:
      return false;
  }
  return false;
}

std::string SummaryLine(const PlanCounts& n, bool dryRun, bool withFailed) {
  std::string line =
      fmt::format("{}: {} created, {} updated, {} unchanged, {} roles assigned, {} stale, {} disabled, {} enabled again",
                  dryRun ? "Plan" : "Done", n.created, n.updated, n.unchanged, n.rolesAssigned, n.stale, n.disabled,
                  n.enabledAgain);
  if (withFailed) line += fmt::format(", {} failed", n.failed);
  return line;
}

}  // namespace projects_sync
