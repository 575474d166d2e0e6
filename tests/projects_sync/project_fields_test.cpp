// The project fields of a unit (the create and update bodies as they go out)
// and the keying of listed projects by their "PersNumber" member.
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/fatal.h"
#include "projects_sync/utils.h"

namespace projects_sync {
namespace {

using nlohmann::json;

// Id is the same for all units because no expected body contains it. An absent parent and parent 0
// are different inputs and must stay apart up to the body.
records::Unit CleanUnit(std::int64_t pers, std::optional<std::int64_t> parent, std::string brief,
                        std::string name) {
  records::Unit unit;
  unit.Id = 1;
  unit.PersNumber = pers;
  unit.ParentId = parent;
  unit.BriefName = std::move(brief);
  unit.Name = std::move(name);
  return unit;
}

// One unit with both bodies it must produce. The two differ in one member: create sends
// "PersNumber", update leaves it out, while "ParentPersNumber" goes out in both, even when it is
// null.
struct BodyCase {
  const char* name;
  records::Unit unit;
  json create;  // the "project" object of the create body
  json update;  // the "project" object of the update body
};

// GoogleTest finds this overload by the argument's type and prints the case's name on a failure,
// instead of a dump of the whole struct.
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class ProjectBodyTest : public testing::TestWithParam<BodyCase> {};

TEST_P(ProjectBodyTest, CreateAndUpdateBodies) {
  auto [create, create_err] = makeCreateOpts(GetParam().unit, "dom-1").ToProjectCreateMap();
  // Stops here on an error, so the message is reported rather than a confusing mismatch with a
  // body that was never built.
  ASSERT_FALSE(create_err) << create_err.Message();
  // Compares parsed values, so member order does not matter, but a missing or an additional member
  // fails. The nested braces form an object because nlohmann::json reads a list of pairs that
  // start with a string as members; the cases below build their bodies the same way.
  EXPECT_EQ(create, json({{"project", GetParam().create}}));
  auto [update, update_err] = makeUpdateOpts(GetParam().unit, "dom-1").ToProjectUpdateMap();
  ASSERT_FALSE(update_err) << update_err.Message();
  EXPECT_EQ(update, json({{"project", GetParam().update}}));
}

// The project name is the brief name followed by the number in brackets, so "ЛМОАД" and 1230 give
// "ЛМОАД [1230]". The function at the end puts each case's name into the test's name, so these
// names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Units, ProjectBodyTest,
    testing::Values(
        BodyCase{"WithParent", CleanUnit(1230, 1200, "ЛМОАД", "Лаборатория машинного обучения"),
                 {{"description", "Лаборатория машинного обучения"}, {"domain_id", "dom-1"}, {"enabled", true},
                  {"is_domain", false}, {"name", "ЛМОАД [1230]"}, {"PersNumber", 1230}, {"ParentPersNumber", 1200}},
                 {{"description", "Лаборатория машинного обучения"}, {"domain_id", "dom-1"}, {"enabled", true},
                  {"is_domain", false}, {"name", "ЛМОАД [1230]"}, {"ParentPersNumber", 1200}}},
        // No parent is null; a parent that the cleaning skipped is 0.
        BodyCase{"RootHasNullParent", CleanUnit(1000, std::nullopt, "ФИЦ", "Центр"),
                 {{"description", "Центр"}, {"domain_id", "dom-1"}, {"enabled", true}, {"is_domain", false},
                  {"name", "ФИЦ [1000]"}, {"PersNumber", 1000}, {"ParentPersNumber", nullptr}},
                 {{"description", "Центр"}, {"domain_id", "dom-1"}, {"enabled", true}, {"is_domain", false},
                  {"name", "ФИЦ [1000]"}, {"ParentPersNumber", nullptr}}},
        BodyCase{"SkippedParentIsZero", CleanUnit(1810, 0, "СВХ", "Склад"),
                 {{"description", "Склад"}, {"domain_id", "dom-1"}, {"enabled", true}, {"is_domain", false},
                  {"name", "СВХ [1810]"}, {"PersNumber", 1810}, {"ParentPersNumber", 0}},
                 {{"description", "Склад"}, {"domain_id", "dom-1"}, {"enabled", true}, {"is_domain", false},
                  {"name", "СВХ [1810]"}, {"ParentPersNumber", 0}}},
        // An empty name leaves the description out; a negative number keeps
        // its sign in the name; the largest numbers go out exactly.
        BodyCase{"EmptyNameNegativeNumber", CleanUnit(-7, std::numeric_limits<std::int64_t>::max(), "X", ""),
                 {{"domain_id", "dom-1"}, {"enabled", true}, {"is_domain", false}, {"name", "X [-7]"},
                  {"PersNumber", -7}, {"ParentPersNumber", std::numeric_limits<std::int64_t>::max()}},
                 {{"domain_id", "dom-1"}, {"enabled", true}, {"is_domain", false}, {"name", "X [-7]"},
                  {"ParentPersNumber", std::numeric_limits<std::int64_t>::max()}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProjectBodyTest, BodiesAreCompactJsonWithSortedMembers) {
  auto [create, err] = makeCreateOpts(CleanUnit(5, 4, "A", "B"), "d").ToProjectCreateMap();
  ASSERT_FALSE(err);
  // Compares the text itself, unlike the cases above. dump() without an indent adds no spaces, and
  // nlohmann::json keeps members sorted by byte value, so capitals come first: "ParentPersNumber",
  // "PersNumber", then "description".
  EXPECT_EQ(create.dump(),
            R"({"project":{"ParentPersNumber":4,"PersNumber":5,"description":"B","domain_id":"d",)"
            R"("enabled":true,"is_domain":false,"name":"A [5]"}})");
}

// Builds a project as a listing would return it. std::nullopt leaves "PersNumber" out, while
// json(nullptr) adds it with the value null; the Missing and Null cases need that difference. A
// plain 1000.0 becomes a JSON floating-point number, not an integer.
projects::Project Listed(std::string name, std::optional<json> pers) {
  projects::Project project;
  // Must come before the next line, which moves the name away.
  project.ID = "id-" + name;
  project.Name = std::move(name);
  // An unrelated member, so Extra is not empty even when the number is missing.
  project.Extra["links"] = json{{"self", "http://keystone/v3/projects/x"}};
  if (pers) project.Extra["PersNumber"] = *pers;
  return project;
}

// A case expects either a map or a stop: with an empty fatal the call must return want, otherwise
// it must throw core::Fatal with exactly that message.
struct MapCase {
  const char* name;
  std::vector<projects::Project> listed;
  std::map<std::int64_t, std::string> want;  // key -> project ID
  std::string fatal;                         // the message when the run must stop
};

void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

class ProjectsToMapTest : public testing::TestWithParam<MapCase> {};

TEST_P(ProjectsToMapTest, KeysByPersNumber) {
  // Both outcomes are checked in either direction. A return where a stop was expected fails on the
  // fatal comparison, and a throw where a map was expected fails because its message is compared
  // with "".
  try {
    const ProjectMap map = projectsToMap(GetParam().listed);
    // Reduced to key and ID, which is enough to tell which project won a key.
    std::map<std::int64_t, std::string> ids;
    for (const auto& [key, project] : map) ids[key] = project.ID;
    EXPECT_EQ(ids, GetParam().want);
    EXPECT_EQ(GetParam().fatal, "") << "the run should have stopped";
  } catch (const core::Fatal& fatal) {
    EXPECT_EQ(fatal.what(), GetParam().fatal);
  }
}

// The first double above the std::int64_t range. The largest integer, 2^63 - 1, has no exact
// double and rounds up to this value, so a limit check made in doubles must exclude it. The
// negative, -2^63, is exact and still in range.
constexpr double kTwoTo63 = 9223372036854775808.0;

// One project without a usable number stops the whole listing, as Missing shows with good projects
// on both sides. In LaterDuplicateWins 7.0 and 7.2 both truncate to 7, and the later one keeps the
// key. TooSmall multiplies by 1.5 because -2^63 - 1 would round back to -2^63, which LowestInt64
// accepts.
INSTANTIATE_TEST_SUITE_P(
    Listings, ProjectsToMapTest,
    testing::Values(
        MapCase{"Empty", {}, {}, ""},
        MapCase{"WholeNumbers", {Listed("a", 1000.0), Listed("b", 0.0), Listed("c", -12.0)},
                {{1000, "id-a"}, {0, "id-b"}, {-12, "id-c"}}, ""},
        // Fractions truncate toward zero, negative ones too.
        MapCase{"FractionsTruncateTowardZero", {Listed("a", 12.9), Listed("b", -3.7), Listed("c", -0.5)},
                {{12, "id-a"}, {-3, "id-b"}, {0, "id-c"}}, ""},
        MapCase{"LaterDuplicateWins", {Listed("a", 7.0), Listed("b", 7.2), Listed("c", 8.0)},
                {{7, "id-b"}, {8, "id-c"}}, ""},
        MapCase{"IntegerJsonNumber", {Listed("a", json(std::int64_t{42}))}, {{42, "id-a"}}, ""},
        // Integers above 2^53 stay exact: through a double, 2^53 + 1 would
        // be keyed as 2^53 and never match its unit.
        MapCase{"IntegersAboveTwoTo53StayExact",
                {Listed("a", json(std::int64_t{9007199254740993})), Listed("b", json(std::int64_t{9007199254740992})),
                 Listed("c", json(std::numeric_limits<std::int64_t>::max())),
                 Listed("d", json(std::numeric_limits<std::int64_t>::min()))},
                {{9007199254740993, "id-a"},
                 {9007199254740992, "id-b"},
                 {std::numeric_limits<std::int64_t>::max(), "id-c"},
                 {std::numeric_limits<std::int64_t>::min(), "id-d"}},
                ""},
        MapCase{"UnsignedWithinRange", {Listed("a", json(std::uint64_t{9007199254740993}))},
                {{9007199254740993, "id-a"}}, ""},
        MapCase{"UnsignedAboveInt64", {Listed("u", json(std::uint64_t{9223372036854775808u}))}, {},
                "Project u has no persNumber"},
        MapCase{"LowestInt64", {Listed("a", -kTwoTo63)}, {{std::numeric_limits<std::int64_t>::min(), "id-a"}}, ""},
        MapCase{"Missing", {Listed("a", 1.0), Listed("Foreign project", std::nullopt), Listed("c", 3.0)}, {},
                "Project Foreign project has no persNumber"},
        MapCase{"Null", {Listed("ЛМО [1230]", json(nullptr))}, {}, "Project ЛМО [1230] has no persNumber"},
        // Values of another type, or beyond the integer range, cannot match
        // a unit either.
        MapCase{"String", {Listed("s", json("42"))}, {}, "Project s has no persNumber"},
        MapCase{"Boolean", {Listed("b", json(true))}, {}, "Project b has no persNumber"},
        MapCase{"Object", {Listed("o", json{{"value", 42}})}, {}, "Project o has no persNumber"},
        MapCase{"List", {Listed("l", json::array({42}))}, {}, "Project l has no persNumber"},
        MapCase{"TooLarge", {Listed("big", kTwoTo63)}, {}, "Project big has no persNumber"},
        MapCase{"TooSmall", {Listed("small", -kTwoTo63 * 1.5)}, {}, "Project small has no persNumber"},
        MapCase{"Infinite", {Listed("inf", std::numeric_limits<double>::infinity())}, {},
                "Project inf has no persNumber"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace projects_sync
