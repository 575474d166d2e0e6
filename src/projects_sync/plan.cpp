#include "projects_sync/plan.h"

#include <array>
#include <cmath>
#include <string_view>

#include <fmt/core.h>

namespace projects_sync {
namespace {

// The project members the identity API declares, in the order a change list
// names them.
constexpr std::array<std::string_view, 6> kDeclared = {"name",    "description", "domain_id",
                                                       "enabled", "is_domain",   "parent_id"};

bool isDeclared(std::string_view member) {
  for (std::string_view d : kDeclared) {
    if (d == member) return true;
  }
  return false;
}

// The listed project's value of a member, as the listing gave it.
std::optional<nlohmann::json> listedMember(const projects::Project& p, std::string_view member) {
  if (member == "name") return p.Name;
  if (member == "description") return p.Description;
  if (member == "domain_id") return p.DomainID;
  if (member == "enabled") return p.Enabled;
  if (member == "is_domain") return p.IsDomain;
  if (member == "parent_id") return p.ParentID;
  const auto extra = p.Extra.find(std::string(member));
  if (extra == p.Extra.end()) return std::nullopt;
  return extra->second;
}

void compareMember(const projects::Project& listed, const nlohmann::json& body, std::string_view member,
                   std::vector<FieldChange>& out) {
  const auto sent = body.find(member);
  if (sent == body.end()) return;
  auto before = listedMember(listed, member);
  if (before && *before == *sent) return;
  out.push_back(FieldChange{std::string(member), std::move(before), *sent});
}

// A value as JSON text, except that a double holding a whole number shows
// as that integer: the identity client reads every extra number as a double,
// and "ParentPersNumber 1000.0" would name a value nobody sent.
std::string showValue(const std::optional<nlohmann::json>& value) {
  if (!value) return "none";
  if (value->is_number_float()) {
    const double d = value->get<double>();
    if (std::trunc(d) == d && std::fabs(d) < 9007199254740992.0) return fmt::format("{}", static_cast<std::int64_t>(d));
  }
  return value->dump();
}

Action newAction(ActionKind kind, std::int64_t persNumber, std::string title, std::string projectID = {}) {
  Action a;
  a.kind = kind;
  a.persNumber = persNumber;
  a.title = std::move(title);
  a.projectID = std::move(projectID);
  return a;
}

// What the plan asks of a PATCH that disables a stale project: nothing else.
projects::UpdateOpts disableOpts() {
  projects::UpdateOpts opts;
  opts.Enabled = false;
  return opts;
}

}  // namespace

std::pair<std::vector<FieldChange>, core::Error> Differences(const projects::Project& listed,
                                                              const projects::UpdateOpts& update) {
  auto [map, err] = update.ToProjectUpdateMap();
  if (err) return {{}, err};
  const nlohmann::json& body = map["project"];
  std::vector<FieldChange> changes;
  for (std::string_view member : kDeclared) compareMember(listed, body, member, changes);
  for (const auto& [member, value] : body.items()) {
    if (!isDeclared(member)) compareMember(listed, body, member, changes);
  }
  return {std::move(changes), {}};
}

std::pair<SyncPlan, core::Error> Plan(const UnitMap& units, const ProjectMap& listed, const Grants& grants,
                                      const std::string& domainID, const Options& options) {
  const bool changedOnly = options.changedOnly || options.dryRun;
  SyncPlan plan;
  PlanCounts& n = plan.counts;

  for (const auto& [persNumber, unit] : units) {
    const std::string& brief = *unit.BriefName;
    const auto match = listed.find(persNumber);
    if (match == listed.end()) {
      Action create = newAction(ActionKind::kCreate, persNumber, brief);
      create.create = makeCreateOpts(unit, domainID);
      create.update = makeUpdateOpts(unit, domainID);
      create.update.Enabled.reset();
      plan.actions.push_back(std::move(create));
      ++n.created;
      // A new project has no grant yet.
      plan.actions.push_back(newAction(ActionKind::kGrant, persNumber, brief));
      ++n.rolesAssigned;
      continue;
    }

    const projects::Project& project = match->second;
    Action update = newAction(ActionKind::kUpdate, persNumber, brief, project.ID);
    update.update = makeUpdateOpts(unit, domainID);
    auto [changes, err] = Differences(project, update.update);
    if (err) return {SyncPlan{}, err};
    update.changes = std::move(changes);
    if (changedOnly && update.changes.empty()) {
      update.kind = ActionKind::kUnchanged;
      ++n.unchanged;
    } else {
      ++n.updated;
    }
    plan.actions.push_back(std::move(update));

    const bool held = grants.complete && grants.projectIDs.contains(project.ID);
    if (!changedOnly || !held) {
      plan.actions.push_back(newAction(ActionKind::kGrant, persNumber, brief, project.ID));
      ++n.rolesAssigned;
    }
  }

  std::vector<const std::pair<const std::int64_t, projects::Project>*> stale;
  for (const auto& entry : listed) {
    if (!units.contains(entry.first)) stale.push_back(&entry);
  }
  n.stale = stale.size();

  if (options.disableStale) {
    if (units.empty()) {
      return {SyncPlan{},
              core::Errorf("refusing to disable {} projects: the unit list is empty, and an empty answer of the "
                           "directory must not disable the domain",
                           stale.size())};
    }
    if (stale.size() > options.maxDisable) {
      return {SyncPlan{}, core::Errorf("refusing to disable {} projects whose PersNumber has no unit: more than "
                                       "--max-disable {}",
                                       stale.size(), options.maxDisable)};
    }
  }
  if (options.disableStale || options.reportStale) {
    for (const auto* entry : stale) {
      const auto& [persNumber, project] = *entry;
      Action action = newAction(ActionKind::kStale, persNumber, project.Name, project.ID);
      if (options.disableStale) {
        action.kind = ActionKind::kDisable;
        action.update = disableOpts();
        ++n.disabled;
      }
      plan.actions.push_back(std::move(action));
    }
  }
  return {std::move(plan), {}};
}

std::string DryRunLine(const Action& a) {
  switch (a.kind) {
    case ActionKind::kCreate:
      return fmt::format("Project \"{}\" would be created", a.title);
    case ActionKind::kUpdate: {
      std::string line = fmt::format("Project \"{}\" would be updated", a.title);
      const char* lead = ": ";
      for (const FieldChange& c : a.changes) {
        line += fmt::format("{}{} {} -> {}", lead, c.field, showValue(c.before), showValue(c.after));
        lead = ", ";
      }
      return line;
    }
    case ActionKind::kUnchanged:
      return "";
    case ActionKind::kGrant:
      if (a.projectID.empty()) {
        return fmt::format("Admin role on the new project \"{}\" would be assigned to cloud_admin", a.title);
      }
      return fmt::format("Admin role on project {} would be assigned to cloud_admin", a.projectID);
    case ActionKind::kStale:
      return fmt::format("Project \"{}\" has no unit (PersNumber {})", a.title, a.persNumber);
    case ActionKind::kDisable:
      return fmt::format("Project \"{}\" would be disabled (PersNumber {} has no unit)", a.title, a.persNumber);
  }
  return "";
}

std::string SummaryLine(const PlanCounts& n, bool dryRun) {
  return fmt::format("{}: {} created, {} updated, {} unchanged, {} roles assigned, {} stale, {} disabled",
                     dryRun ? "Plan" : "Done", n.created, n.updated, n.unchanged, n.rolesAssigned, n.stale,
                     n.disabled);
}

}  // namespace projects_sync
