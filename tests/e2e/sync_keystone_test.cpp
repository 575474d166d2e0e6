// The tool end to end: projects_sync run with no arguments in a fresh
// working directory against the real Keystone (from scripts/start-keystone.sh)
// and the local HTTPS unit directory behind a throw-away CA. Each test works
// in a fresh Keystone domain of its own, deleted afterwards, so that no test
// sees another's projects; the projects are checked through the admin's own
// requests, not through the client under test.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http/http.h"
#include "keystone_admin.h"
#include "local_directory.h"
#include "sync_fixture.h"
#include "support/http/test_server.h"
#include "tool_runner.h"

namespace e2e {
namespace sync_keystone_test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using sync_fixture::kApiKey;
using sync_fixture::kThreeUnits;
using sync_fixture::RandomSuffix;
using sync_fixture::Snapshot;
using sync_fixture::SyncKeystoneTest;
using sync_fixture::Tls;
using sync_fixture::Unit;

// The two lines of one unit's project, `verb` "created" or "updated".
std::string Handled(const std::string& brief, const std::string& id, const char* verb) {
  return "Project \"" + brief + "\" " + verb + "\nAdmin role on project " + id + " assigned to cloud_admin\n";
}

// The lines of a run that handles these projects in this order.
std::string SyncOutput(const std::vector<std::pair<std::string, std::string>>& brief_and_id, const char* verb) {
  std::string out = "Syncing projects...\n";
  for (const auto& [brief, id] : brief_and_id) out += Handled(brief, id, verb);
  return out;
}

// `letter` `count` times: a BriefName of 70 letters makes a project name
// over Keystone's 64 characters, which it refuses to create or rename (400).
std::string Letters(const std::string& letter, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += letter;
  return out;
}

// The project's tags, in no particular order.
std::vector<std::string> Tags(const json& project) { return project.at("tags").get<std::vector<std::string>>(); }

// The lines a dry run printed, as the run that makes those writes prints them.
std::string AsDone(std::string lines) {
  for (std::size_t at; (at = lines.find(" would be ")) != std::string::npos;) lines.replace(at, 10, " ");
  for (std::size_t at = 0; (at = lines.find("Plan: ", at)) != std::string::npos;) lines.replace(at, 6, "Done: ");
  return lines;
}

TEST_F(SyncKeystoneTest, FirstRunCreatesSecondRunUpdatesAndAssignsAgain) {
  // A hidden unit (900) and its child (300), a duplicate of 200 with an
  // earlier order date, names to clean; listed out of PersNumber order.
  json units = json::array({Unit(3, 300, 9, "о3", "отдел   три"), Unit(1, 100, std::nullopt, "гц", " головной\tцентр "),
                            Unit(9, 900, 1, "скр", "Скрытый", 1), Unit(2, 200, 1, "о1", "Отдел один"),
                            Unit(4, 200, 1, "старый", "Старый отдел")});
  units[4]["CreateOrderDate"] = "2019-01-01 00:00:00";

  const ToolRun first = Run(units, Config());
  ASSERT_EQ(first.exit_status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  auto projects = Projects();
  ASSERT_EQ(projects.size(), 3u);
  const json gc = projects["ГЦ [100]"], o1 = projects["О1 [200]"], o3 = projects["О3 [300]"];
  ASSERT_TRUE(gc.is_object() && o1.is_object() && o3.is_object()) << json(projects).dump(1);
  EXPECT_EQ(first.out, SyncOutput({{"ГЦ", gc["id"]}, {"О1", o1["id"]}, {"О3", o3["id"]}}, "created"));

  EXPECT_EQ(gc["description"], "Головной центр");
  EXPECT_EQ(gc["PersNumber"], 100);
  EXPECT_EQ(gc["ParentPersNumber"], nullptr);
  EXPECT_EQ(o1["description"], "Отдел один");
  EXPECT_EQ(o1["ParentPersNumber"], 100);
  EXPECT_EQ(o3["description"], "Отдел три");
  EXPECT_EQ(o3["ParentPersNumber"], 0) << "the parent is hidden";
  for (const json& p : {gc, o1, o3}) {
    EXPECT_EQ(p["enabled"], true);
    EXPECT_EQ(p["is_domain"], false);
    EXPECT_EQ(p["domain_id"], domain_id_);
    EXPECT_TRUE(admin_->HasRole(p["id"], cloud_admin_id_, admin_role_id_)) << p["name"];
  }
  EXPECT_THAT(directory_->Targets(), testing::ElementsAre("/api/1/units.json?api_key=e2e+key%26x%3D1%2F%2B"));

  // Second run: new names and a new parent; the role taken away in between
  // comes back.
  admin_->RevokeRole(o3["id"], cloud_admin_id_, admin_role_id_);
  units[0]["ParentId"] = 2;
  units[3]["Name"] = "отдел номер один";
  const ToolRun second = Run(units, Config());
  ASSERT_EQ(second.exit_status, 0) << second.err;
  EXPECT_EQ(second.out, SyncOutput({{"ГЦ", gc["id"]}, {"О1", o1["id"]}, {"О3", o3["id"]}}, "updated"));
  projects = Projects();
  ASSERT_EQ(projects.size(), 3u);
  EXPECT_EQ(projects["О1 [200]"]["id"], o1["id"]);
  EXPECT_EQ(projects["О1 [200]"]["description"], "Отдел номер один");
  EXPECT_EQ(projects["О1 [200]"]["PersNumber"], 200);
  EXPECT_EQ(projects["О3 [300]"]["ParentPersNumber"], 200);
  EXPECT_EQ(projects["О3 [300]"]["PersNumber"], 300);
  EXPECT_TRUE(admin_->HasRole(o3["id"], cloud_admin_id_, admin_role_id_));
}

// A disabled project with the unit's PersNumber is the unit's project,
// whatever its name: renamed and updated, left disabled, given the role.
TEST_F(SyncKeystoneTest, DisabledProjectWithSamePersNumberIsTheUnitsProject) {
  const std::string old_id = admin_->CreateProject(
      {{"domain_id", domain_id_}, {"name", "СТАРЫЙ [500]"}, {"enabled", false}, {"PersNumber", 500}});
  const ToolRun run = Run(json::array({Unit(1, 500, std::nullopt, "новый", "Новый отдел")}), Config());
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, SyncOutput({{"НОВЫЙ", old_id}}, "updated"));
  const auto projects = Projects();
  ASSERT_EQ(projects.size(), 1u) << json(projects).dump(1);
  const json own = projects.at("НОВЫЙ [500]");
  EXPECT_EQ(own["id"], old_id);
  EXPECT_EQ(own["enabled"], false);
  EXPECT_EQ(own["description"], "Новый отдел");
  EXPECT_EQ(own["ParentPersNumber"], nullptr);
  EXPECT_TRUE(admin_->HasRole(old_id, cloud_admin_id_, admin_role_id_));
}

TEST_F(SyncKeystoneTest, ListedProjectWithoutPersNumberStopsBeforeAnyChange) {
  const std::string matched_id = admin_->CreateProject(
      {{"domain_id", domain_id_}, {"name", "ГЦ [100]"}, {"description", "до запуска"}, {"PersNumber", 100}});
  admin_->CreateProject({{"domain_id", domain_id_}, {"name", "Чужой проект"}});
  const ToolRun run = Run(json::array({Unit(1, 100, std::nullopt, "гц", "Головной центр"),
                                       Unit(2, 200, 1, "о1", "Отдел один")}),
                          Config());
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.out, "Syncing projects...\n");
  EXPECT_EQ(run.err, "projects_sync: Project Чужой проект has no persNumber\n");
  const auto projects = Projects();
  EXPECT_EQ(projects.size(), 2u);
  EXPECT_EQ(projects.at("ГЦ [100]")["description"], "до запуска");
  EXPECT_FALSE(admin_->HasRole(matched_id, cloud_admin_id_, admin_role_id_));
}

