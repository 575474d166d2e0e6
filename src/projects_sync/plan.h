// projects_sync::Plan: what a run will do, worked out from what it has read
// (the cleaned units, the listed projects, the cloud administrator's grants)
// before it writes anything. Pure: no I/O, no clock; plain values, safe to
// read from several threads once built.
//
// The actions come in the order a run takes them: for every unit in
// ascending PersNumber its project's create, update or unchanged, then its
// grant; after the units, the stale projects in ascending PersNumber.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "projects_sync/options.h"
#include "projects_sync/utils.h"

namespace projects_sync {

// One member of the project object that an update would change.
struct FieldChange {
  std::string field;                    // the member's name: "description", "ParentPersNumber", ...
  std::optional<nlohmann::json> before;  // as listed; nothing when the project lacks the member
  nlohmann::json after;                  // as the update sends it
};

enum class ActionKind {
  kCreate,     // POST the unit's project
  kUpdate,     // PATCH it (changes may be empty: a rewrite of the same values)
  kUnchanged,  // the project already holds every value: no write
  kGrant,      // PUT the admin role for the cloud administrator
  kStale,      // a listed project whose PersNumber has no unit: reported only
  kDisable,    // such a project, PATCHed to enabled false
};

struct Action {
  ActionKind kind = ActionKind::kUnchanged;
  std::int64_t persNumber = 0;
  // The unit's cleaned BriefName; for kStale and kDisable the project's name.
  std::string title;
  // The listed project; empty for kCreate and for the grant on a project
  // created just before it.
  std::string projectID;
  projects::CreateOpts create;       // kCreate
  // kUpdate, kDisable: the body sent. kCreate: the body for the unit's own
  // project should it turn out to hold the name already; without enabled,
  // so that a disabled project stays disabled.
  projects::UpdateOpts update;
  std::vector<FieldChange> changes;  // kUpdate: what differs from the listing
};

struct PlanCounts {
  std::size_t created = 0;
  std::size_t updated = 0;
  std::size_t unchanged = 0;
  std::size_t rolesAssigned = 0;
  std::size_t stale = 0;  // counted whether or not they are reported
  std::size_t disabled = 0;
};

struct SyncPlan {
  std::vector<Action> actions;
  PlanCounts counts;
};

// The members of an update body that differ from the listed project: the
// declared members (name, description, domain_id, enabled, is_domain,
// parent_id) first, then the extra ones by name. Numbers compare by value
// (1000 and 1000.0 are equal); members the project has but the body does not
// send are no change. Fails when the update body cannot be built.
std::pair<std::vector<FieldChange>, core::Error> Differences(const projects::Project& listed,
                                                              const projects::UpdateOpts& update);

// The plan of a run. Writes only where something differs when
// options.changedOnly or options.dryRun is set; otherwise every listed
// project is updated and every grant made, as the plain run does. Stale
// projects become kStale actions with --report-stale and kDisable with
// --disable-stale. Fails, before any write, when disabling is asked for and
// the unit list is empty, or more projects would be disabled than
// options.maxDisable allows; the message says how many.
std::pair<SyncPlan, core::Error> Plan(const UnitMap& units, const ProjectMap& listed, const Grants& grants,
                                      const std::string& domainID, const Options& options);

// The line a dry run prints for the action, e.g. `Project "X" would be
// updated: description "a" -> "b"`; empty for an action that changes
// nothing (kUnchanged).
std::string DryRunLine(const Action& action);

// "Done: C created, U updated, K unchanged, G roles assigned, S stale, D
// disabled", led by "Plan:" instead for a dry run.
std::string SummaryLine(const PlanCounts& counts, bool dryRun);

}  // namespace projects_sync
