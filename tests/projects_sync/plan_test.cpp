// The plan of a run from what it read: create, update with its changes or
// unchanged per unit, the grants, the stale projects and the disable guard;
// and the lines a dry run prints for it.
#include "projects_sync/plan.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace projects_sync {
namespace {

using nlohmann::json;

const std::string kDomain = "dom-1";

records::Unit CleanUnit(std::int64_t pers, std::optional<std::int64_t> parent, std::string brief,
                        std::string name) {
  records::Unit unit;
  unit.Id = pers;
  unit.PersNumber = pers;
  unit.ParentId = parent;
  unit.BriefName = std::move(brief);
  unit.Name = std::move(name);
  return unit;
}

UnitMap Units(std::vector<records::Unit> list) {
  UnitMap map;
  for (auto& u : list) map.emplace(*u.PersNumber, std::move(u));
  return map;
}

// A listed project as Keystone answers one: the declared members and the
// extra ones. `id` is "p" and the PersNumber unless given.
projects::Project Listed(json pers, std::string name, std::string description, json parent,
                         json more = json::object()) {
  projects::Project p;
  p.ID = "p" + pers.dump();
  p.Name = std::move(name);
  p.Description = std::move(description);
  p.DomainID = kDomain;
  p.Enabled = true;
  p.IsDomain = false;
  p.ParentID = kDomain;
  p.Extra["PersNumber"] = pers;
  p.Extra["ParentPersNumber"] = parent;
  p.Extra["links"] = {{"self", "http://keystone/v3/projects/" + p.ID}};
  for (const auto& [k, v] : more.items()) p.Extra[k] = v;
  return p;
}

// The projects of unit 100 ("ГЦ", no parent) and unit 200 ("О1" under 100)
// as a run leaves them.
projects::Project InStep100() { return Listed(100, "ГЦ [100]", "Головной центр", nullptr); }
projects::Project InStep200() { return Listed(200, "О1 [200]", "Отдел один", 100); }

UnitMap TwoUnits() {
  return Units({CleanUnit(100, std::nullopt, "ГЦ", "Головной центр"), CleanUnit(200, 100, "О1", "Отдел один")});
}

// An action in one line, so that a plan reads as data.
std::string Show(const Action& a) {
  switch (a.kind) {
    case ActionKind::kCreate:
      return "create " + a.create.Name;
    case ActionKind::kUpdate: {
      std::string line = "update " + a.projectID + " to " + a.update.Name;
      for (const FieldChange& c : a.changes) {
        line += " | " + c.field + " " + (c.before ? c.before->dump() : "none") + " -> " + c.after.dump();
      }
      return line;
    }
    case ActionKind::kUnchanged:
      return "unchanged " + a.projectID;
    case ActionKind::kGrant:
      return "grant " + (a.projectID.empty() ? "new " + a.title : a.projectID);
    case ActionKind::kStale:
      return "stale " + a.projectID + " " + std::to_string(a.persNumber);
    case ActionKind::kDisable:
      return "disable " + a.projectID + " " + std::to_string(a.persNumber);
  }
  return "?";
}

Options With(bool changedOnly, bool dryRun = false, bool reportStale = false, bool disableStale = false,
             std::size_t maxDisable = 10) {
  Options o;
  o.changedOnly = changedOnly;
  o.dryRun = dryRun;
  o.reportStale = reportStale;
  o.disableStale = disableStale;
  o.maxDisable = maxDisable;
  return o;
}

const Options kPlainRun = With(false);
const Options kChangedOnly = With(true);

Grants Held(std::vector<std::string> ids, bool complete = true) {
  return Grants{.projectIDs = {ids.begin(), ids.end()}, .complete = complete};
}

struct PlanCase {
  const char* name;
  UnitMap units;
  std::vector<projects::Project> listed;
  Grants grants;
  Options options;
  std::vector<std::string> actions;  // Show of each, in order
  std::string counts;                // SummaryLine of the counts, "Done" form
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class PlanTest : public testing::TestWithParam<PlanCase> {};

TEST_P(PlanTest, ActionsInOrderAndCounts) {
  const PlanCase& c = GetParam();
  auto [plan, err] = Plan(c.units, projectsToMap(c.listed), c.grants, kDomain, c.options);
  ASSERT_FALSE(err) << err.Message();
  std::vector<std::string> shown;
  for (const Action& a : plan.actions) shown.push_back(Show(a));
  EXPECT_THAT(shown, testing::ElementsAreArray(c.actions));
  EXPECT_EQ(SummaryLine(plan.counts, false), c.counts);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, PlanTest,
    testing::Values(
        PlanCase{"EmptyDomainCreatesAndGrantsTheNewProjects", TwoUnits(), {}, Held({}), kChangedOnly,
                 {"create ГЦ [100]", "grant new ГЦ", "create О1 [200]", "grant new О1"},
                 "Done: 2 created, 0 updated, 0 unchanged, 2 roles assigned, 0 stale, 0 disabled"},
        PlanCase{"InStepWritesNothing", TwoUnits(), {InStep200(), InStep100()}, Held({"p100", "p200"}),
                 kChangedOnly, {"unchanged p100", "unchanged p200"},
                 "Done: 0 created, 0 updated, 2 unchanged, 0 roles assigned, 0 stale, 0 disabled"},
        // Without an option every project is written again and every grant
        // made, as the plain run always did.
        PlanCase{"PlainRunRewritesWhatIsInStep", TwoUnits(), {InStep100(), InStep200()}, Held({"p100", "p200"}),
                 kPlainRun, {"update p100 to ГЦ [100]", "grant p100", "update p200 to О1 [200]", "grant p200"},
                 "Done: 0 created, 2 updated, 0 unchanged, 2 roles assigned, 0 stale, 0 disabled"},
        PlanCase{"DryRunPlansOnlyTheChanges", TwoUnits(), {InStep100()}, Held({"p100"}), With(false, true),
                 {"unchanged p100", "create О1 [200]", "grant new О1"},
                 "Done: 1 created, 0 updated, 1 unchanged, 1 roles assigned, 0 stale, 0 disabled"},
        PlanCase{"EachDifferingFieldNamedDeclaredOnesFirst", TwoUnits(),
                 {InStep100(), Listed(200, "ОТД [200]", "Старое имя", 1000)}, Held({"p100", "p200"}), kChangedOnly,
                 {"unchanged p100",
                  "update p200 to О1 [200] | name \"ОТД [200]\" -> \"О1 [200]\" | description \"Старое имя\" -> "
                  "\"Отдел один\" | ParentPersNumber 1000 -> 100"},
                 "Done: 0 created, 1 updated, 1 unchanged, 0 roles assigned, 0 stale, 0 disabled"},
        // Keystone gives back what it stored; a double that holds a whole
        // number is the same value.
        PlanCase{"WholeDoublesAreTheSameNumbers", TwoUnits(),
                 {InStep100(), Listed(200.0, "О1 [200]", "Отдел один", 100.0)}, Held({"p100", "p200.0"}),
                 kChangedOnly, {"unchanged p100", "unchanged p200.0"},
                 "Done: 0 created, 0 updated, 2 unchanged, 0 roles assigned, 0 stale, 0 disabled"},
        PlanCase{"FractionalPersNumberMatchesItsUnit", Units({CleanUnit(100, std::nullopt, "ГЦ", "Головной центр")}),
                 {Listed(100.7, "ГЦ [100]", "Головной центр", nullptr)}, Held({}), kChangedOnly,
                 {"unchanged p100.7", "grant p100.7"},
                 "Done: 0 created, 0 updated, 1 unchanged, 1 roles assigned, 0 stale, 0 disabled"},
        // Members the update does not send (PersNumber, links, someone
        // else's) are left alone and are no change.
        PlanCase{"MembersTheUpdateDoesNotSendAreNoChange", TwoUnits(),
                 {InStep100(), Listed(200, "О1 [200]", "Отдел один", 100, {{"Owner", "billing"}, {"tags", {"x"}}})},
                 Held({"p100", "p200"}), kChangedOnly, {"unchanged p100", "unchanged p200"},
                 "Done: 0 created, 0 updated, 2 unchanged, 0 roles assigned, 0 stale, 0 disabled"},
        // A project made by hand lacks ParentPersNumber: null must be sent.
        PlanCase{"MissingExtraMemberIsAChange", Units({CleanUnit(100, std::nullopt, "ГЦ", "Головной центр")}),
                 {[] {
                   auto p = InStep100();
                   p.Extra.erase("ParentPersNumber");
                   return p;
                 }()},
                 Held({"p100"}), kChangedOnly, {"update p100 to ГЦ [100] | ParentPersNumber none -> null"},
                 "Done: 0 created, 1 updated, 0 unchanged, 0 roles assigned, 0 stale, 0 disabled"},
        PlanCase{"ParentZeroIsNotNull", Units({CleanUnit(100, 0, "ГЦ", "Головной центр")}), {InStep100()},
                 Held({"p100"}), kChangedOnly, {"update p100 to ГЦ [100] | ParentPersNumber null -> 0"},
                 "Done: 0 created, 1 updated, 0 unchanged, 0 roles assigned, 0 stale, 0 disabled"},
        PlanCase{"AnotherDomainIsAChange", Units({CleanUnit(100, std::nullopt, "ГЦ", "Головной центр")}),
                 {[] {
                   auto p = InStep100();
                   p.DomainID = "other";
                   return p;
                 }()},
                 Held({"p100"}), kChangedOnly, {"update p100 to ГЦ [100] | domain_id \"other\" -> \"dom-1\""},
                 "Done: 0 created, 1 updated, 0 unchanged, 0 roles assigned, 0 stale, 0 disabled"},
        // Grants: one held on another project, or inherited, is no grant here.
        PlanCase{"MissingGrantIsMadeOnAnUnchangedProject", TwoUnits(), {InStep100(), InStep200()}, Held({"p100", "x"}),
                 kChangedOnly, {"unchanged p100", "unchanged p200", "grant p200"},
                 "Done: 0 created, 0 updated, 2 unchanged, 1 roles assigned, 0 stale, 0 disabled"},
        PlanCase{"CutShortGrantListingMakesEveryGrant", TwoUnits(), {InStep100(), InStep200()},
                 Held({"p100", "p200"}, false), kChangedOnly,
                 {"unchanged p100", "grant p100", "unchanged p200", "grant p200"},
                 "Done: 0 created, 0 updated, 2 unchanged, 2 roles assigned, 0 stale, 0 disabled"},
        // Stale projects: counted always, listed on request, after the units
        // and in ascending PersNumber.
        PlanCase{"StaleCountedButNotListedUnasked", TwoUnits(),
                 {InStep100(), InStep200(), Listed(500, "СТ [500]", "", nullptr)}, Held({"p100", "p200"}),
                 kChangedOnly, {"unchanged p100", "unchanged p200"},
                 "Done: 0 created, 0 updated, 2 unchanged, 0 roles assigned, 1 stale, 0 disabled"},
        PlanCase{"StaleReportedAfterTheUnits", Units({CleanUnit(200, 100, "О1", "Отдел один")}),
                 {Listed(500, "СТ [500]", "", nullptr), InStep200(), Listed(-3, "Н [-3]", "", nullptr)}, Held({}),
                 With(true, false, true), {"unchanged p200", "grant p200", "stale p-3 -3", "stale p500 500"},
                 "Done: 0 created, 0 updated, 1 unchanged, 1 roles assigned, 2 stale, 0 disabled"},
        PlanCase{"ReportOfAnEmptyUnitListNamesEveryProject", Units({}), {InStep100(), InStep200()}, Held({}),
                 With(false, false, true), {"stale p100 100", "stale p200 200"},
                 "Done: 0 created, 0 updated, 0 unchanged, 0 roles assigned, 2 stale, 0 disabled"},
        PlanCase{"DisableUpToTheLimit", Units({CleanUnit(200, 100, "О1", "Отдел один")}),
                 {Listed(500, "СТ [500]", "", nullptr), InStep200(), Listed(600, "СТ [600]", "", nullptr)},
                 Held({"p200"}), With(false, false, true, true, 2),
                 {"update p200 to О1 [200]", "grant p200", "disable p500 500", "disable p600 600"},
                 "Done: 0 created, 1 updated, 0 unchanged, 1 roles assigned, 2 stale, 2 disabled"},
        PlanCase{"DryRunShowsTheDisabling", Units({CleanUnit(200, 100, "О1", "Отдел один")}),
                 {Listed(500, "СТ [500]", "", nullptr), InStep200()}, Held({"p200"}), With(false, true, false, true),
                 {"unchanged p200", "disable p500 500"},
                 "Done: 0 created, 0 updated, 1 unchanged, 0 roles assigned, 1 stale, 1 disabled"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlanTest, DisablingSendsOnlyEnabledFalse) {
  auto [plan, err] = Plan(Units({CleanUnit(200, 100, "О1", "Отдел один")}),
                          projectsToMap({InStep200(), Listed(500, "СТ [500]", "", nullptr)}), Held({}), kDomain,
                          With(false, false, false, true));
  ASSERT_FALSE(err) << err.Message();
  ASSERT_FALSE(plan.actions.empty());
  const Action& disable = plan.actions.back();
  ASSERT_EQ(disable.kind, ActionKind::kDisable);
  auto [body, body_err] = disable.update.ToProjectUpdateMap();
  ASSERT_FALSE(body_err) << body_err.Message();
  EXPECT_EQ(body, json({{"project", {{"enabled", false}}}}));
}

// Should the name turn out to be taken by the unit's own (disabled) project,
// the create's update body leaves it disabled.
TEST(PlanTest, CreateCarriesAnUpdateThatLeavesEnabledAlone) {
  auto [plan, err] = Plan(Units({CleanUnit(200, 100, "О1", "Отдел один")}), {}, Held({}), kDomain, kChangedOnly);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(plan.actions.size(), 2u);
  ASSERT_EQ(plan.actions[0].kind, ActionKind::kCreate);
  auto [body, body_err] = plan.actions[0].update.ToProjectUpdateMap();
  ASSERT_FALSE(body_err) << body_err.Message();
  EXPECT_EQ(body, json({{"project",
                         {{"description", "Отдел один"}, {"domain_id", kDomain}, {"is_domain", false},
                          {"name", "О1 [200]"}, {"ParentPersNumber", 100}}}}));
}

// The guard refuses the whole run, before any write, and says how many.
struct GuardCase {
  const char* name;
  UnitMap units;
  std::size_t stale;
  Options options;
  std::string error;  // "" when the plan goes ahead
};

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

class PlanGuardTest : public testing::TestWithParam<GuardCase> {};

TEST_P(PlanGuardTest, RefusesOrGoesAhead) {
  const GuardCase& c = GetParam();
  std::vector<projects::Project> listed;
  for (std::size_t i = 0; i < c.stale; ++i) {
    listed.push_back(Listed(1000 + static_cast<int>(i), "СТ [" + std::to_string(1000 + i) + "]", "", nullptr));
  }
  auto [plan, err] = Plan(c.units, projectsToMap(listed), Held({}), kDomain, c.options);
  if (c.error.empty()) {
    EXPECT_FALSE(err) << err.Message();
  } else {
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.error);
    EXPECT_TRUE(plan.actions.empty());
  }
}

const std::string kEmptyList =
    " projects: the unit list is empty, and an empty answer of the directory must not disable the domain";

INSTANTIATE_TEST_SUITE_P(
    Guards, PlanGuardTest,
    testing::Values(
        GuardCase{"EmptyUnitList", Units({}), 3, With(false, false, false, true), "refusing to disable 3" + kEmptyList},
        GuardCase{"EmptyUnitListInADryRun", Units({}), 3, With(false, true, false, true),
                  "refusing to disable 3" + kEmptyList},
        GuardCase{"EmptyUnitListAndDomain", Units({}), 0, With(false, false, false, true),
                  "refusing to disable 0" + kEmptyList},
        GuardCase{"OneOverTheLimit", TwoUnits(), 3, With(true, false, false, true, 2),
                  "refusing to disable 3 projects whose PersNumber has no unit: more than --max-disable 2"},
        GuardCase{"LimitZero", TwoUnits(), 1, With(true, false, false, true, 0),
                  "refusing to disable 1 projects whose PersNumber has no unit: more than --max-disable 0"},
        GuardCase{"DefaultLimitIsTen", TwoUnits(), 11, With(true, false, false, true),
                  "refusing to disable 11 projects whose PersNumber has no unit: more than --max-disable 10"},
        GuardCase{"AtTheLimit", TwoUnits(), 10, With(true, false, false, true), ""},
        // Only disabling is guarded: a report of many is harmless.
        GuardCase{"ReportOnlyIsNotGuarded", Units({}), 50, With(false, false, true, false), ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct LineCase {
  const char* name;
  Action action;
  std::string line;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

Action Make(ActionKind kind, std::int64_t pers, std::string title, std::string id = {},
            std::vector<FieldChange> changes = {}) {
  Action a;
  a.kind = kind;
  a.persNumber = pers;
  a.title = std::move(title);
  a.projectID = std::move(id);
  a.changes = std::move(changes);
  return a;
}

class DryRunLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(DryRunLineTest, SaysWhatWouldHappen) { EXPECT_EQ(DryRunLine(GetParam().action), GetParam().line); }

INSTANTIATE_TEST_SUITE_P(
    Actions, DryRunLineTest,
    testing::Values(
        LineCase{"Create", Make(ActionKind::kCreate, 100, "ГЦ"), "Project \"ГЦ\" would be created"},
        LineCase{"Update",
                 Make(ActionKind::kUpdate, 200, "О1", "p2",
                      {{"description", json("a"), json("b")}, {"ParentPersNumber", json(1000), json(1100)}}),
                 "Project \"О1\" would be updated: description \"a\" -> \"b\", ParentPersNumber 1000 -> 1100"},
        // Extra numbers arrive as doubles; whole ones show as the integer sent.
        LineCase{"UpdateOfNumbersReadAsDoubles",
                 Make(ActionKind::kUpdate, 200, "О1", "p2",
                      {{"ParentPersNumber", json(1000.0), json(-3.0)}, {"Weight", json(12.5), json(0.0)}}),
                 "Project \"О1\" would be updated: ParentPersNumber 1000 -> -3, Weight 12.5 -> 0"},
        LineCase{"UpdateOfAMissingMember",
                 Make(ActionKind::kUpdate, 200, "О1", "p2", {{"ParentPersNumber", std::nullopt, json(nullptr)}}),
                 "Project \"О1\" would be updated: ParentPersNumber none -> null"},
        LineCase{"Unchanged", Make(ActionKind::kUnchanged, 200, "О1", "p2"), ""},
        LineCase{"GrantOnAListedProject", Make(ActionKind::kGrant, 200, "О1", "p2"),
                 "Admin role on project p2 would be assigned to cloud_admin"},
        LineCase{"GrantOnANewProject", Make(ActionKind::kGrant, 100, "ГЦ"),
                 "Admin role on the new project \"ГЦ\" would be assigned to cloud_admin"},
        LineCase{"Stale", Make(ActionKind::kStale, 500, "СТ [500]", "p5"),
                 "Project \"СТ [500]\" has no unit (PersNumber 500)"},
        LineCase{"Disable", Make(ActionKind::kDisable, 500, "СТ [500]", "p5"),
                 "Project \"СТ [500]\" would be disabled (PersNumber 500 has no unit)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SummaryLineTest, DoneOrPlan) {
  const PlanCounts n{.created = 1, .updated = 2, .unchanged = 3, .rolesAssigned = 4, .stale = 5, .disabled = 6};
  EXPECT_EQ(SummaryLine(n, false), "Done: 1 created, 2 updated, 3 unchanged, 4 roles assigned, 5 stale, 6 disabled");
  EXPECT_EQ(SummaryLine(n, true), "Plan: 1 created, 2 updated, 3 unchanged, 4 roles assigned, 5 stale, 6 disabled");
}

}  // namespace
}  // namespace projects_sync