// Keystone refuses unit 200's project (its name is too long) after unit 100
// is done: the run stops there, keeps what it did and starts no further unit.
// Once the directory gives unit 200 a shorter name, a second run updates the
// first project and creates the other two.
TEST_F(SyncKeystoneTest, ErrorInTheLoopKeepsEarlierProjectsAndASecondRunFinishes) {
  json units = json::array({Unit(1, 100, std::nullopt, "гц", "Головной центр"),
                            Unit(2, 200, 1, Letters("я", 70), "Отдел два"), Unit(3, 300, 1, "о3", "Отдел три")});

  const ToolRun first = Run(units, Config());
  EXPECT_EQ(first.exit_status, 2);
  auto projects = Projects();
  ASSERT_EQ(projects.size(), 1u) << json(projects).dump(1);
  const json gc = projects.at("ГЦ [100]");
  EXPECT_EQ(first.out, SyncOutput({{"ГЦ", gc["id"]}}, "created"));
  EXPECT_THAT(first.err, StartsWith("projects_sync: creating project \"" + Letters("Я", 70) + " [200]\": "));
  EXPECT_THAT(first.err, HasSubstr("is too long"));
  EXPECT_TRUE(admin_->HasRole(gc["id"], cloud_admin_id_, admin_role_id_));

  units[1]["BriefName"] = "о2";
  const ToolRun second = Run(units, Config());
  ASSERT_EQ(second.exit_status, 0) << second.err;
  projects = Projects();
  ASSERT_EQ(projects.size(), 3u) << json(projects).dump(1);
  const json o2 = projects.at("О2 [200]"), o3 = projects.at("О3 [300]");
  EXPECT_EQ(second.out, SyncOutput({{"ГЦ", gc["id"]}}, "updated") + Handled("О2", o2["id"], "created") +
                            Handled("О3", o3["id"], "created"));
  EXPECT_EQ(o2["description"], "Отдел два");
  EXPECT_EQ(o2["ParentPersNumber"], 100);
  EXPECT_EQ(o2["enabled"], true);
  for (const json& p : {gc, o2, o3}) EXPECT_TRUE(admin_->HasRole(p["id"], cloud_admin_id_, admin_role_id_)) << p;
}

// A disabled project with the unit's name and PersNumber is the unit's
// project: the plain run updates it, as it does an enabled one, leaves it
// disabled and gives it the role; a --changed-only run then has nothing to do.
TEST_F(SyncKeystoneTest, DisabledProjectOfTheUnitIsUpdatedAndStaysDisabled) {
  const std::string own_id = admin_->CreateProject({{"domain_id", domain_id_}, {"name", "ГЦ [100]"},
                                                    {"description", "старое"}, {"enabled", false},
                                                    {"PersNumber", 100}});
  const json units = json::array({Unit(1, 100, std::nullopt, "гц", "Головной центр")});
  const ToolRun run = Run(units, Config());
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, SyncOutput({{"ГЦ", own_id}}, "updated"));
  EXPECT_EQ(run.err, "");
  const auto projects = Projects();
  ASSERT_EQ(projects.size(), 1u) << json(projects).dump(1);
  EXPECT_EQ(projects.at("ГЦ [100]")["id"], own_id);
  EXPECT_EQ(projects.at("ГЦ [100]")["enabled"], false);
  EXPECT_EQ(projects.at("ГЦ [100]")["description"], "Головной центр");
  EXPECT_TRUE(admin_->HasRole(own_id, cloud_admin_id_, admin_role_id_));

  ExpectInStep(units, {"--changed-only"}, 1);
}

// The name of unit 1001's project is held, letter case aside, by a project
// that is not the unit's (Keystone's database compares names so): the plan
// refuses it before any write, whatever the options, naming the unit and both
// projects; the units before and after it are not synced either.
struct TakenNameCase {
  const char* name;
  const char* holder_name;
  bool enabled;
  json persNumber;        // the holder's, null for none
  std::string described;  // how the message names the holder after its name
};

void PrintTo(const TakenNameCase& c, std::ostream* os) { *os << c.name; }

class TakenNameKeystoneTest : public SyncKeystoneTest, public testing::WithParamInterface<TakenNameCase> {};

TEST_P(TakenNameKeystoneTest, RefusesBeforeAnyWriteNamingTheUnitAndBothProjects) {
  const TakenNameCase& c = GetParam();
  json units = json::array({Unit(1, 1000, std::nullopt, "гц", "Головной центр"), Unit(3, 1003, 1, "о3", "Отдел три")});
  ASSERT_EQ(Run(units, Config()).exit_status, 0);
  json holder = {{"domain_id", domain_id_}, {"name", c.holder_name}, {"enabled", c.enabled}};
  if (!c.persNumber.is_null()) holder["PersNumber"] = c.persNumber;
  const std::string holder_id = admin_->CreateProject(holder);
  // Each of the other units has a change to write.
  units[0]["Name"] = "новый центр";
  units[1]["Name"] = "новый отдел";
  units.insert(units.begin() + 1, Unit(2, 1001, 1, "ОТД2", "Отдел два"));
  const std::string before = Snapshot(*admin_, domain_id_, cloud_admin_id_);

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--keep-going", "--jobs", "4"}, {"--dry-run"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const ToolRun run = RunWith(units, args);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "Syncing projects...\n");
    EXPECT_EQ(run.err, "projects_sync: creating project \"ОТД2 [1001]\" for unit 1001: the name is taken, letter "
                       "case aside, by project " + holder_id + " (\"" + c.holder_name + "\", " + c.described +
                           "); nothing was written\n");
    EXPECT_EQ(Snapshot(*admin_, domain_id_, cloud_admin_id_), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Holders, TakenNameKeystoneTest,
    testing::Values(TakenNameCase{"SameNameAnotherPersNumber", "ОТД2 [1001]", false, 1002, "disabled, PersNumber 1002"},
                    TakenNameCase{"SameNameNoPersNumber", "ОТД2 [1001]", false, nullptr, "disabled, no PersNumber"},
                    TakenNameCase{"LowerCaseAnotherPersNumber", "отд2 [1001]", false, 1002,
                                  "disabled, PersNumber 1002"},
                    TakenNameCase{"LowerCaseNoPersNumber", "отд2 [1001]", false, nullptr, "disabled, no PersNumber"},
                    TakenNameCase{"MixedCaseEnabled", "Отд2 [1001]", true, 1002, "PersNumber 1002"}),
    [](const auto& info) { return std::string(info.param.name); });

// The unit's own project under its name in another letter case holds no
// name of another: it is renamed in place.
TEST_F(SyncKeystoneTest, OwnProjectInAnotherLetterCaseIsRenamed) {
  const std::string own_id =
      admin_->CreateProject({{"domain_id", domain_id_}, {"name", "отд2 [1001]"}, {"PersNumber", 1001}});
  const ToolRun run = Run(json::array({Unit(2, 1001, std::nullopt, "ОТД2", "Отдел два")}), Config());
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, SyncOutput({{"ОТД2", own_id}}, "updated"));
  const auto projects = Projects();
  ASSERT_EQ(projects.size(), 1u) << json(projects).dump(1);
  EXPECT_EQ(projects.at("ОТД2 [1001]")["id"], own_id);
}

// Against a Keystone whose keystone.conf caps every listing at 50 projects
// (list_limit), started by scripts/test.sh beside the ordinary one.
class LimitedListingKeystoneTest : public SyncKeystoneTest {
 protected:
  void SetUp() override {
    if (std::getenv("KEYSTONE_LIMITED_TEST_URL") == nullptr) {
      GTEST_SKIP() << "KEYSTONE_LIMITED_TEST_URL is not set: it names a Keystone with list_limit = 50, which "
                      "scripts/test.sh starts and exports (with KEYSTONE_LIMITED_TEST_ADMIN_PASSWORD)";
    }
    SyncKeystoneTest::SetUp();
  }
  std::string KeystonePrefix() const override { return "KEYSTONE_LIMITED_TEST"; }

  // The domain's projects by name and the cloud administrator's role
  // assignments. The projects come in listings by the last digit of their
  // PersNumber, each far below the cap; the assignments need none, as this
  // Keystone lifts the cap for them.
  json Holdings() {
    std::map<std::string, json> projects;
    for (char digit = '0'; digit <= '9'; ++digit) {
      for (const json& p : admin_->ProjectsEndingWith(domain_id_, std::string(1, digit) + "]")) projects[p["name"]] = p;
    }
    json assignments = admin_->Assignments(cloud_admin_id_);
    std::sort(assignments.begin(), assignments.end());
    return {{"projects", projects}, {"assignments", assignments}};
  }
};

