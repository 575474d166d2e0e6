// projects_sync::Plan: what a run will do, worked out from what it has read
// (the projects its units want, every project of the domain, the cloud
// administrator's grants) before it writes anything. Pure: no I/O, no clock;
// plain values, safe to read from several threads once built.
//
// The actions come in the order a run takes them: for every unit in
// ascending PersNumber its project's create, update or unchanged, its enable
// when the tool had disabled it, then its grant; after the units, the stale
// projects in ascending PersNumber.
//
// The domain's disabled projects take part: a disabled project of a unit is
// that unit's project (updated, its enabled left alone, unless this tool
// disabled it, when it is enabled again); a disabled project without a unit
// is left alone. Names are compared as Keystone's database compares them,
// without regard to letter case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "projects_sync/model.h"

namespace projects_sync {

// One member of the project object that an update would change.
struct FieldChange {
  std::string field;                     // the member's name: "description", "ParentPersNumber", ...
  std::optional<nlohmann::json> before;  // as listed; nothing when the project lacks the member
  nlohmann::json after;                  // as the update sends it
};

enum class ActionKind {
  kCreate,     // POST the unit's project
  kUpdate,     // PATCH it (changes may be empty: a rewrite of the same values)
  kUnchanged,  // the project already holds every value: no write
  kGrant,      // PUT the admin role for the cloud administrator
  kStale,      // an enabled project whose PersNumber has no unit: reported only
  kDisable,    // such a project, PATCHed to enabled false and marked
  kEnable,     // a project this tool disabled whose unit is back: enabled, mark removed
};

struct Action {
  ActionKind kind = ActionKind::kUnchanged;
  std::int64_t persNumber = 0;
  // What the action's line names: the unit's cleaned BriefName; for kStale,
  // kDisable and kEnable the project's name.
  std::string title;
  // The project's name as Keystone holds it once the action is done.
  std::string projectName;
  // The listed project; empty for kCreate and for the grant on a project
  // created just before it.
  std::string projectID;
  // kCreate: the body posted. kUpdate, kDisable, kEnable: the body patched.
  ProjectBody body;
  std::vector<FieldChange> changes;  // kUpdate: what differs from the listing
};

struct PlanCounts {
  std::size_t created = 0;
  std::size_t updated = 0;
  std::size_t unchanged = 0;
  std::size_t rolesAssigned = 0;
  std::size_t stale = 0;  // counted whether or not they are reported
  std::size_t disabled = 0;
  std::size_t enabledAgain = 0;
  std::size_t failed = 0;  // units whose step failed under --keep-going
};

struct SyncPlan {
  std::vector<Action> actions;
  PlanCounts counts;
};

struct PlanOptions {
  std::string domainID;      // the domain of every project body
  bool changedOnly = false;  // write only what differs (also a dry run's view)
  bool reportStale = false;  // kStale actions for stale projects
  bool disableStale = false;  // kDisable actions, within maxDisable
  std::size_t maxDisable = 10;
};

// The project's "PersNumber" member: an integer as it is, a number with a
// fraction truncated toward zero. Nothing when the member is missing, null,
// of another JSON type than a number, or outside the signed 64-bit range.
std::optional<std::int64_t> PersNumberOf(const ListedProject& project);

// How a message names a project's PersNumber: "PersNumber 1001", the value
// as it is when it is no number ("PersNumber \"1001\""), or "no PersNumber".
std::string DescribePersNumber(const ListedProject& project);

// A name as Keystone's database compares names: letter case folded.
std::string FoldedName(std::string_view name);

// The members of `body` that differ from the listed project: the declared
// members (name, description, domain_id, enabled, is_domain) first, then the
// extra ones by name. Numbers compare by value (1000 and 1000.0 are equal);
// members the project has but the body does not send are no change.
std::vector<FieldChange> Differences(const ListedProject& listed, const ProjectBody& body);

// The plan of a run. Without options.changedOnly every unit's project is
// updated and every grant made, as the plain run does. Fails, before any
// write: for an enabled project without a PersNumber ("Project NAME has no
// persNumber"); for a wanted name that another project holds, letter case
// aside, naming both and the unit; when disabling is asked for and there is
// no unit, or more projects would be disabled than options.maxDisable.
// `wanted` is in ascending PersNumber, one per unit.
std::pair<SyncPlan, core::Error> Plan(const std::vector<WantedProject>& wanted,
                                      const std::vector<ListedProject>& listed, const Grants& grants,
                                      const PlanOptions& options);

// What becomes of a create that Keystone refused because the name is taken
// (a project made since the listing): `holders` are the projects whose name
// matches, letter case aside. The one with the unit's PersNumber is the
// unit's own: its identifier is returned, to be updated with
// AdoptBody(create). Any other holder, or none, is an error naming it.
std::pair<std::string, core::Error> ResolveNameTaken(const Action& create, const std::vector<ListedProject>& holders);

// The update of the unit's own project that holds a create's name (made
// since the listing): the create's body without its PersNumber, its enabled
// left alone.
ProjectBody AdoptBody(const Action& create);

// Whether the action changes the domain: a create, an update whose fields
// differ, an enable, a disable, or a grant the cloud administrator does not
// hold by `grants` (every grant, when the listing was cut short). A plain
// run's rewrite of the same values and a grant already held are none.
bool IsChange(const Action& action, const Grants& grants);

// The line of an action, done or planned.
enum class Tense { kDone, kWould };

// `Project "X" created`, `... updated`, `Admin role on project ID assigned
// to cloud_admin`, `Project "X" has no unit (PersNumber N)`, `Project "X"
// disabled (PersNumber N has no unit)`, `Project "X" enabled again (unit N is
// back)`; kWould says "would be ..." and names an update's changes. For a
// grant done, `projectID` names the project (the created one); a planned
// grant on a project still to be created names the project by title. Empty
// for kUnchanged.
std::string ActionLine(const Action& action, Tense tense, std::string_view projectID = {});

// "Done: C created, U updated, K unchanged, G roles assigned, S stale, D
// disabled, E enabled again", led by "Plan:" instead for a dry run, and
// ending ", F failed" when `withFailed`.
std::string SummaryLine(const PlanCounts& counts, bool dryRun, bool withFailed = false);

}  // namespace projects_sync
