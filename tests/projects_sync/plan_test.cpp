// The plan of a run from what it read: create, update with its changes or
// unchanged per unit, the grants, the stale projects and the disable guard,
// the domain's disabled projects, the tool's mark and names that differ only
// in letter case; and the lines of each action.
#include "projects_sync/plan.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/unicode.h"

namespace projects_sync {
namespace plan_test {
namespace {

using nlohmann::json;

// One domain for both sides of a comparison: Listed puts it into a project and With into the
// options, so domain_id shows up as a change only where a case replaces it on one side. With reads
// it while kPlainRun and kChangedOnly are initialized, so it has to stay defined above them.
const std::string kDomain = "dom-1";

// The last two arguments are the unit's short and full names; the project name is composed from
// the short one and the number, and the full one becomes the description. CleanUnit(100,
// std::nullopt, "ГЦ", "Головной центр") yields the project name "ГЦ [100]". A parent of
// std::nullopt and a parent of 0 are different inputs: the first is sent as null, the second as 0.
WantedProject CleanUnit(std::int64_t pers, std::optional<std::int64_t> parent, std::string brief,
                        std::string name) {
  // brief is read twice, for briefName and again for the composed name, so it is copied; name has
  // a single use and can be moved.
  return WantedProject{.persNumber = pers,
                       .briefName = brief,
                       .name = brief + " [" + std::to_string(pers) + "]",
                       .description = std::move(name),
                       .parentPersNumber = parent};
}

using Wanted = std::vector<WantedProject>;

// Gives a braced list the type Wanted at the call and hands it back unchanged; Units({}) is the
// empty unit list that the guard cases need.
Wanted Units(Wanted list) { return list; }

// A listed project as Keystone answers one: the declared members and the
// extra ones. `id` is "p" and the PersNumber unless given.
ListedProject Listed(json pers, std::string name, std::string description, json parent,
                     json more = json::object()) {
  // Arguments left at their defaults describe an enabled, ordinary project directly under the
  // domain, without tags, so a case states only what is special about it.
  ListedProject p;
  // The id comes from the JSON text of the number, so its form shows: 100 gives "p100", 200.0
  // gives "p200.0" and -3 gives "p-3". Expected actions and the ids passed to Held must spell it
  // the same way. Two projects with one PersNumber get the same id unless WithID replaces it.
  p.id = "p" + pers.dump();
  p.name = std::move(name);
  p.description = std::move(description);
  p.domainID = kDomain;
  // Being enabled matters twice: only an enabled project without a unit counts as stale, and only
  // an enabled one without a readable PersNumber stops the plan.
  p.enabled = true;
  p.isDomain = false;
  p.parentID = kDomain;
  p.extra.Set("PersNumber", pers);
  // A nullptr parent is stored as a JSON null, which is a member that is present. To get a project
  // that lacks the member, a case has to call Erase afterwards.
  p.extra.Set("ParentPersNumber", parent);
  p.extra.Set("tags", json::array());
  // Runs after the defaults so that a member given in more replaces one of them, as the cases with
  // their own tags rely on.
  for (const auto& [k, v] : more.items()) p.extra.Set(k, v);
  return p;
}

// The same project disabled, with these tags.
ListedProject Disabled(ListedProject p, json tags = json::array()) {
  // The tags replace whatever the project had. With the default empty list the project was
  // disabled by someone else and stays disabled; with kDisabledTag among the tags it counts as
  // disabled by the tool, and Plan enables it again when its unit is back.
  p.enabled = false;
  p.extra.Set("tags", std::move(tags));
  return p;
}

// Needed where several listed projects share a PersNumber, since the id is then the only thing in
// an action that tells which of them was chosen.
ListedProject WithID(ListedProject p, std::string id) {
  p.id = std::move(id);
  return p;
}

// The projects of unit 100 ("ГЦ", no parent) and unit 200 ("О1" under 100)
// as a run leaves them.
ListedProject InStep100() { return Listed(100, "ГЦ [100]", "Головной центр", nullptr); }
// Agrees with CleanUnit(200, 100, "О1", "Отдел один") in each member an update sends, so under
// kChangedOnly it gives "unchanged". Changing a text here or in TwoUnits without the other turns
// many expected lines into updates.
ListedProject InStep200() { return Listed(200, "О1 [200]", "Отдел один", 100); }

// The parent comes before its child, and the actions follow this order and not that of the
// listing: InStepWritesNothing lists 200 first and still expects p100 first.
Wanted TwoUnits() {
  return Units({CleanUnit(100, std::nullopt, "ГЦ", "Головной центр"), CleanUnit(200, 100, "О1", "Отдел один")});
}

// An action in one line, so that a plan reads as data.
std::string Show(const Action& a) {
  // Each line carries just enough to tell which project was picked and why. The switch has no
  // default, so a compiler that warns about unhandled enumerators can point here when a kind is
  // added.
  switch (a.kind) {
    case ActionKind::kCreate:
      return "create " + a.body.name;
    case ActionKind::kUpdate: {
      std::string line = "update " + a.projectID + " to " + a.body.name;
      // A project that is in step but rewritten by a plain run has no changes, so its line ends
      // after the name: "update p100 to ГЦ [100]".
      for (const FieldChange& c : a.changes) {
        // A member the project lacks reads "none" and one that holds a JSON null reads "null". The
        // two have to stay apart, since "none -> null" is a real change. Values are shown as raw
        // JSON, so strings keep their quotes.
        line += " | " + c.field + " " + (c.before ? c.before->dump() : "none") + " -> " + c.after.dump();
      }
      return line;
    }
    case ActionKind::kUnchanged:
      return "unchanged " + a.projectID;
    case ActionKind::kGrant:
      // An empty projectID means the project is still to be created and has no id yet, so the
      // grant is told by the title, which is the short name: "grant new ГЦ", not "grant new ГЦ
      // [100]".
      return "grant " + (a.projectID.empty() ? "new " + a.title : a.projectID);
    case ActionKind::kStale:
      // The id and the number are both shown, which also lets a case check the order by
      // PersNumber: "stale p-3 -3" comes before "stale p500 500".
      return "stale " + a.projectID + " " + std::to_string(a.persNumber);
    case ActionKind::kDisable:
      return "disable " + a.projectID + " " + std::to_string(a.persNumber);
    case ActionKind::kEnable:
      return "enable " + a.projectID + " " + std::to_string(a.persNumber);
  }
  // Reached only by a value outside the enumerators; it matches no expected line, so the
  // comparison fails instead of the function ending without a result.
  return "?";
}

// A dry run plans as --changed-only does.
PlanOptions With(bool changedOnly, bool dryRun = false, bool reportStale = false, bool disableStale = false,
                 std::size_t maxDisable = 10) {
  // A dry run has no option of its own in the plan: With(false, true) builds the same options as
  // With(true). maxDisable is passed on each call, so the cases that give no limit rest on the 10
  // in this signature.
  return PlanOptions{.domainID = kDomain,
                     .changedOnly = changedOnly || dryRun,
                     .reportStale = reportStale,
                     .disableStale = disableStale,
                     .maxDisable = maxDisable};
}

// With no option set, a unit's project gets an update and a grant even when it is in step and the
// role is already held. It copies kDomain during initialization, which works because objects at
// namespace scope in one file are initialized in the order of their definitions.
const PlanOptions kPlainRun = With(false);
// Writes only what differs: a project in step gives "unchanged", and a grant is planned only where
// the role is not known to be held.
const PlanOptions kChangedOnly = With(true);

// complete = false stands for a listing of grants that was cut short. An id missing from it proves
// nothing then, and Plan makes every grant again, even for the ids that are in it.
Grants Held(std::vector<std::string> ids, bool complete = true) {
  return Grants{.projectIDs = {ids.begin(), ids.end()}, .complete = complete};
}

// The input of one run and all that is expected of it. The actions and the counts are separate
// expectations because they can differ: a stale project is counted even when no action is planned
// for it.
struct PlanCase {
  const char* name;
  Wanted units;
  std::vector<ListedProject> listed;
  Grants grants;
  PlanOptions options;
  std::vector<std::string> actions;  // Show of each, in order
  std::string counts;                // SummaryLine of the counts, "Done" form
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// PlanCase. Without it a failure would print the bytes of the struct instead of the name of the
// case.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

// One test body serves two instantiations, Runs and DisabledProjects. The plain TEST cases that
// carry the same suite name do not use this fixture and have no parameter.
class PlanTest : public testing::TestWithParam<PlanCase> {};

// A listed project keeps the members the plan reads, each present or not (a
// null given is present), and no other.
TEST(ListedExtra, KeepsOnlyTheMembersThePlanReads) {
  // The constructor already filters: links is dropped here, while the null ParentPersNumber is
  // kept.
  ListedExtra extra{{"PersNumber", 7}, {"links", {{"self", "x"}}}, {"ParentPersNumber", nullptr}};
  // An assertion and not an expectation, because the next line dereferences the pointer; the same
  // holds before the other dereferences below.
  ASSERT_NE(extra.Find("PersNumber"), nullptr);
  EXPECT_EQ(*extra.Find("PersNumber"), 7);
  ASSERT_NE(extra.Find("ParentPersNumber"), nullptr);
  // Find answers a member holding null with a pointer to that null and an absent one with nullptr.
  // The plan needs the difference to see that a project lacks ParentPersNumber and has to be sent
  // one.
  EXPECT_TRUE(extra.Find("ParentPersNumber")->is_null());
  EXPECT_EQ(extra.Find("tags"), nullptr);
  EXPECT_EQ(extra.Find("links"), nullptr);
  EXPECT_EQ(extra.Find("persnumber"), nullptr);  // names as the listing gives them
  // Set also adds a member the constructor was not given, and Erase makes Find return nullptr
  // again, which the helpers and cases below use to shape a project.
  extra.Set("tags", json::array({"t"}));
  extra.Erase("PersNumber");
  EXPECT_EQ(extra.Find("PersNumber"), nullptr);
  ASSERT_NE(extra.Find("tags"), nullptr);
  EXPECT_EQ(*extra.Find("tags"), json::array({"t"}));
}

// Runs Plan on one case and compares its result as text. Plan is given everything as values and
// returns a list, so no server is involved.
TEST_P(PlanTest, ActionsInOrderAndCounts) {
  const PlanCase& c = GetParam();
  auto [plan, err] = Plan(c.units, c.listed, c.grants, c.options);
  // Stops here on an error, since a refused plan has no actions and the comparisons below would
  // only hide the message.
  ASSERT_FALSE(err) << err.Message();
  std::vector<std::string> shown;
  for (const Action& a : plan.actions) shown.push_back(Show(a));
  // Compares length and order as well as content, so an extra action or a grant placed before its
  // project's update fails the case.
  EXPECT_THAT(shown, testing::ElementsAreArray(c.actions));
  // The second argument chooses the heading: false gives "Done", the form in which the cases write
  // their counts.
  EXPECT_EQ(SummaryLine(plan.counts, false), c.counts);
}

// The order within a plan is fixed: for each unit its create, update or unchanged, then its grant
// if one is due, and after all the units the stale or disabled projects. The last argument turns
// each case name into part of the test's name, so names have to be unique and hold only letters
// and digits, or GoogleTest rejects the instantiation.
INSTANTIATE_TEST_SUITE_P(
    Runs, PlanTest,
    testing::Values(
        PlanCase{"EmptyDomainCreatesAndGrantsTheNewProjects", TwoUnits(), {}, Held({}), kChangedOnly,
                 {"create ГЦ [100]", "grant new ГЦ", "create О1 [200]", "grant new О1"},
                 "Done: 2 created, 0 updated, 0 unchanged, 2 roles assigned, 0 stale, 0 disabled, 0 enabled again"},
        PlanCase{"InStepWritesNothing", TwoUnits(), {InStep200(), InStep100()}, Held({"p100", "p200"}),
                 kChangedOnly, {"unchanged p100", "unchanged p200"},
                 "Done: 0 created, 0 updated, 2 unchanged, 0 roles assigned, 0 stale, 0 disabled, 0 enabled again"},
        // Without an option every project is written again and every grant
        // made, as the plain run always did.
        PlanCase{"PlainRunRewritesWhatIsInStep", TwoUnits(), {InStep100(), InStep200()}, Held({"p100", "p200"}),
                 kPlainRun, {"update p100 to ГЦ [100]", "grant p100", "update p200 to О1 [200]", "grant p200"},
                 "Done: 0 created, 2 updated, 0 unchanged, 2 roles assigned, 0 stale, 0 disabled, 0 enabled again"},
        PlanCase{"DryRunPlansOnlyTheChanges", TwoUnits(), {InStep100()}, Held({"p100"}), With(false, true),
                 {"unchanged p100", "create О1 [200]", "grant new О1"},
                 "Done: 1 created, 0 updated, 1 unchanged, 1 roles assigned, 0 stale, 0 disabled, 0 enabled again"},
        PlanCase{"EachDifferingFieldNamedDeclaredOnesFirst", TwoUnits(),
                 {InStep100(), Listed(200, "ОТД [200]", "Старое имя", 1000)}, Held({"p100", "p200"}), kChangedOnly,
                 {"unchanged p100",
                  "update p200 to О1 [200] | name \"ОТД [200]\" -> \"О1 [200]\" | description \"Старое имя\" -> "
                  "\"Отдел один\" | ParentPersNumber 1000 -> 100"},
                 "Done: 0 created, 1 updated, 1 unchanged, 0 roles assigned, 0 stale, 0 disabled, 0 enabled again"},
        // Keystone gives back what it stored; a double that holds a whole
        // number is the same value.
        PlanCase{"WholeDoublesAreTheSameNumbers", TwoUnits(),
                 {InStep100(), Listed(200.0, "О1 [200]", "Отдел один", 100.0)}, Held({"p100", "p200.0"}),
                 kChangedOnly, {"unchanged p100", "unchanged p200.0"},
                 "Done: 0 created, 0 updated, 2 unchanged, 0 roles assigned, 0 stale, 0 disabled, 0 enabled again"},
        PlanCase{"FractionalPersNumberMatchesItsUnit", Units({CleanUnit(100, std::nullopt, "ГЦ", "Головной центр")}),
                 {Listed(100.7, "ГЦ [100]", "Головной центр", nullptr)}, Held({}), kChangedOnly,
                 {"unchanged p100.7", "grant p100.7"},
                 "Done: 0 created, 0 updated, 1 unchanged, 1 roles assigned, 0 stale, 0 disabled, 0 enabled again"},
        // Members the update does not send (PersNumber, links, someone
        // else's) are left alone and are no change.
        PlanCase{"MembersTheUpdateDoesNotSendAreNoChange", TwoUnits(),
                 {InStep100(), Listed(200, "О1 [200]", "Отдел один", 100, {{"Owner", "billing"}, {"tags", {"x"}}})},
                 Held({"p100", "p200"}), kChangedOnly, {"unchanged p100", "unchanged p200"},
                 "Done: 0 created, 0 updated, 2 unchanged, 0 roles assigned, 0 stale, 0 disabled, 0 enabled again"},
        // A project made by hand lacks ParentPersNumber: null must be sent.
        PlanCase{"MissingExtraMemberIsAChange", Units({CleanUnit(100, std::nullopt, "ГЦ", "Головной центр")}),
                 {[] {
                   // Starts from the project in step and alters one thing, so the one change in
                   // the expected line has only one possible cause.
                   auto p = InStep100();
                   // InStep100 holds ParentPersNumber as null, which equals what a unit without a
                   // parent sends. Erasing the member is what turns "unchanged" into the change
                   // "none -> null".
                   p.extra.Erase("ParentPersNumber");
                   return p;
                 }()},
                 Held({"p100"}), kChangedOnly, {"update p100 to ГЦ [100] | ParentPersNumber none -> null"},
                 "Done: 0 created, 1 updated, 0 unchanged, 0 roles assigned, 0 stale, 0 disabled, 0 enabled again"},
        PlanCase{"ParentZeroIsNotNull", Units({CleanUnit(100, 0, "ГЦ", "Головной центр")}), {InStep100()},
                 Held({"p100"}), kChangedOnly, {"update p100 to ГЦ [100] | ParentPersNumber null -> 0"},
                 "Done: 0 created, 1 updated, 0 unchanged, 0 roles assigned, 0 stale, 0 disabled, 0 enabled again"},
        PlanCase{"AnotherDomainIsAChange", Units({CleanUnit(100, std::nullopt, "ГЦ", "Головной центр")}),
                 {[] {
                   auto p = InStep100();
                   // Only domainID is replaced, parentID still being kDomain, and the one change
                   // reported is domain_id: a different parentID is not what the case is about.
                   p.domainID = "other";
                   return p;
                 }()},
                 Held({"p100"}), kChangedOnly, {"update p100 to ГЦ [100] | domain_id \"other\" -> \"dom-1\""},
                 "Done: 0 created, 1 updated, 0 unchanged, 0 roles assigned, 0 stale, 0 disabled, 0 enabled again"},
        // Grants: one held on another project, or inherited, is no grant here.
        PlanCase{"MissingGrantIsMadeOnAnUnchangedProject", TwoUnits(), {InStep100(), InStep200()}, Held({"p100", "x"}),
                 kChangedOnly, {"unchanged p100", "unchanged p200", "grant p200"},
                 "Done: 0 created, 0 updated, 2 unchanged, 1 roles assigned, 0 stale, 0 disabled, 0 enabled again"},
        PlanCase{"CutShortGrantListingMakesEveryGrant", TwoUnits(), {InStep100(), InStep200()},
                 Held({"p100", "p200"}, false), kChangedOnly,
                 {"unchanged p100", "grant p100", "unchanged p200", "grant p200"},
                 "Done: 0 created, 0 updated, 2 unchanged, 2 roles assigned, 0 stale, 0 disabled, 0 enabled again"},
        // Stale projects: counted always, listed on request, after the units
        // and in ascending PersNumber.
        PlanCase{"StaleCountedButNotListedUnasked", TwoUnits(),
                 {InStep100(), InStep200(), Listed(500, "СТ [500]", "", nullptr)}, Held({"p100", "p200"}),
                 kChangedOnly, {"unchanged p100", "unchanged p200"},
                 "Done: 0 created, 0 updated, 2 unchanged, 0 roles assigned, 1 stale, 0 disabled, 0 enabled again"},
        PlanCase{"StaleReportedAfterTheUnits", Units({CleanUnit(200, 100, "О1", "Отдел один")}),
                 {Listed(500, "СТ [500]", "", nullptr), InStep200(), Listed(-3, "Н [-3]", "", nullptr)}, Held({}),
                 With(true, false, true), {"unchanged p200", "grant p200", "stale p-3 -3", "stale p500 500"},
                 "Done: 0 created, 0 updated, 1 unchanged, 1 roles assigned, 2 stale, 0 disabled, 0 enabled again"},
        PlanCase{"ReportOfAnEmptyUnitListNamesEveryProject", Units({}), {InStep100(), InStep200()}, Held({}),
                 With(false, false, true), {"stale p100 100", "stale p200 200"},
                 "Done: 0 created, 0 updated, 0 unchanged, 0 roles assigned, 2 stale, 0 disabled, 0 enabled again"},
        PlanCase{"DisableUpToTheLimit", Units({CleanUnit(200, 100, "О1", "Отдел один")}),
                 {Listed(500, "СТ [500]", "", nullptr), InStep200(), Listed(600, "СТ [600]", "", nullptr)},
                 Held({"p200"}), With(false, false, true, true, 2),
                 {"update p200 to О1 [200]", "grant p200", "disable p500 500", "disable p600 600"},
                 "Done: 0 created, 1 updated, 0 unchanged, 1 roles assigned, 2 stale, 2 disabled, 0 enabled again"},
        PlanCase{"DryRunShowsTheDisabling", Units({CleanUnit(200, 100, "О1", "Отдел один")}),
                 {Listed(500, "СТ [500]", "", nullptr), InStep200()}, Held({"p200"}), With(false, true, false, true),
                 {"unchanged p200", "disable p500 500"},
                 "Done: 0 created, 0 updated, 1 unchanged, 0 roles assigned, 1 stale, 1 disabled, 0 enabled again"}),
    [](const auto& info) { return std::string(info.param.name); });

// A body as the request would send it: only what is set.
json Members(const ProjectBody& b) {
  // Starts as an empty object, because a default json value is null and would not equal {} for a
  // body that sets nothing.
  json out = json::object();
  if (!b.name.empty()) out["name"] = b.name;
  if (!b.description.empty()) out["description"] = b.description;
  if (!b.domainID.empty()) out["domain_id"] = b.domainID;
  // Tests whether the optional is set, not its value. A disable sends enabled = false, which would
  // vanish from the body if the value were tested; an unset one leaves the project's state alone.
  if (b.enabled) out["enabled"] = *b.enabled;
  if (b.isDomain) out["is_domain"] = *b.isDomain;
  // Comes last so that an extra member with the name of a declared one replaces it, the same
  // precedence Differences is tested for below. Tags reach the body this way too.
  for (const auto& [k, v] : b.extra) out[k] = v;
  return out;
}

// Returns the first action of that kind and ignores later ones. The reference points into
// plan.actions, so the plan must outlive it; the callers keep theirs in a named variable.
const Action& Only(const SyncPlan& plan, ActionKind kind) {
  const auto it = std::ranges::find(plan.actions, kind, &Action::kind);
  // A reference cannot express "not found", and dereferencing end() would be undefined. GoogleTest
  // reports the exception as a failure of the running test.
  if (it == plan.actions.end()) throw std::runtime_error("no such action in the plan");
  return *it;
}

// The bodies sent, member by member: a create carries PersNumber, an update
// never does; no parent is null, a parent the cleaning skipped is 0; an
// empty description is left out.
struct BodyCase {
  const char* name;
  WantedProject unit;
  json create;
  json update;
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

// Plans each unit twice, once against an empty domain and once against its own project, to get
// both bodies from the same input.
class PlanBodyTest : public testing::TestWithParam<BodyCase> {};

TEST_P(PlanBodyTest, CreateAndUpdateBodies) {
  const BodyCase& c = GetParam();
  // With nothing listed, the unit can only lead to a create. The grant that is planned as well is
  // passed over by Only.
  auto [created, err] = Plan({c.unit}, {}, Held({}), kPlainRun);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Members(Only(created, ActionKind::kCreate).body), c.create);
  // The project shares only its PersNumber with the unit; name and description are "old". Getting
  // an update at all therefore shows that the match is by number and not by name.
  ListedProject own = Listed(c.unit.persNumber, "old", "old", nullptr);
  auto [updated, update_err] = Plan({c.unit}, {own}, Held({}), kPlainRun);
  ASSERT_FALSE(update_err) << update_err.Message();
  EXPECT_EQ(Members(Only(updated, ActionKind::kUpdate).body), c.update);
}

// In the expected JSON each element is a pair that begins with a string, and that is what makes
// nlohmann::json build an object from the braces; one element of another shape would turn the
// whole into an array. The third case shows the two kinds of nothing: the empty full name drops
// description, while parent 0 stays as a number and does not become null.
INSTANTIATE_TEST_SUITE_P(
    Units, PlanBodyTest,
    testing::Values(
        BodyCase{"WithParent", CleanUnit(1230, 1200, "ЛМОАД", "Лаборатория"),
                 {{"description", "Лаборатория"}, {"domain_id", kDomain}, {"enabled", true}, {"is_domain", false},
                  {"name", "ЛМОАД [1230]"}, {"PersNumber", 1230}, {"ParentPersNumber", 1200}},
                 {{"description", "Лаборатория"}, {"domain_id", kDomain}, {"enabled", true}, {"is_domain", false},
                  {"name", "ЛМОАД [1230]"}, {"ParentPersNumber", 1200}}},
        BodyCase{"RootHasNullParent", CleanUnit(1000, std::nullopt, "ФИЦ", "Центр"),
                 {{"description", "Центр"}, {"domain_id", kDomain}, {"enabled", true}, {"is_domain", false},
                  {"name", "ФИЦ [1000]"}, {"PersNumber", 1000}, {"ParentPersNumber", nullptr}},
                 {{"description", "Центр"}, {"domain_id", kDomain}, {"enabled", true}, {"is_domain", false},
                  {"name", "ФИЦ [1000]"}, {"ParentPersNumber", nullptr}}},
        BodyCase{"SkippedParentIsZeroEmptyNameLeftOut", CleanUnit(-7, 0, "X", ""),
                 {{"domain_id", kDomain}, {"enabled", true}, {"is_domain", false}, {"name", "X [-7]"},
                  {"PersNumber", -7}, {"ParentPersNumber", 0}},
                 {{"domain_id", kDomain}, {"enabled", true}, {"is_domain", false}, {"name", "X [-7]"},
                  {"ParentPersNumber", 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Disabling adds the tool's mark beside the project's own tags; enabling
// again takes only the mark away.
TEST(PlanTest, DisableMarksAndEnableUnmarks) {
  // Unit 200 is there because an empty unit list would be refused by the guard. Project 500 has no
  // unit and is the one to be disabled, well within the limit of 10, and its own tag "billing"
  // must survive.
  auto [plan, err] =
      Plan(Units({CleanUnit(200, 100, "О1", "Отдел один")}),
           {InStep200(), Listed(500, "СТ [500]", "", nullptr, {{"tags", {"billing"}}})}, Held({}),
           With(false, false, false, true));
  ASSERT_FALSE(err) << err.Message();
  // The body holds nothing but enabled and tags, so disabling does not touch the name, description
  // or parent. The tag list is sent in full, the project's own tag first and the mark after it.
  EXPECT_EQ(Members(Only(plan, ActionKind::kDisable).body),
            json({{"enabled", false}, {"tags", {"billing", kDisabledTag}}}));

  // The way back: the project is disabled and carries the mark, and its unit is in the list again.
  // Being in step otherwise, it would need no write but for the enabling.
  auto [back, back_err] = Plan(Units({CleanUnit(200, 100, "О1", "Отдел один")}),
                               {Disabled(InStep200(), {"billing", kDisabledTag})}, Held({"p200"}), kChangedOnly);
  ASSERT_FALSE(back_err) << back_err.Message();
  // Taking the mark away along with enabling matters for later runs: if someone then disables the
  // project by hand, a mark left behind would make the tool enable it again.
  EXPECT_EQ(Members(Only(back, ActionKind::kEnable).body), json({{"enabled", true}, {"tags", {"billing"}}}));
}

// Should the name turn out to be taken by the unit's own project (made since
// the listing), the create's update body leaves its enabled alone.
TEST(PlanTest, CreateCarriesAnUpdateThatLeavesEnabledAlone) {
  // The listing is empty, so Plan knows of no project for the unit and decides on a create;
  // AdoptBody then takes the fallback body from that same action.
  auto [plan, err] = Plan(Units({CleanUnit(200, 100, "О1", "Отдел один")}), {}, Held({}), kChangedOnly);
  ASSERT_FALSE(err) << err.Message();
  // Compared with the body of a create, enabled and PersNumber are absent. If the project found
  // under the name is disabled, adopting it brings it in step but leaves it disabled.
  EXPECT_EQ(Members(AdoptBody(Only(plan, ActionKind::kCreate))),
            json({{"description", "Отдел один"}, {"domain_id", kDomain}, {"is_domain", false}, {"name", "О1 [200]"},
                  {"ParentPersNumber", 100}}));
}

// The guard refuses the whole run, before any write, and says how many.
struct GuardCase {
  const char* name;
  Wanted units;
  // How many enabled projects without a unit the test puts into the domain.
  std::size_t stale;
  PlanOptions options;
  std::string error;  // "" when the plan goes ahead
};

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

class PlanGuardTest : public testing::TestWithParam<GuardCase> {};

TEST_P(PlanGuardTest, RefusesOrGoesAhead) {
  const GuardCase& c = GetParam();
  std::vector<ListedProject> listed;
  for (std::size_t i = 0; i < c.stale; ++i) {
    // Numbers start at 1000, clear of units 100 and 200 from TwoUnits, so each project built here
    // is stale. With c.stale = 3 they are 1000, 1001 and 1002.
    listed.push_back(Listed(1000 + static_cast<int>(i), "СТ [" + std::to_string(1000 + i) + "]", "", nullptr));
  }
  auto [plan, err] = Plan(c.units, listed, Held({}), c.options);
  if (c.error.empty()) {
    EXPECT_FALSE(err) << err.Message();
  } else {
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.error);
    // A refusal leaves no partial plan: even the updates and grants of units that have nothing to
    // do with the stale projects are withheld.
    EXPECT_TRUE(plan.actions.empty());
  }
}

// Follows directly after the count, hence the leading space. This refusal does not depend on the
// limit: it comes with 3 stale projects under a limit of 10, and even with 0.
const std::string kEmptyList =
    " projects: the unit list is empty, and an empty answer of the directory must not disable the domain";

// The limit itself is still allowed: 10 stale projects pass with a limit of 10, 11 are refused,
// and with a limit of 0 a single one is enough to refuse. A dry run is refused with the same
// message as a real one, so it shows beforehand that the run would not go ahead.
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

// One action with its wording in both tenses; empty texts mean that the action prints no line.
struct LineCase {
  const char* name;
  Action action;
  std::string would;  // the line of the plan
  std::string done;   // the line once done (a grant's on project "new-id")
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// Fills only what the lines are made of. body and projectName keep their defaults, so a test that
// needs them has to set them itself.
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

class ActionLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(ActionLineTest, SaysWhatWouldHappenAndWhatHappened) {
  const LineCase& c = GetParam();
  EXPECT_EQ(ActionLine(c.action, Tense::kWould), c.would);
  // The id is passed separately because a grant on a new project is planned before that project
  // exists: the plan can only name its title, while the finished line names the id it was given,
  // here "new-id".
  EXPECT_EQ(ActionLine(c.action, Tense::kDone, c.action.projectID.empty() ? "new-id" : c.action.projectID), c.done);
}

// Only the planned form of an update lists its changes; the finished one just says "updated".
// Whole doubles lose their fraction in these lines, so 1000.0 prints as 1000 while 12.5 stays
// 12.5, unlike the raw JSON text that Show prints. A stale line is the same in both tenses,
// because nothing is done to the project.
INSTANTIATE_TEST_SUITE_P(
    Actions, ActionLineTest,
    testing::Values(
        LineCase{"Create", Make(ActionKind::kCreate, 100, "ГЦ"), "Project \"ГЦ\" would be created",
                 "Project \"ГЦ\" created"},
        LineCase{"Update",
                 Make(ActionKind::kUpdate, 200, "О1", "p2",
                      {{"description", json("a"), json("b")}, {"ParentPersNumber", json(1000), json(1100)}}),
                 "Project \"О1\" would be updated: description \"a\" -> \"b\", ParentPersNumber 1000 -> 1100",
                 "Project \"О1\" updated"},
        // Extra numbers may arrive as doubles; whole ones show as the integer sent.
        LineCase{"UpdateOfNumbersReadAsDoubles",
                 Make(ActionKind::kUpdate, 200, "О1", "p2",
                      {{"ParentPersNumber", json(1000.0), json(-3.0)}, {"Weight", json(12.5), json(0.0)}}),
                 "Project \"О1\" would be updated: ParentPersNumber 1000 -> -3, Weight 12.5 -> 0",
                 "Project \"О1\" updated"},
        LineCase{"UpdateOfAMissingMember",
                 Make(ActionKind::kUpdate, 200, "О1", "p2", {{"ParentPersNumber", std::nullopt, json(nullptr)}}),
                 "Project \"О1\" would be updated: ParentPersNumber none -> null", "Project \"О1\" updated"},
        LineCase{"Unchanged", Make(ActionKind::kUnchanged, 200, "О1", "p2"), "", ""},
        LineCase{"GrantOnAListedProject", Make(ActionKind::kGrant, 200, "О1", "p2"),
                 "Admin role on project p2 would be assigned to cloud_admin",
                 "Admin role on project p2 assigned to cloud_admin"},
        LineCase{"GrantOnANewProject", Make(ActionKind::kGrant, 100, "ГЦ"),
                 "Admin role on the new project \"ГЦ\" would be assigned to cloud_admin",
                 "Admin role on project new-id assigned to cloud_admin"},
        LineCase{"Stale", Make(ActionKind::kStale, 500, "СТ [500]", "p5"),
                 "Project \"СТ [500]\" has no unit (PersNumber 500)", "Project \"СТ [500]\" has no unit (PersNumber 500)"},
        LineCase{"Disable", Make(ActionKind::kDisable, 500, "СТ [500]", "p5"),
                 "Project \"СТ [500]\" would be disabled (PersNumber 500 has no unit)",
                 "Project \"СТ [500]\" disabled (PersNumber 500 has no unit)"},
        LineCase{"Enable", Make(ActionKind::kEnable, 500, "СТ [500]", "p5"),
                 "Project \"СТ [500]\" would be enabled again (unit 500 is back)",
                 "Project \"СТ [500]\" enabled again (unit 500 is back)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SummaryLineTest, DoneOrPlanWithFailedOnRequest) {
  // Each counter has its own value, so two counters swapped in the text would show.
  const PlanCounts n{.created = 1, .updated = 2, .unchanged = 3, .rolesAssigned = 4, .stale = 5, .disabled = 6,
                     .enabledAgain = 7, .failed = 8};
  // failed is 8 here and still not printed: it appears only when the third argument asks for it,
  // not whenever it is above zero.
  EXPECT_EQ(SummaryLine(n, false),
            "Done: 1 created, 2 updated, 3 unchanged, 4 roles assigned, 5 stale, 6 disabled, 7 enabled again");
  EXPECT_EQ(SummaryLine(n, true, true), "Plan: 1 created, 2 updated, 3 unchanged, 4 roles assigned, 5 stale, "
                                        "6 disabled, 7 enabled again, 8 failed");
}

// Every project of the domain takes part, disabled ones too.
INSTANTIATE_TEST_SUITE_P(
    DisabledProjects, PlanTest,
    testing::Values(
        // A disabled project of a unit is its project: updated without
        // enabled, so that it stays disabled, and settled once in step.
        PlanCase{"DisabledProjectOfAUnitIsUpdatedLeftDisabled", Units({CleanUnit(200, 100, "О1", "Отдел номер один")}),
                 {Disabled(InStep200())}, Held({"p200"}), kChangedOnly,
                 {"update p200 to О1 [200] | description \"Отдел один\" -> \"Отдел номер один\""},
                 "Done: 0 created, 1 updated, 0 unchanged, 0 roles assigned, 0 stale, 0 disabled, 0 enabled again"},
        PlanCase{"DisabledProjectInStepSettles", Units({CleanUnit(200, 100, "О1", "Отдел один")}),
                 {Disabled(InStep200())}, Held({"p200"}), kChangedOnly, {"unchanged p200"},
                 "Done: 0 created, 0 updated, 1 unchanged, 0 roles assigned, 0 stale, 0 disabled, 0 enabled again"},
        PlanCase{"PlainRunUpdatesADisabledProject", Units({CleanUnit(200, 100, "О1", "Отдел один")}),
                 {Disabled(InStep200())}, Held({}), kPlainRun, {"update p200 to О1 [200]", "grant p200"},
                 "Done: 0 created, 1 updated, 0 unchanged, 1 roles assigned, 0 stale, 0 disabled, 0 enabled again"},
        // A renamed unit whose project is disabled keeps that project.
        PlanCase{"RenamedUnitOfADisabledProject", Units({CleanUnit(200, 100, "В1", "Отдел один")}),
                 {Disabled(InStep200())}, Held({"p200"}), kChangedOnly,
                 {"update p200 to В1 [200] | name \"О1 [200]\" -> \"В1 [200]\""},
                 "Done: 0 created, 1 updated, 0 unchanged, 0 roles assigned, 0 stale, 0 disabled, 0 enabled again"},
        PlanCase{"MarkedProjectOfAUnitThatIsBackIsEnabledAgain", Units({CleanUnit(200, 100, "О1", "Отдел один")}),
                 {Disabled(InStep200(), {kDisabledTag})}, Held({"p200"}), kChangedOnly,
                 {"unchanged p200", "enable p200 200"},
                 "Done: 0 created, 0 updated, 1 unchanged, 0 roles assigned, 0 stale, 0 disabled, 1 enabled again"},
        PlanCase{"EnabledAgainAfterItsUpdateBeforeItsGrant", Units({CleanUnit(200, 100, "О1", "Новое имя")}),
                 {Disabled(InStep200(), {kDisabledTag})}, Held({}), kChangedOnly,
                 {"update p200 to О1 [200] | description \"Отдел один\" -> \"Новое имя\"", "enable p200 200",
                  "grant p200"},
                 "Done: 0 created, 1 updated, 0 unchanged, 1 roles assigned, 0 stale, 0 disabled, 1 enabled again"},
        // Only the enabled are stale; a disabled one without a unit, or
        // without a PersNumber, is left alone.
        PlanCase{"DisabledWithoutAUnitIsNotStale", Units({CleanUnit(200, 100, "О1", "Отдел один")}),
                 {InStep200(), Disabled(Listed(500, "СТ [500]", "", nullptr), {kDisabledTag}),
                  Disabled(Listed(nullptr, "Чужой", "", nullptr))},
                 Held({"p200"}), With(true, false, true, true), {"unchanged p200"},
                 "Done: 0 created, 0 updated, 1 unchanged, 0 roles assigned, 0 stale, 0 disabled, 0 enabled again"},
        // Of an enabled and a disabled project with one PersNumber the
        // enabled one is the unit's.
        PlanCase{"EnabledBeforeDisabledOfOnePersNumber", Units({CleanUnit(200, 100, "О1", "Отдел один")}),
                 {InStep200(), [] {
                    // Same PersNumber, but disabled and under another name. Had this one been
                    // taken for the unit's project, the plan would hold an update of "old" with a
                    // new name instead of "unchanged p200".
                    auto p = Disabled(Listed(200, "У1 [200]", "Отдел один", 100));
                    // Without an id of its own it would be "p200" like the enabled project, and
                    // the expected action could not tell which was chosen.
                    p.id = "old";
                    return p;
                  }()},
                 Held({"p200"}), kChangedOnly, {"unchanged p200"},
                 "Done: 0 created, 0 updated, 1 unchanged, 0 roles assigned, 0 stale, 0 disabled, 0 enabled again"},
        // Otherwise the later in the listing is the unit's, whatever the
        // order of the others.
        PlanCase{"EnabledAfterDisabledOfOnePersNumber", Units({CleanUnit(200, 100, "О1", "Отдел один")}),
                 {WithID(Disabled(Listed(200, "У1 [200]", "Отдел один", 100)), "old"), InStep200()},
                 Held({"p200"}), kChangedOnly, {"unchanged p200"},
                 "Done: 0 created, 0 updated, 1 unchanged, 0 roles assigned, 0 stale, 0 disabled, 0 enabled again"},
        PlanCase{"LaterOfTwoDisabledOfOnePersNumber", Units({CleanUnit(200, 100, "О1", "Отдел один")}),
                 {WithID(Disabled(Listed(200, "У0 [200]", "Отдел один", 100)), "earlier"),
                  WithID(Disabled(Listed(200, "У1 [200]", "Отдел один", 100)), "later"),
                  Listed(300, "О3 [300]", "Отдел три", 100)},
                 Held({"p200"}), kChangedOnly,
                 {"update later to О1 [200] | name \"У1 [200]\" -> \"О1 [200]\"", "grant later"},
                 "Done: 0 created, 1 updated, 0 unchanged, 1 roles assigned, 1 stale, 0 disabled, 0 enabled again"},
        PlanCase{"LaterOfThreeEnabledOfOnePersNumber", Units({CleanUnit(200, 100, "О1", "Отдел один")}),
                 {WithID(Listed(200, "У1 [200]", "Отдел один", 100), "first"), InStep200(),
                  WithID(Disabled(Listed(200, "У2 [200]", "Отдел один", 100)), "disabled")},
                 Held({"p200"}), kChangedOnly, {"unchanged p200"},
                 "Done: 0 created, 0 updated, 1 unchanged, 0 roles assigned, 0 stale, 0 disabled, 0 enabled again"},
        // The unit's own project whose name differs in letter case only is
        // renamed like any other change.
        PlanCase{"OwnProjectInAnotherLetterCaseIsRenamed", Units({CleanUnit(200, 100, "ОТД2", "Отдел один")}),
                 {Listed(200, "отд2 [200]", "Отдел один", 100)}, Held({"p200"}), kChangedOnly,
                 {"update p200 to ОТД2 [200] | name \"отд2 [200]\" -> \"ОТД2 [200]\""},
                 "Done: 0 created, 1 updated, 0 unchanged, 0 roles assigned, 0 stale, 0 disabled, 0 enabled again"}),
    [](const auto& info) { return std::string(info.param.name); });

// A wanted name another project holds, letter case aside, is refused before
// any write, naming both projects and the unit.
struct ClashCase {
  const char* name;
  Wanted units;
  std::vector<ListedProject> listed;
  std::string error;
};

void PrintTo(const ClashCase& c, std::ostream* os) { *os << c.name; }

// The refusals that come from names, apart from those of the disable guard: no case here asks for
// disabling.
class PlanClashTest : public testing::TestWithParam<ClashCase> {};

TEST_P(PlanClashTest, RefusedBeforeAnyWrite) {
  // The missing grants are of no consequence, as the refusal withholds them with everything else.
  auto [plan, err] = Plan(GetParam().units, GetParam().listed, Held({}), kChangedOnly);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), GetParam().error);
  EXPECT_TRUE(plan.actions.empty());
}

// Whether the holder is another project is decided by its PersNumber, not by the number inside its
// name: "отд2 [1001]" with PersNumber 1002 does not belong to unit 1001. A PersNumber that is the
// text "1001" does not count as the number either, and the message keeps its quotes to show why.
// Of two holders the first listed is named, whereas of two equally enabled projects with one
// PersNumber the later listed is the unit's.
INSTANTIATE_TEST_SUITE_P(
    Names, PlanClashTest,
    testing::Values(
        ClashCase{"NewUnitsNameHeldByAnotherPersNumberInAnotherCase",
                  Units({CleanUnit(1001, std::nullopt, "ОТД2", "Отдел")}),
                  {WithID(Disabled(Listed(1002, "отд2 [1001]", "", nullptr)), "q")},
                  "creating project \"ОТД2 [1001]\" for unit 1001: the name is taken, letter case aside, by project q "
                  "(\"отд2 [1001]\", disabled, PersNumber 1002); nothing was written"},
        ClashCase{"NewUnitsNameHeldByAProjectWithoutPersNumber",
                  Units({CleanUnit(1001, std::nullopt, "ОТД2", "Отдел")}),
                  {WithID(Disabled(Listed(nullptr, "ОТД2 [1001]", "", nullptr)), "q")},
                  "creating project \"ОТД2 [1001]\" for unit 1001: the name is taken, letter case aside, by project q "
                  "(\"ОТД2 [1001]\", disabled, no PersNumber); nothing was written"},
        ClashCase{"RenameOntoADisabledProjectsName", Units({CleanUnit(1001, std::nullopt, "В1", "Отдел")}),
                  {WithID(Listed(1001, "У1 [1001]", "Отдел", nullptr), "own"),
                   WithID(Disabled(Listed(1002, "в1 [1001]", "", nullptr)), "q")},
                  "renaming project own (\"У1 [1001]\", PersNumber 1001) of unit 1001 to \"В1 [1001]\": the name is "
                  "taken, letter case aside, by project q (\"в1 [1001]\", disabled, PersNumber 1002); nothing was "
                  "written"},
        ClashCase{"OfTwoHoldersTheFirstListedIsNamed", Units({CleanUnit(1001, std::nullopt, "ОТД2", "Отдел")}),
                  {WithID(Disabled(Listed(1003, "Отд2 [1001]", "", nullptr)), "q1"),
                   WithID(Disabled(Listed(1002, "отд2 [1001]", "", nullptr)), "q2")},
                  "creating project \"ОТД2 [1001]\" for unit 1001: the name is taken, letter case aside, by project q1 "
                  "(\"Отд2 [1001]\", disabled, PersNumber 1003); nothing was written"},
        ClashCase{"HolderWhosePersNumberIsText", Units({CleanUnit(1001, std::nullopt, "А", "Отдел")}),
                  {WithID(Disabled(Listed("1001", "А [1001]", "", nullptr)), "q")},
                  "creating project \"А [1001]\" for unit 1001: the name is taken, letter case aside, by project q "
                  "(\"А [1001]\", disabled, PersNumber \"1001\"); nothing was written"}),
    [](const auto& info) { return std::string(info.param.name); });

// An enabled project without a PersNumber stops the run, as it always did;
// a number of another form cannot match a unit either.
struct PersNumberCase {
  const char* name;
  json value;                          // the member; absent when discarded
  std::optional<std::int64_t> number;  // what PersNumberOf reads
};

void PrintTo(const PersNumberCase& c, std::ostream* os) { *os << c.name; }

class PersNumberTest : public testing::TestWithParam<PersNumberCase> {};

// Two to the 63rd, a power of two and so exact as a double. The largest std::int64_t is one less
// and has no exact double, so a range check must exclude this value itself; its negative is the
// smallest std::int64_t and still valid.
constexpr double kTwoTo63 = 9223372036854775808.0;

TEST_P(PersNumberTest, ReadsTheNumberOrNothing) {
  // The 0 is a placeholder that each case replaces or removes below. The project is enabled, which
  // the second half of the test needs: a disabled one without a number would be passed over.
  ListedProject p = Listed(0, "П [1]", "", nullptr);
  // A discarded value stands for "remove the member", since null is taken: a null PersNumber is a
  // case of its own.
  if (GetParam().value.is_discarded()) {
    p.extra.Erase("PersNumber");
  } else {
    p.extra.Set("PersNumber", GetParam().value);
  }
  EXPECT_EQ(PersNumberOf(p), GetParam().number);
  // With no units, a project whose number can be read is merely counted as stale and the plan
  // succeeds; disabling is off, so the guard for an empty unit list does not step in. Any error
  // must therefore come from the number.
  auto [plan, err] = Plan({}, {p}, Held({}), kPlainRun);
  // The message of a successful plan is empty, so one comparison covers both outcomes.
  EXPECT_EQ(err.Message(), GetParam().number ? "" : "Project П [1] has no persNumber");
}

INSTANTIATE_TEST_SUITE_P(
    Values, PersNumberTest,
    testing::Values(PersNumberCase{"WholeDouble", 1000.0, 1000}, PersNumberCase{"Fraction", 12.9, 12},
                    PersNumberCase{"NegativeFractionTowardZero", -3.7, -3},
                    PersNumberCase{"IntegerAboveTwoTo53StaysExact", std::int64_t{9007199254740993}, 9007199254740993},
                    PersNumberCase{"UnsignedAboveInt64", std::uint64_t{9223372036854775808u}, std::nullopt},
                    PersNumberCase{"LowestInt64", -kTwoTo63, std::numeric_limits<std::int64_t>::min()},
                    PersNumberCase{"TooLarge", kTwoTo63, std::nullopt},
                    PersNumberCase{"Infinite", std::numeric_limits<double>::infinity(), std::nullopt},
                    PersNumberCase{"Missing", json(json::value_t::discarded), std::nullopt},
                    PersNumberCase{"Null", nullptr, std::nullopt}, PersNumberCase{"Text", "42", std::nullopt},
                    PersNumberCase{"Boolean", true, std::nullopt}, PersNumberCase{"List", {42}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// FoldedName makes the key by which names are compared when letter case is to be ignored, so what
// it treats as equal decides which plans are refused.
TEST(FoldedNameTest, LetterCaseAsideByCharacter) {
  EXPECT_EQ(FoldedName("ОТД2 [1001]"), FoldedName("отд2 [1001]"));
  // The small final sigma and the ordinary one share a capital. Lowering alone would keep them
  // apart; going through the capital brings both to the ordinary small letter.
  EXPECT_EQ(FoldedName("ΟΔΟΣ"), FoldedName("οδος"));  // final sigma
  // Folding maps one character to one character, so "ß" stays and is not spelled out as "ss".
  EXPECT_EQ(FoldedName("Straße"), "straße");
  EXPECT_NE(FoldedName("ОТД2 [1001]"), FoldedName("ОТД2 [1002]"));
  // The literal is split because a hex escape takes in all the hex digits that follow, and B is
  // one. The letters around the stray byte still fold.
  EXPECT_EQ(FoldedName("a\xff" "B"), "a\xff" "b");  // bytes that are no UTF-8 stay
  // Letters outside ASCII whose folding is an ASCII letter: the Kelvin sign
  // and the long s.
  EXPECT_EQ(FoldedName("\u212A\u017F"), FoldedName("KS"));
  // Covers each ASCII character except the zero byte, so that neighbours of the letter ranges are
  // checked too. Setting bit 0x20 without a range test would turn "[" (0x5B) into "{" (0x7B), and
  // names here contain brackets.
  std::string ascii;
  for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
  std::string lower = ascii;
  // The expected text is worked out by hand and not with tolower, whose result depends on the
  // locale.
  std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  EXPECT_EQ(FoldedName(ascii), lower);
}

// Every character of two bytes in UTF-8 folds as any other character does,
// some to one byte (the dotless i) or to three (U+023A); a lead byte without
// its continuation, or an overlong form, stays as it is.
TEST(FoldedNameTest, TwoByteCharactersAndTheirMalformedForms) {
  // The range from 0x80 up to but not including 0x800 is exactly what UTF-8 encodes in two bytes,
  // 1920 characters in all.
  for (char32_t c = 0x80; c < 0x800; ++c) {
    std::string character;
    core::AppendRune(character, c);
    std::string folded;
    // Upper case first and lower case second is the rule itself: letters that share a capital end
    // up the same. The dotless i goes to "I" and then to "i".
    core::AppendRune(folded, core::SimpleLowerCase(core::SimpleUpperCase(c)));
    // The letters on both sides show that the text before and after is kept and folded even when
    // the character between them changes its length. An assertion stops at the first bad character
    // instead of reporting up to 1920 of them.
    ASSERT_EQ(FoldedName("A" + character + "B"), "a" + folded + "b") << "U+" << std::hex << static_cast<int>(c);
  }
  EXPECT_EQ(FoldedName("\u0131"), "i");
  // The result can be longer than the input, here three bytes from two, so the input's length is
  // no upper bound for the output.
  EXPECT_EQ(FoldedName("\u023A"), "\u2C65");
  // C0 80 and C1 BF are overlong spellings of 0x00 and 0x7F. They are copied byte by byte and not
  // decoded, so they do not become equal to the characters they imitate.
  EXPECT_EQ(FoldedName("\xC0\x80\xC1\xBF"), "\xC0\x80\xC1\xBF");
  // The text ends after a lead byte, so there is no continuation to read; the byte is kept and the
  // letter before it still folds.
  EXPECT_EQ(FoldedName("Я\xD0"), "я\xD0");
  // The stray lead byte is followed by the lead byte of "Я" and not by a continuation. Only the
  // stray one is passed through as it is; reading starts afresh at the next byte, so the letter is
  // still recognized.
  EXPECT_EQ(FoldedName("\xD0Я"), "\xD0я");
}

// What an update would change: each member the body sends, declared ones in
// their order, then the extra ones by name; an extra member of a declared
// name is sent over the field, even an empty one.
struct DifferencesCase {
  const char* name;
  // What the update would send; the project it is compared with is the same for all cases and is
  // built in the test.
  ProjectBody body;
  std::vector<std::string> changes;  // "member before -> after", JSON texts, "none" for a missing member
};

class DifferencesTable : public ::testing::TestWithParam<DifferencesCase> {};

TEST_P(DifferencesTable, ChangesOfTheMembersSent) {
  // Chosen to put the comparison to the test: enabled is false, so leaving it out of the body and
  // sending true give different results, and ParentPersNumber is the double 1.0, to be compared
  // with the integer 1.
  ListedProject listed{.id = "p1",
                       .name = "Dept [7]",
                       .description = "Department",
                       .domainID = kDomain,
                       .parentID = kDomain,
                       .enabled = false,
                       .isDomain = false,
                       .extra = {{"PersNumber", 7}, {"ParentPersNumber", 1.0}}};
  std::vector<std::string> shown;
  for (const FieldChange& c : Differences(listed, GetParam().body)) {
    // Prints the raw JSON, so the listed parent appears as 1.0; the rounding to whole numbers
    // belongs to ActionLine, not to Differences.
    shown.push_back(c.field + " " + (c.before ? c.before->dump() : "none") + " -> " + c.after.dump());
  }
  EXPECT_EQ(shown, GetParam().changes);
}

// The domain and isDomain are always set and agree with the listed project, so they give no change
// unless an extra member overrides them.
ProjectBody Body(std::string name, std::string description, std::optional<bool> enabled,
                 std::map<std::string, json> extra) {
  return ProjectBody{.name = std::move(name),
                     .description = std::move(description),
                     .domainID = kDomain,
                     .enabled = enabled,
                     .isDomain = false,
                     .extra = std::move(extra)};
}

// 1 and 1.0 are equal, but false and the text "no" are not. Extra members come in the byte order
// of their names, capitals first, so ParentPersNumber stands before b, and PersNumber between them
// is skipped because 7 equals 7. In ExtraOverTheField the name field is empty, yet the extra
// "name" is sent and so reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, DifferencesTable,
    ::testing::Values(
        DifferencesCase{"InStep", Body("Dept [7]", "Department", std::nullopt, {{"ParentPersNumber", 1}}), {}},
        DifferencesCase{"EmptyFieldsAreNotSent", Body("", "", std::nullopt, {}), {}},
        DifferencesCase{"EveryDeclaredThenExtraByName",
                        Body("Dept [8]", "Other", true, {{"b", "x"}, {"ParentPersNumber", 2}, {"PersNumber", 7}}),
                        {R"(name "Dept [7]" -> "Dept [8]")", R"(description "Department" -> "Other")",
                         "enabled false -> true", "ParentPersNumber 1.0 -> 2", R"(b none -> "x")"}},
        DifferencesCase{"ExtraOverTheField",
                        Body("", "Department", std::nullopt, {{"name", "Dept [9]"}, {"description", "Department"}}),
                        {R"(name "Dept [7]" -> "Dept [9]")"}},
        DifferencesCase{"ExtraOfAnotherKind", Body("Dept [7]", "", std::nullopt, {{"is_domain", "no"}}),
                        {R"(is_domain false -> "no")"}}),
    [](const auto& info) { return std::string(info.param.name); });

// What a refused create turns into: the unit's own project is adopted.
TEST(ResolveNameTakenTest, AdoptsTheUnitsOwnAndNamesAnyOther) {
  Action create = Make(ActionKind::kCreate, 1001, "ОТД2");
  // Set by hand because Make leaves it empty. This is the full name that the create was refused
  // for, and the last message below quotes it.
  create.projectName = "ОТД2 [1001]";
  // The first project has neither the name nor the number and is passed over. The second is
  // adopted although its name is in another letter case and it is disabled, because its PersNumber
  // is that of the unit.
  auto [id, err] = ResolveNameTaken(create, {WithID(Listed(1002, "x", "", nullptr), "a"),
                                             WithID(Disabled(Listed(1001, "отд2 [1001]", "", nullptr)), "own")});
  EXPECT_FALSE(err);
  EXPECT_EQ(id, "own");
  // The name matches, but the PersNumber is a text and not the number 1001, so the project is not
  // taken for the unit's own and must not be overwritten.
  EXPECT_EQ(ResolveNameTaken(create, {WithID(Listed("1001", "отд2 [1001]", "", nullptr), "q")}).second.Message(),
            "the name is taken by project q, which has PersNumber \"1001\"");
  // With nothing found there is no project to adopt, so this too is an error and not an empty id
  // returned as a success.
  EXPECT_EQ(ResolveNameTaken(create, {}).second.Message(), "no project named \"ОТД2 [1001]\" was found");
}

}  // namespace
}  // namespace plan_test
}  // namespace projects_sync