// 120 units: the first run, on an empty domain, creates them all. Every later
// listing is cut at 50, so the run must stop before any write, naming the
// number listed and the setting; acting on it would create 70 projects again,
// or, once the directory renamed its units, all 120 under their new names.
TEST_F(LimitedListingKeystoneTest, TruncatedListingStopsBeforeAnyWriteAlsoAfterRenames) {
  constexpr int kUnits = 60;
  json units = json::array();
  json renamed = json::array();
  for (int i = 1; i <= kUnits; ++i) {
    const std::string n = std::to_string(i);
    units.push_back(Unit(i, 1000 + i, std::nullopt, "о" + n, "Отдел " + n));
    renamed.push_back(Unit(i, 1000 + i, std::nullopt, "н" + n, "Новый отдел " + n));
  }

  const ToolRun first = Run(units, Config());
  ASSERT_EQ(first.exit_status, 0) << first.err;
  const json before = Holdings();
  ASSERT_EQ(before["projects"].size(), static_cast<size_t>(kUnits));
  std::vector<std::string> granted;
  for (const json& a : before["assignments"]) {
    if (a["role"]["id"] == admin_role_id_) granted.push_back(a["scope"]["project"]["id"]);
  }
  std::vector<std::string> created;
  for (int i = 1; i <= kUnits; ++i) {
    const std::string name = "О" + std::to_string(i) + " [" + std::to_string(1000 + i) + "]";
    ASSERT_TRUE(before["projects"].contains(name)) << name;
    created.push_back(before["projects"][name]["id"]);
  }
  EXPECT_THAT(granted, testing::UnorderedElementsAreArray(created));

  const struct {
    const char* what;
    const json& units;
  } cases[] = {{"the same units", units}, {"the units renamed", renamed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ToolRun run = Run(c.units, Config());
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "Syncing projects...\n");
    EXPECT_EQ(run.err, "projects_sync: listing the projects of domain " + domain_id_ +
                           ": the identity service cut the project listing short after 50 projects (\"truncated\": "
                           "true with no next page); nothing was written: Keystone's list_limit is below the "
                           "domain's number of projects, raise it above that\n");
    EXPECT_EQ(Holdings(), before);
  }
}

TEST_F(SyncKeystoneTest, EmptyUnitListPrintsOnlyTheFirstLine) {
  const ToolRun run = Run(json::array({Unit(1, 100, std::nullopt, "скр", "Скрытый", 1)}), Config());
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "Syncing projects...\n");
  EXPECT_TRUE(Projects().empty());
}

struct FailureCase {
  const char* name;
  bool with_directory_section;
  std::optional<std::string> password;
  std::string api_key;
  std::string out;
  std::string err_prefix;  // the start of the one line on standard error; {directory} names its section
  int directory_requests;
  json units = json::array({Unit(1, 100, std::nullopt, "гц", "Центр")});
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SyncFailureKeystoneTest : public SyncKeystoneTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(SyncFailureKeystoneTest, ExitsTwoWithItsMessageAndChangesNothing) {
  const FailureCase& c = GetParam();
  const ToolRun run =
      Run(c.units, Config(c.with_directory_section, c.password, c.api_key));
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.out, c.out);
  std::string err_prefix = c.err_prefix;
  if (const auto at = err_prefix.find("{directory}"); at != std::string::npos) {
    err_prefix.replace(at, std::string("{directory}").size(), directory_->Section());
  }
  EXPECT_THAT(run.err, StartsWith(err_prefix));
  EXPECT_THAT(run.err, testing::EndsWith("\n"));
  // Neither secret shows.
  EXPECT_THAT(run.err, Not(HasSubstr(kApiKey)));
  EXPECT_THAT(run.err, Not(HasSubstr("e2e+key")));
  EXPECT_THAT(run.err, Not(HasSubstr(admin_->Password())));
  EXPECT_EQ(directory_->Targets().size(), static_cast<std::size_t>(c.directory_requests));
  EXPECT_TRUE(Projects().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SyncFailureKeystoneTest,
    testing::Values(
        FailureCase{"MissingDirectorySection", false, std::nullopt, kApiKey, "Syncing projects...\n",
                    "projects_sync: no section names the unit directory: add a section [HOST] (or [HOST:PORT]) "
                    "with api1_key\n",
                    0},
        FailureCase{"FailedSignIn", true, "wrong-password", kApiKey, "",
                    "projects_sync: signing in as admin: Authentication failed\n", 0},
        // The directory refuses the key with an HTML page.
        FailureCase{"DirectoryRefusesTheKey", true, std::nullopt, "not the key", "Syncing projects...\n",
                    "projects_sync: fetching the unit list from {directory}: the unit directory answered 403 "
                    "Forbidden: <!DOCTYPE html>",
                    1},
        // Unit 2 names a parent that is not in the list.
        FailureCase{"ParentMissingFromTheList", true, std::nullopt, kApiKey, "Syncing projects...\n",
                    "projects_sync: Not full units list. len(units) == 2; *unit.ParentId == 9\n", 1,
                    json::array({Unit(1, 100, std::nullopt, "гц", "Центр"), Unit(2, 200, 9, "о1", "Отдел")})}),
    [](const auto& info) { return std::string(info.param.name); });

// A wrong identifier in the configuration makes Keystone answer a bare "not
// found": the message names the step and every identifier it used.
struct WrongIdCase {
  const char* name;
  bool wrong_role;  // else the cloud administrator's user ID is wrong
};

void PrintTo(const WrongIdCase& c, std::ostream* os) { *os << c.name; }

class WrongIdKeystoneTest : public SyncKeystoneTest, public testing::WithParamInterface<WrongIdCase> {};

TEST_P(WrongIdKeystoneTest, AssignmentFailureNamesRoleUserAndProject) {
  if (GetParam().wrong_role) {
    admin_role_id_ = "no-such-role";
  } else {
    cloud_admin_id_ = "no-such-user";
  }
  const ToolRun run = Run(json::array({Unit(1, 100, std::nullopt, "гц", "Центр")}), Config());
  EXPECT_EQ(run.exit_status, 2);
  const auto projects = Projects();
  ASSERT_EQ(projects.size(), 1u);
  const std::string id = projects.begin()->second["id"];
  EXPECT_EQ(run.out, "Syncing projects...\nProject \"ГЦ\" created\n");
  EXPECT_EQ(run.err, "projects_sync: assigning role " + admin_role_id_ + " to user " + cloud_admin_id_ +
                         " on project " + id + ": Resource not found\n");
}

INSTANTIATE_TEST_SUITE_P(Ids, WrongIdKeystoneTest,
                         testing::Values(WrongIdCase{"WrongRole", true}, WrongIdCase{"WrongUser", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Control characters of a name reach the terminal escaped; the project keeps
// the name as the directory gave it.
TEST_F(SyncKeystoneTest, ControlCharactersOfNamesArePrintedEscaped) {
  const ToolRun run = Run(json::array({Unit(1, 100, std::nullopt, "гц\x1b]0;x\x07", "Центр"),
                                       Unit(2, 200, 1, "о\xc2\x9b" "2J", "Отдел")}),
                          Config());
  ASSERT_EQ(run.exit_status, 0) << run.err;
  auto projects = Projects();
  ASSERT_EQ(projects.size(), 2u) << json(projects).dump(1);
  const json gc = projects.at("ГЦ\x1b]0;X\x07 [100]"), o = projects.at("О\xc2\x9b" "2J [200]");
  EXPECT_EQ(run.out, SyncOutput({{"ГЦ\\x1b]0;X\\x07", gc["id"]}, {"О\\u009b2J", o["id"]}}, "created"));
}

// A line that cannot be written stops the run like any error, with the
// system's reason on standard error, instead of carrying on unseen (or dying
// of SIGPIPE with nothing said).
struct LostOutputCase {
  const char* name;
  Stdout target;
  std::string err;
  std::string out;           // what the reader got
  std::size_t max_projects;  // the run stops at its first line that is lost
};

void PrintTo(const LostOutputCase& c, std::ostream* os) { *os << c.name; }

class LostOutputKeystoneTest : public SyncKeystoneTest, public testing::WithParamInterface<LostOutputCase> {};

TEST_P(LostOutputKeystoneTest, StopsWithExitTwoAndTheReason) {
  const LostOutputCase& c = GetParam();
  const ToolRun run = Run(json::array({Unit(1, 100, std::nullopt, "гц", "Центр"), Unit(2, 200, 1, "о1", "Отдел")}),
                          Config(), c.target);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 2) << "-1: killed by a signal";
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(run.out, c.out);
  EXPECT_LE(Projects().size(), c.max_projects);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, LostOutputKeystoneTest,
    testing::Values(
        LostOutputCase{"FullDevice", Stdout::kFullDevice,
                       "projects_sync: writing to standard output: No space left on device\n", "", 0},
        LostOutputCase{"Closed", Stdout::kClosed, "projects_sync: writing to standard output: Bad file descriptor\n",
                       "", 0},
        // The project whose line was lost was created: the failure says so.
        LostOutputCase{"ReaderGoneAfterFirstLine", Stdout::kPipeClosedAfterFirstLine,
                       "projects_sync: writing to standard output: Broken pipe\n"
                       "projects_sync: also done before stopping: Project \"ГЦ\" created\n",
                       "Syncing projects...\n", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// --jobs: units run on several workers, yet the lines come out as the
// sequential run prints them, and the projects end up the same. With a
// failure in the middle (unit 600's name is too long for Keystone, which
// refuses its creation), the lines stop where the sequential run stops; units
// already in flight finish, and once the directory shortens the name a second
// run leaves every worker count with the same projects.
struct ParallelCase {
  const char* name;
  unsigned jobs;
  bool failure;
};

void PrintTo(const ParallelCase& c, std::ostream* os) { *os << c.name; }

class ParallelKeystoneTest : public SyncKeystoneTest, public testing::WithParamInterface<ParallelCase> {
 protected:
  // Each project by name: what a sync sets, without the identifiers.
  std::map<std::string, std::string> State() {
    std::map<std::string, std::string> state;
    for (const auto& [name, p] : Projects()) {
      state[name] = json{{"description", p["description"]}, {"enabled", p["enabled"]},
                         {"PersNumber", p.value("PersNumber", json())},
                         {"ParentPersNumber", p.value("ParentPersNumber", json())},
                         {"role", admin_->HasRole(p["id"], cloud_admin_id_, admin_role_id_)}}
                        .dump();
    }
    return state;
  }
};

constexpr int kParallelUnits = 12;

TEST_P(ParallelKeystoneTest, LinesAndProjectsAsTheSequentialRun) {
  const ParallelCase& c = GetParam();
  json units = json::array();
  for (int i = 1; i <= kParallelUnits; ++i) {
    units.push_back(Unit(i, 100 * i, i == 1 ? std::nullopt : std::optional<int>(1), "о" + std::to_string(i),
                         "Отдел " + std::to_string(i)));
  }
  if (c.failure) units[5]["BriefName"] = Letters("я", 70);
  const std::vector<std::string> args = {"--jobs", std::to_string(c.jobs)};

  const ToolRun first = Run(units, Config(), Stdout::kCaptured, args);
  auto projects = Projects();
  std::string expected = "Syncing projects...\n";
  for (int i = 1; i <= kParallelUnits && !(c.failure && i == 6); ++i) {
    const std::string name = "О" + std::to_string(i) + " [" + std::to_string(100 * i) + "]";
    ASSERT_TRUE(projects.contains(name)) << name;
    expected += Handled("О" + std::to_string(i), projects.at(name)["id"], "created");
  }
  if (c.failure) {
    EXPECT_EQ(first.exit_status, 2);
    EXPECT_THAT(first.err, StartsWith("projects_sync: creating project \"" + Letters("Я", 70) + " [600]\": "));
    EXPECT_THAT(first.err, HasSubstr("is too long"));
    // The sequential run's lines: units 100 to 500, then the failure.
    expected = expected.substr(0, expected.find("Project \"О7\""));
    units[5]["BriefName"] = "о6";
    const ToolRun second = Run(units, Config(), Stdout::kCaptured, args);
    ASSERT_EQ(second.exit_status, 0) << second.err;
  } else {
    ASSERT_EQ(first.exit_status, 0) << first.err;
    expected += "Done: 12 created, 0 updated, 0 unchanged, 12 roles assigned, 0 stale, 0 disabled, 0 enabled again\n";
  }
  EXPECT_EQ(first.out, expected);

  std::map<std::string, std::string> want;
  for (int i = 1; i <= kParallelUnits; ++i) {
    want["О" + std::to_string(i) + " [" + std::to_string(100 * i) + "]"] =
        json{{"description", "Отдел " + std::to_string(i)}, {"enabled", true}, {"PersNumber", 100 * i},
             {"ParentPersNumber", i == 1 ? json(nullptr) : json(100)}, {"role", true}}
            .dump();
  }
  EXPECT_EQ(State(), want);
}

INSTANTIATE_TEST_SUITE_P(Jobs, ParallelKeystoneTest,
                         testing::Values(ParallelCase{"One", 1, false}, ParallelCase{"Four", 4, false},
                                         ParallelCase{"Sixteen", 16, false}, ParallelCase{"OneFailing", 1, true},
                                         ParallelCase{"FourFailing", 4, true},
                                         ParallelCase{"SixteenFailing", 16, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The identity address of a run, standing in front of Keystone: it forwards
// every request and counts the sign-ins (token creations), keeping the
// first token handed out.
class SignInCounter {
 public:
  explicit SignInCounter(std::string keystone)
      : keystone_(std::move(keystone)), server_([this](const test_support::RecordedRequest& r) { return Forward(r); }) {}

  std::string Url() const { return server_.Url() + "v3"; }
  int SignIns() const { return sign_ins_; }
  std::string FirstToken() const {
    std::lock_guard lock(mu_);
    return first_token_;
  }

 private:
  test_support::Reply Forward(const test_support::RecordedRequest& r) {
    http::Request request{.method = r.method, .url = keystone_ + r.target, .headers = {}, .body = std::nullopt};
    for (const char* name : {"Accept", "Content-Type", "X-Auth-Token", "X-Subject-Token", "User-Agent"}) {
      if (r.HasHeader(name)) request.headers.Add(name, r.Header(name));
    }
    if (!r.body.empty()) request.body = r.body;
    auto [response, err] = http::Send(request);
    if (err) return test_support::Reply{502, err.Message(), "text/plain"};
    test_support::Reply reply{response.status, response.body, response.headers.Get("Content-Type")};
    if (const std::string token = response.headers.Get("X-Subject-Token"); !token.empty()) {
      reply.headers.emplace_back("X-Subject-Token", token);
      if (r.method == "POST" && response.status == 201) {
        ++sign_ins_;
        std::lock_guard lock(mu_);
        if (first_token_.empty()) first_token_ = token;
      }
    }
    return reply;
  }

  std::string keystone_;
  std::atomic<int> sign_ins_ = 0;
  mutable std::mutex mu_;
  std::string first_token_;
  test_support::HttpServer server_;
};

// The tool's token revoked in the middle of a --jobs 8 run: the workers wait
// for one renewal, every refused request is sent again, and the run
// completes with every project made once.
TEST_F(SyncKeystoneTest, TokenRevokedInTheMiddleOfAParallelRunIsRenewedOnce) {
  constexpr int kUnits = 60;
  json units = json::array();
  for (int i = 1; i <= kUnits; ++i) units.push_back(Unit(i, 5000 + i, std::nullopt, "т" + std::to_string(i), "Отдел"));
  SignInCounter counter(admin_->Url());
  std::string config = Config();
  const std::string endpoint = "identity_endpoint = " + admin_->Url() + "\n";
  config.replace(config.find(endpoint), endpoint.size(), "identity_endpoint = " + counter.Url() + "\n");

  std::atomic<bool> done = false;
  std::atomic<bool> revoked = false;
  std::thread revoker([&] {
    KeystoneAdmin watcher(KeystonePrefix());
    while (!done) {
      if (watcher.ListProjects(domain_id_).size() >= kUnits / 4) {
        watcher.RevokeToken(counter.FirstToken());
        revoked = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });
  const ToolRun run = Run(units, config, Stdout::kCaptured, {"--jobs", "8"});
  done = true;
  revoker.join();

  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_TRUE(revoked) << "the run ended before a quarter of its projects were made";
  EXPECT_EQ(counter.SignIns(), 2) << "one sign-in and one renewal";
  EXPECT_EQ(Projects().size(), static_cast<std::size_t>(kUnits));
  EXPECT_THAT(run.out, HasSubstr("Done: 60 created, 0 updated, 0 unchanged, 60 roles assigned"));
}

TEST_F(SyncKeystoneTest, DryRunOnAnEmptyDomainPrintsThePlanAndChangesNothing) {
  const std::string before = Snapshot(*admin_, domain_id_, cloud_admin_id_);
  const ToolRun run = RunWith(kThreeUnits, {"--dry-run"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Syncing projects...\n"
            "Project \"ГЦ\" would be created\nAdmin role on the new project \"ГЦ\" would be assigned to cloud_admin\n"
            "Project \"О1\" would be created\nAdmin role on the new project \"О1\" would be assigned to cloud_admin\n"
            "Project \"О3\" would be created\nAdmin role on the new project \"О3\" would be assigned to cloud_admin\n"
            "Plan: 3 created, 0 updated, 0 unchanged, 3 roles assigned, 0 stale, 0 disabled, 0 enabled again\n");
  EXPECT_EQ(Snapshot(*admin_, domain_id_, cloud_admin_id_), before);
}

// On a synced domain, with one unit changed, one gone and one grant taken
// away, a dry run that asks for everything names each change and makes none.
TEST_F(SyncKeystoneTest, DryRunOnASyncedDomainPrintsOnlyTheChangesAndChangesNothing) {
  ASSERT_EQ(Run(kThreeUnits, Config()).exit_status, 0);
  const auto projects = Projects();
  const std::string o1 = projects.at("О1 [200]")["id"], o3 = projects.at("О3 [300]")["id"];
  admin_->RevokeRole(o1, cloud_admin_id_, admin_role_id_);
  json units = kThreeUnits;
  units[1]["Name"] = "отдел номер один";
  units[1]["ParentId"] = nullptr;
  units.erase(2);
  const std::string before = Snapshot(*admin_, domain_id_, cloud_admin_id_);

  const ToolRun run = RunWith(units, {"--dry-run", "--changed-only", "--disable-stale"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "Syncing projects...\n"
                     "Project \"О1\" would be updated: description \"Отдел один\" -> \"Отдел номер один\", "
                     "ParentPersNumber 100 -> null\n"
                     "Admin role on project " + o1 + " would be assigned to cloud_admin\n"
                     "Project \"О3 [300]\" would be disabled (PersNumber 300 has no unit)\n"
                     "Plan: 0 created, 1 updated, 1 unchanged, 1 roles assigned, 1 stale, "
                     "1 disabled, 0 enabled again\n");
  EXPECT_EQ(Snapshot(*admin_, domain_id_, cloud_admin_id_), before);
  EXPECT_FALSE(admin_->HasRole(o1, cloud_admin_id_, admin_role_id_));
  EXPECT_EQ(Projects().at("О3 [300]")["enabled"], true) << o3;
}

TEST_F(SyncKeystoneTest, ChangedOnlyRunOnUnchangedDataPrintsOnlyTheSummary) {
  SyncThreeUnits();
  ExpectInStep(kThreeUnits, {"--changed-only"}, 3);
}

// One unit renamed and one gone: one update and one stale line; then
// --disable-stale disables exactly the stale project, and a later run whose
// directory serves an empty list refuses before any write.
TEST_F(SyncKeystoneTest, RenamedUnitIsUpdatedGoneUnitIsStaleThenDisabled) {
  const auto [gc, o1, o3] = SyncThreeUnits();
  json units = kThreeUnits;
  units[1]["BriefName"] = "нов";
  units.erase(2);

  const ToolRun report = RunWith(units, {"--changed-only", "--report-stale"});
  ASSERT_EQ(report.exit_status, 0) << report.err;
  EXPECT_EQ(report.out, "Syncing projects...\nProject \"НОВ\" updated\n"
                        "Project \"О3 [300]\" has no unit (PersNumber 300)\n"
                        "Done: 0 created, 1 updated, 1 unchanged, 0 roles assigned, 1 stale, "
                        "0 disabled, 0 enabled again\n");
  auto projects = Projects();
  ASSERT_EQ(projects.size(), 3u) << json(projects).dump(1);
  EXPECT_EQ(projects.at("НОВ [200]")["id"], o1);
  EXPECT_EQ(projects.at("О3 [300]")["enabled"], true);

  const ToolRun disable = RunWith(units, {"--changed-only", "--disable-stale"});
  ASSERT_EQ(disable.exit_status, 0) << disable.err;
  EXPECT_EQ(disable.out, "Syncing projects...\nProject \"О3 [300]\" disabled (PersNumber 300 has no unit)\n"
                         "Done: 0 created, 0 updated, 2 unchanged, 0 roles assigned, 1 stale, "
                         "1 disabled, 0 enabled again\n");
  projects = Projects();
  ASSERT_EQ(projects.size(), 3u) << "disabled, never deleted";
  EXPECT_EQ(projects.at("О3 [300]")["enabled"], false);
  EXPECT_EQ(projects.at("О3 [300]")["id"], o3);
  EXPECT_EQ(projects.at("О3 [300]")["description"], "Отдел три") << "nothing else changes";
  EXPECT_EQ(projects.at("ГЦ [100]")["enabled"], true);
  EXPECT_EQ(projects.at("НОВ [200]")["enabled"], true);

  const std::string before = Snapshot(*admin_, domain_id_, cloud_admin_id_);
  const ToolRun empty = RunWith(json::array(), {"--disable-stale"});
  EXPECT_EQ(empty.exit_status, 2);
  EXPECT_EQ(empty.out, "Syncing projects...\n");
  EXPECT_EQ(empty.err, "projects_sync: refusing to disable 2 projects: the unit list is empty, and an empty answer "
                       "of the directory must not disable the domain\n");
  EXPECT_EQ(Snapshot(*admin_, domain_id_, cloud_admin_id_), before) << gc;
}

// Too many stale projects: the run refuses before its first write, the
// updates of the units included.
TEST_F(SyncKeystoneTest, DisableBeyondTheLimitRefusesBeforeAnyWrite) {
  ASSERT_EQ(Run(kThreeUnits, Config()).exit_status, 0);
  json units = json::array({kThreeUnits[0]});
  units[0]["Name"] = "новое имя";
  const std::string before = Snapshot(*admin_, domain_id_, cloud_admin_id_);
  const ToolRun run = RunWith(units, {"--disable-stale", "--max-disable", "1"});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.out, "Syncing projects...\n");
  EXPECT_EQ(run.err, "projects_sync: refusing to disable 2 projects whose PersNumber has no unit: more than "
                     "--max-disable 1\n");
  EXPECT_EQ(Snapshot(*admin_, domain_id_, cloud_admin_id_), before);
}

// --disable-stale marks the project it disables and keeps the project's own
// tags. Once the unit is back, a dry run names exactly the writes that the
// --changed-only run then makes, in plan order (a unit's enable before its
// grant); that run enables the project again and takes the mark away, and the
// run after it has nothing left to write.
TEST_F(SyncKeystoneTest, StaleProjectDisabledIsEnabledAgainWhenItsUnitIsBack) {
  const auto [gc, o1, o3] = SyncThreeUnits();
  admin_->UpdateProject(o3, {{"tags", {"keep-me", "also-mine"}}});

  const ToolRun disable = RunWith(json::array({kThreeUnits[0], kThreeUnits[1]}), {"--disable-stale"});
  ASSERT_EQ(disable.exit_status, 0) << disable.err;
  EXPECT_EQ(disable.out, SyncOutput({{"ГЦ", gc}, {"О1", o1}}, "updated") +
                             "Project \"О3 [300]\" disabled (PersNumber 300 has no unit)\n"
                             "Done: 0 created, 2 updated, 0 unchanged, 2 roles assigned, 1 stale, 1 disabled, "
                             "0 enabled again\n");
  const json disabled = Projects().at("О3 [300]");
  EXPECT_EQ(disabled["id"], o3);
  EXPECT_EQ(disabled["enabled"], false);
  EXPECT_THAT(Tags(disabled), testing::UnorderedElementsAre("keep-me", "also-mine", "projects-sync-disabled"));

  // Grants lost meanwhile come back too: unit 200's, and unit 300's after its enable.
  admin_->RevokeRole(o1, cloud_admin_id_, admin_role_id_);
  admin_->RevokeRole(o3, cloud_admin_id_, admin_role_id_);
  const std::string before = Snapshot(*admin_, domain_id_, cloud_admin_id_);
  const ToolRun dry = RunWith(kThreeUnits, {"--dry-run"});
  ASSERT_EQ(dry.exit_status, 0) << dry.err;
  EXPECT_EQ(dry.out, "Syncing projects...\n"
                     "Admin role on project " + o1 + " would be assigned to cloud_admin\n"
                     "Project \"О3 [300]\" would be enabled again (unit 300 is back)\n"
                     "Admin role on project " + o3 + " would be assigned to cloud_admin\n"
                     "Plan: 0 created, 0 updated, 3 unchanged, 2 roles assigned, 0 stale, 0 disabled, "
                     "1 enabled again\n");
  EXPECT_EQ(Snapshot(*admin_, domain_id_, cloud_admin_id_), before);

  const ToolRun enable = RunWith(kThreeUnits, {"--changed-only"});
  ASSERT_EQ(enable.exit_status, 0) << enable.err;
  EXPECT_EQ(enable.out, AsDone(dry.out));
  EXPECT_EQ(enable.err, "");
  const auto projects = Projects();
  ASSERT_EQ(projects.size(), 3u) << json(projects).dump(1);
  const json enabled = projects.at("О3 [300]");
  EXPECT_EQ(enabled["id"], o3);
  EXPECT_EQ(enabled["enabled"], true);
  EXPECT_THAT(Tags(enabled), testing::UnorderedElementsAre("keep-me", "also-mine"));
  EXPECT_EQ(enabled["description"], "Отдел три");
  EXPECT_TRUE(admin_->HasRole(o1, cloud_admin_id_, admin_role_id_));
  EXPECT_TRUE(admin_->HasRole(o3, cloud_admin_id_, admin_role_id_));

  ExpectInStep(kThreeUnits, {"--changed-only"}, 3);
}

// A project disabled by someone else carries no mark of this tool: it stays
// disabled whatever the run. Its unit's changes reach it, no run creates a
// second project for the unit, and once in step a --changed-only run writes
// nothing. With its unit gone it is not stale either.
TEST_F(SyncKeystoneTest, ProjectDisabledByHandStaysDisabled) {
  const auto [gc, o1, o3] = SyncThreeUnits();
  admin_->UpdateProject(o1, {{"enabled", false}});
  json units = kThreeUnits;
  units[1]["Name"] = "отдел номер один";

  const std::string before = Snapshot(*admin_, domain_id_, cloud_admin_id_);
  const ToolRun dry = RunWith(units, {"--dry-run"});
  ASSERT_EQ(dry.exit_status, 0) << dry.err;
  EXPECT_EQ(dry.out, "Syncing projects...\n"
                     "Project \"О1\" would be updated: description \"Отдел один\" -> \"Отдел номер один\"\n"
                     "Plan: 0 created, 1 updated, 2 unchanged, 0 roles assigned, 0 stale, 0 disabled, "
                     "0 enabled again\n");
  EXPECT_EQ(Snapshot(*admin_, domain_id_, cloud_admin_id_), before);

  const ToolRun changed = RunWith(units, {"--changed-only"});
  ASSERT_EQ(changed.exit_status, 0) << changed.err;
  EXPECT_EQ(changed.out, "Syncing projects...\nProject \"О1\" updated\n"
                         "Done: 0 created, 1 updated, 2 unchanged, 0 roles assigned, 0 stale, 0 disabled, "
                         "0 enabled again\n");
  const ToolRun plain = Run(units, Config());
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  EXPECT_EQ(plain.out, SyncOutput({{"ГЦ", gc}, {"О1", o1}, {"О3", o3}}, "updated"));
  EXPECT_EQ(plain.err, "");
  const auto projects = Projects();
  ASSERT_EQ(projects.size(), 3u) << json(projects).dump(1);
  EXPECT_EQ(projects.at("О1 [200]")["id"], o1);
  EXPECT_EQ(projects.at("О1 [200]")["enabled"], false);
  EXPECT_EQ(projects.at("О1 [200]")["description"], "Отдел номер один");

  ExpectInStep(units, {"--changed-only"}, 3);
  units.erase(1);
  ExpectInStep(units, {"--changed-only", "--disable-stale"}, 2);
}

// A renamed unit whose project is disabled keeps that project: renamed in
// place, never a second project with its PersNumber. Disabled by hand it
// stays disabled; disabled by this tool while the unit was gone, it is
// enabled again under its new name.
struct RenamedDisabledCase {
  const char* name;
  bool by_tool;  // else disabled by hand
};

void PrintTo(const RenamedDisabledCase& c, std::ostream* os) { *os << c.name; }

class RenamedDisabledKeystoneTest : public SyncKeystoneTest,
                                    public testing::WithParamInterface<RenamedDisabledCase> {};

TEST_P(RenamedDisabledKeystoneTest, KeepsItsProject) {
  const bool by_tool = GetParam().by_tool;
  const std::string o1 = SyncThreeUnits().o1;
  if (by_tool) {
    const ToolRun disable = RunWith(json::array({kThreeUnits[0], kThreeUnits[2]}), {"--disable-stale"});
    ASSERT_EQ(disable.exit_status, 0) << disable.err;
  } else {
    admin_->UpdateProject(o1, {{"enabled", false}});
  }
  ASSERT_EQ(Projects().at("О1 [200]")["enabled"], false);
  json units = kThreeUnits;
  units[1]["BriefName"] = "нов";

  const ToolRun run = RunWith(units, {"--changed-only"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, std::string("Syncing projects...\nProject \"НОВ\" updated\n") +
                         (by_tool ? "Project \"НОВ [200]\" enabled again (unit 200 is back)\n" : "") +
                         "Done: 0 created, 1 updated, 2 unchanged, 0 roles assigned, 0 stale, 0 disabled, " +
                         (by_tool ? "1" : "0") + " enabled again\n");
  const auto projects = Projects();
  ASSERT_EQ(projects.size(), 3u) << json(projects).dump(1);
  const json renamed = projects.at("НОВ [200]");
  EXPECT_EQ(renamed["id"], o1);
  EXPECT_EQ(renamed["enabled"], by_tool);
  EXPECT_EQ(renamed["PersNumber"], 200);
  EXPECT_THAT(Tags(renamed), testing::IsEmpty());
  EXPECT_EQ(std::count_if(projects.begin(), projects.end(),
                          [](const auto& p) { return p.second.value("PersNumber", json()) == 200; }),
            1);
}

INSTANTIATE_TEST_SUITE_P(Disabled, RenamedDisabledKeystoneTest,
                         testing::Values(RenamedDisabledCase{"ByHand", false}, RenamedDisabledCase{"ByTheTool", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// One unit whose step Keystone refuses (a name over its 64 characters), the
// creation of a new unit's project or the renaming of a synced one. Without
// --keep-going the run stops at that unit; with it, the unit is reported on
// standard error and gets no further write (no grant after a failed update),
// the units after it are synced, the summary counts it and the exit status is 2.
struct KeepGoingCase {
  const char* name;
  bool renames;  // else a new unit 250 fails its create
};

void PrintTo(const KeepGoingCase& c, std::ostream* os) { *os << c.name; }

class KeepGoingKeystoneTest : public SyncKeystoneTest, public testing::WithParamInterface<KeepGoingCase> {};

TEST_P(KeepGoingKeystoneTest, FailedUnitIsReportedAndTheOthersAreSynced) {
  const bool renames = GetParam().renames;
  const auto [gc, o1, o3] = SyncThreeUnits();
  // Grants to make on both sides of the failing unit.
  admin_->RevokeRole(o1, cloud_admin_id_, admin_role_id_);
  admin_->RevokeRole(o3, cloud_admin_id_, admin_role_id_);
  json units = kThreeUnits;
  const std::string too_long = Letters("Я", 70);
  std::string step;
  if (renames) {
    units[1]["BriefName"] = Letters("я", 70);
    step = "updating project \"" + too_long + " [200]\" (" + o1 + ")";
  } else {
    units.insert(units.begin() + 2, Unit(25, 250, 1, Letters("я", 70), "Отдел длинный"));
    step = "creating project \"" + too_long + " [250]\"";
  }
  const std::string grant_o1 = "Admin role on project " + o1 + " assigned to cloud_admin\n";

  const ToolRun stop = RunWith(units, {"--changed-only"});
  EXPECT_EQ(stop.exit_status, 2);
  EXPECT_EQ(stop.out, "Syncing projects...\n" + (renames ? "" : grant_o1));
  ASSERT_THAT(stop.err, StartsWith("projects_sync: " + step + ": "));
  EXPECT_THAT(stop.err, HasSubstr("is too long"));
  EXPECT_EQ(std::count(stop.err.begin(), stop.err.end(), '\n'), 1) << stop.err;
  EXPECT_FALSE(admin_->HasRole(o3, cloud_admin_id_, admin_role_id_)) << "unit 300 is not begun";
  const std::string step_and_reason = stop.err.substr(std::string("projects_sync: ").size());

  const ToolRun keep_going = RunWith(units, {"--changed-only", "--keep-going"});
  EXPECT_EQ(keep_going.exit_status, 2);
  EXPECT_EQ(keep_going.out, "Syncing projects...\nAdmin role on project " + o3 + " assigned to cloud_admin\n" +
                                "Done: 0 created, 0 updated, " + (renames ? "2" : "3") +
                                " unchanged, 1 roles assigned, 0 stale, 0 disabled, 0 enabled again, 1 failed\n");
  EXPECT_EQ(keep_going.err, "projects_sync: unit " + std::string(renames ? "200" : "250") + " failed: " +
                                step_and_reason);
  const auto projects = Projects();
  ASSERT_EQ(projects.size(), 3u) << json(projects).dump(1);
  EXPECT_EQ(projects.at("О1 [200]")["id"], o1) << "not renamed";
  EXPECT_EQ(admin_->HasRole(o1, cloud_admin_id_, admin_role_id_), !renames);
  EXPECT_TRUE(admin_->HasRole(o3, cloud_admin_id_, admin_role_id_));
}

INSTANTIATE_TEST_SUITE_P(Steps, KeepGoingKeystoneTest,
                         testing::Values(KeepGoingCase{"CreateRefused", false}, KeepGoingCase{"RenameRefused", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// An in-process identity service that signs in anyone and answers the
// rest through `handler`, with the tool's run against it and the local
// directory serving `units`.
class SyncWireTest : public testing::Test {
 protected:
  SyncWireTest() : base_(identity_.Url() + "v3/") {}

  void Serve(std::function<test_support::Reply(const test_support::RecordedRequest&)> handler) {
    const json token = {
        {"token",
         {{"expires_at", "2099-01-01T00:00:00.000000Z"},
          {"catalog",
           {{{"type", "identity"}, {"endpoints", {{{"interface", "public"}, {"region", "R"}, {"url", base_}}}}}}}}}};
    identity_.SetHandler([token, handler](const test_support::RecordedRequest& r) -> test_support::Reply {
      if (r.method == "POST" && r.path == "/v3/auth/tokens") {
        return {.status = 201, .body = token.dump(), .headers = {{"X-Subject-Token", "t"}}};
      }
      return handler(r);
    });
  }

  ToolRun RunTool(const json& units, std::vector<std::string> args = {}, bool stderr_terminal = false) {
    LocalDirectory directory({.cert_file = Tls::Get().cert(),
                              .key_file = Tls::Get().key(),
                              .api_key = "k",
                              .units = units.dump()});
    TempDir work;
    work.Write("project_and_roles.conf",
               "[openstack]\nprojects_domain_id = D\nadmin_role_id = R1\ncloud_admin_id = U1\n"
               "identity_endpoint = " + base_ + "\ndomain_name = Default\nusername = u\npassword = p\nregion = R\n[" +
                   directory.Section() + "]\napi1_key = k\n");
    return RunProgram(PROJECTS_SYNC_TOOL, work.path(),
                      {.args = std::move(args),
                       .extra_env = {"CURL_CA_BUNDLE=" + Tls::Get().ca()},
                       .limit = std::chrono::seconds(120),
                       .stdout_target = Stdout::kCaptured,
                       .stderr_terminal = stderr_terminal});
  }

  test_support::HttpServer identity_;
  std::string base_;
};

// A real service never answers so: the run must stop after the "created"
// line instead of assigning the role on a project without an identifier.
TEST_F(SyncWireTest, CreationAnsweredWithoutAProjectStopsBeforeTheRole) {
  Serve([](const test_support::RecordedRequest& r) -> test_support::Reply {
    if (r.method == "GET" && r.path == "/v3/projects") return {.body = R"({"projects": []})"};
    if (r.method == "POST" && r.path == "/v3/projects") return {.status = 201, .body = R"({"other": 1})"};
    return {.status = 404};
  });
  const ToolRun run = RunTool(json::array({Unit(1, 100, std::nullopt, "гц", "Центр")}));
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.out, "Syncing projects...\nProject \"ГЦ\" created\n");
  EXPECT_EQ(run.err, "projects_sync: Project \"ГЦ\" was created, but the answer names no project identifier\n");
  for (const auto& r : identity_.Requests()) EXPECT_NE(r.method, "PUT") << r.target;
}

// A listing Keystone cut short (its list_limit) leaves projects out; acting
// on it would create them a second time. The run stops before any write,
// naming the number listed and the setting.
TEST_F(SyncWireTest, TruncatedListingStopsBeforeAnyWrite) {
  Serve([](const test_support::RecordedRequest& r) -> test_support::Reply {
    if (r.method == "GET" && r.path == "/v3/projects") {
      return {.body = json{{"projects", {{{"id", "p1"}, {"name", "ГЦ [100]"}, {"PersNumber", 100}}}},
                           {"links", {{"next", nullptr}}},
                           {"truncated", true}}
                          .dump()};
    }
    return {.status = 201, .body = R"({"project": {"id": "new"}})"};
  });
  const ToolRun run = RunTool(json::array({Unit(1, 100, std::nullopt, "гц", "Центр"), Unit(2, 200, 1, "о1", "Отдел")}));
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.out, "Syncing projects...\n");
  EXPECT_EQ(run.err, "projects_sync: listing the projects of domain D: the identity service cut the project listing "
                     "short after 1 projects (\"truncated\": true with no next page); nothing was written: "
                     "Keystone's list_limit is below the domain's number of projects, raise it above that\n");
  for (const auto& r : identity_.Requests()) {
    EXPECT_TRUE(r.method == "GET" || r.path == "/v3/auth/tokens") << r.method << " " << r.target;
  }
}

// Watched on a terminal, the run shows its progress on standard error and
// erases it; standard output holds exactly the lines of an unwatched run.
TEST_F(SyncWireTest, ProgressOnATerminalLeavesStandardOutputAlone) {
  Serve([](const test_support::RecordedRequest& r) -> test_support::Reply {
    if (r.method == "GET") return {.body = R"({"projects": []})"};
    if (r.method == "POST") {
      const int pers = json::parse(r.body)["project"]["PersNumber"];
      return {.status = 201, .body = json{{"project", {{"id", "p" + std::to_string(pers)}}}}.dump()};
    }
    if (r.method == "PUT") return {.status = 204, .body = "", .content_type = ""};
    return {.status = 404};
  });
  json units = json::array();
  for (int i = 1; i <= 8; ++i) units.push_back(Unit(i, 100 * i, std::nullopt, "о" + std::to_string(i), "Отдел"));

  const ToolRun watched = RunTool(units, {"--jobs", "2"}, true);
  const ToolRun unwatched = RunTool(units, {"--jobs", "2"});
  ASSERT_EQ(watched.exit_status, 0) << watched.err;
  EXPECT_EQ(watched.out, unwatched.out);
  EXPECT_EQ(unwatched.err, "");
  EXPECT_THAT(watched.err, HasSubstr("0 of 8 units, 0 writes, 0:00 elapsed"));
  EXPECT_THAT(watched.err, Not(HasSubstr("Project")));
  ASSERT_FALSE(watched.err.empty());
  EXPECT_EQ(watched.err.back(), '\r') << "the line is erased at the end";
}

// In step, a --changed-only run only reads: the sign-in, the lookups of the
// domain, role and user, the listing and one listing of the grants. A grant
// listing Keystone marks truncated tells nothing, so then the grant is made
// again.
TEST_F(SyncWireTest, ChangedOnlyRunInStepMakesNoWriteRequest) {
  std::atomic<bool> truncated = false;  // read on the server's threads
  Serve([&truncated](const test_support::RecordedRequest& r) -> test_support::Reply {
    if (r.method == "GET" && (r.path == "/v3/domains/D" || r.path == "/v3/roles/R1" || r.path == "/v3/users/U1")) {
      return {.body = "{}"};
    }
    if (r.method == "GET" && r.path == "/v3/projects") {
      return {.body = json{{"projects",
                            {{{"id", "p1"}, {"name", "ГЦ [100]"}, {"description", "Центр"}, {"domain_id", "D"},
                              {"enabled", true}, {"is_domain", false}, {"PersNumber", 100},
                              {"ParentPersNumber", nullptr}}}}}
                          .dump()};
    }
    if (r.method == "GET" && r.path == "/v3/role_assignments") {
      return {.body = json{{"role_assignments",
                            {{{"role", {{"id", "R1"}}}, {"user", {{"id", "U1"}}},
                              {"scope", {{"project", {{"id", "p1"}}}}}}}},
                           {"truncated", truncated.load()}}
                          .dump()};
    }
    if (r.method == "PUT") return {.status = 204, .body = "", .content_type = ""};
    return {.status = 404};
  });
  const json units = json::array({Unit(1, 100, std::nullopt, "гц", "Центр")});

  ToolRun run = RunTool(units, {"--changed-only"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "Syncing projects...\nDone: 0 created, 0 updated, 1 unchanged, 0 roles assigned, 0 stale, "
                     "0 disabled, 0 enabled again\n");
  // Reads only (the pager may read a page more than once): no write at all.
  std::vector<std::string> writes, project_listings, grant_listings;
  for (const auto& r : identity_.Requests()) {
    if (r.method != "GET" && r.path != "/v3/auth/tokens") writes.push_back(r.method + " " + r.target);
    if (r.path == "/v3/projects") project_listings.push_back(r.target);
    if (r.path == "/v3/role_assignments") grant_listings.push_back(r.target);
  }
  EXPECT_THAT(writes, testing::IsEmpty());
  // The domain's projects, disabled ones too: no "enabled" filter.
  EXPECT_THAT(project_listings, testing::Not(testing::IsEmpty()));
  EXPECT_THAT(project_listings, testing::Each(std::string("/v3/projects?domain_id=D&is_domain=false&limit=500")));
  EXPECT_THAT(grant_listings, testing::ElementsAre("/v3/role_assignments?role.id=R1&user.id=U1"));

  truncated = true;
  identity_.ClearRequests();
  run = RunTool(units, {"--changed-only"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "Syncing projects...\nAdmin role on project p1 assigned to cloud_admin\n"
                     "Done: 0 created, 0 updated, 1 unchanged, 1 roles assigned, 0 stale, "
                     "0 disabled, 0 enabled again\n");
  ASSERT_FALSE(identity_.Requests().empty());
  EXPECT_EQ(identity_.Requests().back().method + " " + identity_.Requests().back().target,
            "PUT /v3/projects/p1/users/U1/roles/R1");
}

// The same on an in-process service whose answers take a varying while, so
// that units finish out of order: every worker count prints the bytes of
// --jobs 1 and sends the same requests; with one create refused in the
// middle, the same lines and the same message.
struct ParallelWireCase {
  const char* name;
  unsigned jobs;
  int refused;  // the PersNumber whose creation is refused, 0 for none
};

void PrintTo(const ParallelWireCase& c, std::ostream* os) { *os << c.name; }

class SyncWireParallelTest : public SyncWireTest, public testing::WithParamInterface<ParallelWireCase> {};

TEST_P(SyncWireParallelTest, SameBytesAsOneJob) {
  const int refused = GetParam().refused;
  // Half the units have a project (updated), half are created.
  json listed = json::array(), units = json::array();
  for (int i = 1; i <= 40; ++i) {
    units.push_back(Unit(i, 100 * i, std::nullopt, "о" + std::to_string(i), "Отдел"));
    if (i % 2 == 0) {
      listed.push_back({{"id", "p" + std::to_string(100 * i)}, {"name", "x"}, {"PersNumber", 100 * i}});
    }
  }
  std::atomic<unsigned> calls = 0;
  Serve([&](const test_support::RecordedRequest& r) -> test_support::Reply {
    // 0 to 6 ms, varying from call to call.
    std::this_thread::sleep_for(std::chrono::milliseconds((calls.fetch_add(1) * 7919u) % 7));
    if (r.method == "GET") return {.body = json{{"projects", listed}}.dump()};
    if (r.method == "POST") {
      const int pers = json::parse(r.body)["project"]["PersNumber"];
      if (pers == refused) return {.status = 409, .body = R"({"error": {"code": 409}})"};
      return {.status = 201, .body = json{{"project", {{"id", "new" + std::to_string(pers)}}}}.dump()};
    }
    if (r.method == "PATCH") return {.body = R"({"project": {}})"};
    if (r.method == "PUT") return {.status = 204, .body = "", .content_type = ""};
    return {.status = 404};
  });
  const auto requests = [this] {
    std::vector<std::string> all;
    for (const auto& r : identity_.Requests()) all.push_back(r.method + " " + r.target + " " + r.body);
    std::sort(all.begin(), all.end());
    return all;
  };

  const ToolRun one = RunTool(units, {"--jobs", "1"});
  const auto one_requests = requests();
  identity_.ClearRequests();
  const ToolRun many = RunTool(units, {"--jobs", std::to_string(GetParam().jobs)});

  EXPECT_EQ(one.exit_status, refused == 0 ? 0 : 2) << one.err;
  EXPECT_EQ(many.exit_status, one.exit_status);
  EXPECT_EQ(many.out, one.out);
  // The error line is the same; what units in flight wrote meanwhile follows
  // it, one line each, so that no write goes unsaid.
  EXPECT_THAT(many.err, StartsWith(one.err));
  std::istringstream extra(many.err.substr(std::min(one.err.size(), many.err.size())));
  for (std::string line; std::getline(extra, line);) {
    EXPECT_THAT(line, StartsWith("projects_sync: also done before stopping: "));
    EXPECT_THAT(one.out, Not(HasSubstr(line.substr(line.find(": ", 15) + 2))));
  }
  if (refused == 0) {
    EXPECT_EQ(requests(), one_requests);
    EXPECT_EQ(std::count(one.out.begin(), one.out.end(), '\n'), 1 + 80 + 1);
  } else {
    // Units after the refused one may have run on other workers, unprinted.
    EXPECT_GE(requests().size(), one_requests.size());
    EXPECT_THAT(one.out, HasSubstr("Admin role on project p" + std::to_string(refused - 100) + " assigned"));
    EXPECT_THAT(one.out, Not(HasSubstr("Project \"О" + std::to_string(refused / 100) + "\"")));
    EXPECT_THAT(one.out, Not(HasSubstr("Project \"О" + std::to_string(refused / 100 + 1) + "\"")));
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, SyncWireParallelTest,
                         testing::Values(ParallelWireCase{"Four", 4, 0}, ParallelWireCase{"Sixteen", 16, 0},
                                         ParallelWireCase{"FourRefused", 4, 1500},
                                         ParallelWireCase{"SixteenRefused", 16, 1500}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sync_keystone_test
}  // namespace e2e
