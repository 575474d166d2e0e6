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
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "keystone_admin.h"
#include "local_directory.h"
#include "sync_fixture.h"
#include "support/http/test_server.h"
#include "tool_runner.h"

namespace e2e {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using sync_fixture::kApiKey;
using sync_fixture::kDirectoryPort;
using sync_fixture::kDirectorySection;
using sync_fixture::RandomSuffix;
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

TEST_F(SyncKeystoneTest, DisabledProjectWithSamePersNumberIsNotMatched) {
  const std::string old_id = admin_->CreateProject(
      {{"domain_id", domain_id_}, {"name", "СТАРЫЙ [500]"}, {"enabled", false}, {"PersNumber", 500}});
  const ToolRun run = Run(json::array({Unit(1, 500, std::nullopt, "новый", "Новый отдел")}), Config());
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const auto projects = Projects();
  ASSERT_EQ(projects.size(), 2u);
  const json created = projects.at("НОВЫЙ [500]");
  EXPECT_EQ(run.out, SyncOutput({{"НОВЫЙ", created["id"]}}, "created"));
  EXPECT_EQ(created["enabled"], true);
  const json old = projects.at("СТАРЫЙ [500]");
  EXPECT_EQ(old["id"], old_id);
  EXPECT_EQ(old["enabled"], false);
  EXPECT_FALSE(admin_->HasRole(old_id, cloud_admin_id_, admin_role_id_));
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

// A disabled project holding the name of unit 200's project, but another
// PersNumber, is not unit 200's: its creation is refused (names are unique in
// a domain) after unit 100 is done, and the run stops there and keeps what it
// did. Once the blocker carries PersNumber 200, a second run updates the
// first two (the blocker as unit 200's own project) and creates the third.
TEST_F(SyncKeystoneTest, ErrorInTheLoopKeepsEarlierProjectsAndASecondRunFinishes) {
  const std::string blocker_id = admin_->CreateProject(
      {{"domain_id", domain_id_}, {"name", "О2 [200]"}, {"enabled", false}, {"PersNumber", 999}});
  const json units = json::array({Unit(1, 100, std::nullopt, "гц", "Головной центр"),
                                  Unit(2, 200, 1, "о2", "Отдел два"), Unit(3, 300, 1, "о3", "Отдел три")});

  const ToolRun first = Run(units, Config());
  EXPECT_EQ(first.exit_status, 2);
  auto projects = Projects();
  ASSERT_EQ(projects.size(), 2u) << json(projects).dump(1);
  const json gc = projects.at("ГЦ [100]");
  EXPECT_EQ(first.out, SyncOutput({{"ГЦ", gc["id"]}}, "created"));
  EXPECT_EQ(first.err, "projects_sync: creating project \"О2 [200]\" for unit 200: the name is taken by project " +
                           blocker_id + ", which has PersNumber 999\n");
  EXPECT_TRUE(admin_->HasRole(gc["id"], cloud_admin_id_, admin_role_id_));
  EXPECT_FALSE(admin_->HasRole(blocker_id, cloud_admin_id_, admin_role_id_));

  admin_->UpdateProject(blocker_id, {{"PersNumber", 200}});
  const ToolRun second = Run(units, Config());
  ASSERT_EQ(second.exit_status, 0) << second.err;
  projects = Projects();
  ASSERT_EQ(projects.size(), 3u) << json(projects).dump(1);
  const json o3 = projects.at("О3 [300]");
  EXPECT_EQ(second.out, SyncOutput({{"ГЦ", gc["id"]}, {"О2", blocker_id}}, "updated") +
                            Handled("О3", o3["id"], "created"));
  EXPECT_EQ(projects.at("О2 [200]")["description"], "Отдел два");
  EXPECT_EQ(projects.at("О2 [200]")["ParentPersNumber"], 100);
  EXPECT_EQ(projects.at("О2 [200]")["enabled"], false) << "adopted, not enabled";
  for (const std::string& id : {gc["id"].get<std::string>(), blocker_id, o3["id"].get<std::string>()}) {
    EXPECT_TRUE(admin_->HasRole(id, cloud_admin_id_, admin_role_id_)) << id;
  }
}

// A disabled project with the unit's name and PersNumber is left out of the
// listing, so its creation is refused; it is the unit's project all the same:
// updated, left disabled, given the role, and counted as an update.
TEST_F(SyncKeystoneTest, DisabledProjectOfTheUnitIsAdoptedAndStaysDisabled) {
  const std::string own_id = admin_->CreateProject({{"domain_id", domain_id_}, {"name", "ГЦ [100]"},
                                                    {"description", "старое"}, {"enabled", false},
                                                    {"PersNumber", 100}});
  const json units = json::array({Unit(1, 100, std::nullopt, "гц", "Головной центр")});
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--changed-only"}}) {
    const ToolRun run = RunWith(units, args);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::string out = SyncOutput({{"ГЦ", own_id}}, "updated");
    if (!args.empty()) out += "Done: 0 created, 1 updated, 0 unchanged, 1 roles assigned, 0 stale, 0 disabled\n";
    EXPECT_EQ(run.out, out);
    const auto projects = Projects();
    ASSERT_EQ(projects.size(), 1u) << json(projects).dump(1);
    EXPECT_EQ(projects.at("ГЦ [100]")["id"], own_id);
    EXPECT_EQ(projects.at("ГЦ [100]")["enabled"], false);
    EXPECT_EQ(projects.at("ГЦ [100]")["description"], "Головной центр");
    EXPECT_TRUE(admin_->HasRole(own_id, cloud_admin_id_, admin_role_id_));
  }
}

// The name is taken by a project that is not the unit's: the run stops at
// that unit, naming the project, its PersNumber or its lack of one, and the unit.
struct TakenNameCase {
  const char* name;
  json persNumber;  // the holder's, null for none
  std::string has;
};

void PrintTo(const TakenNameCase& c, std::ostream* os) { *os << c.name; }

class TakenNameKeystoneTest : public SyncKeystoneTest, public testing::WithParamInterface<TakenNameCase> {};

TEST_P(TakenNameKeystoneTest, StopsNamingTheHolderAndTheUnit) {
  json holder = {{"domain_id", domain_id_}, {"name", "О2 [200]"}, {"enabled", false}};
  if (!GetParam().persNumber.is_null()) holder["PersNumber"] = GetParam().persNumber;
  const std::string holder_id = admin_->CreateProject(holder);
  const ToolRun run = RunWith(json::array({Unit(2, 200, std::nullopt, "о2", "Отдел два")}), {"--jobs", "4"});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.out, "Syncing projects...\n");
  EXPECT_EQ(run.err, "projects_sync: creating project \"О2 [200]\" for unit 200: the name is taken by project " +
                         holder_id + ", which has " + GetParam().has + "\n");
  const auto projects = Projects();
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects.at("О2 [200]")["enabled"], false);
  EXPECT_NE(projects.at("О2 [200]").value("description", json("")), "Отдел два") << "not updated";
}

INSTANTIATE_TEST_SUITE_P(Holders, TakenNameKeystoneTest,
                         testing::Values(TakenNameCase{"AnotherPersNumber", 201, "PersNumber 201"},
                                         TakenNameCase{"NoPersNumber", nullptr, "no PersNumber"}),
                         [](const auto& info) { return std::string(info.param.name); });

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
  constexpr int kUnits = 120;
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
  std::string err_prefix;  // the start of the one line on standard error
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
  EXPECT_THAT(run.err, StartsWith(c.err_prefix));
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
                    "projects_sync: Unable to find " + kDirectorySection + "\n", 0},
        FailureCase{"FailedSignIn", true, "wrong-password", kApiKey, "",
                    "projects_sync: signing in as admin: Authentication failed\n", 0},
        // The directory refuses the key with an HTML page: not a unit list.
        FailureCase{"DirectoryRefusesTheKey", true, std::nullopt, "not the key", "Syncing projects...\n",
                    "projects_sync: fetching the unit list from " + kDirectorySection + ": Cannot parse: <!DOCTYPE html>",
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
        LostOutputCase{"ReaderGoneAfterFirstLine", Stdout::kPipeClosedAfterFirstLine,
                       "projects_sync: writing to standard output: Broken pipe\n", "Syncing projects...\n", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// --jobs: units run on several workers, yet the lines come out as the
// sequential run prints them, and the projects end up the same. With a
// failure in the middle (another unit's disabled project holds unit 600's
// name, so its creation is refused), the lines stop where the sequential run
// stops; units already in flight finish, and once the blocker is gone a
// second run leaves every worker count with the same projects.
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
  std::string blocker;
  if (c.failure) {
    blocker = admin_->CreateProject(
        {{"domain_id", domain_id_}, {"name", "О6 [600]"}, {"enabled", false}, {"PersNumber", 6000}});
  }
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
    EXPECT_EQ(first.err, "projects_sync: creating project \"О6 [600]\" for unit 600: the name is taken by project " +
                             blocker + ", which has PersNumber 6000\n");
    // The sequential run's lines: units 100 to 500, then the failure.
    expected = expected.substr(0, expected.find("Project \"О7\""));
    admin_->DeleteProject(blocker);
    const ToolRun second = Run(units, Config(), Stdout::kCaptured, args);
    ASSERT_EQ(second.exit_status, 0) << second.err;
  } else {
    ASSERT_EQ(first.exit_status, 0) << first.err;
    expected += "Done: 12 created, 0 updated, 0 unchanged, 12 roles assigned, 0 stale, 0 disabled\n";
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

// What the admin sees of the test's domain: every project and every role of
// the cloud administrator, in one comparable text.
std::string Snapshot(KeystoneAdmin& admin, const std::string& domain_id, const std::string& user_id) {
  std::vector<std::string> assignments;
  for (const json& a : admin.Assignments(user_id)) assignments.push_back(a.dump());
  std::sort(assignments.begin(), assignments.end());
  json projects = json::object();
  for (const json& p : admin.ListProjects(domain_id)) projects[p["name"].get<std::string>()] = p;
  return projects.dump(1) + "\n" + json(assignments).dump(1);
}

const json kThreeUnits = json::array({Unit(1, 100, std::nullopt, "гц", "Головной центр"),
                                      Unit(2, 200, 1, "о1", "Отдел один"), Unit(3, 300, 1, "о3", "Отдел три")});

TEST_F(SyncKeystoneTest, DryRunOnAnEmptyDomainPrintsThePlanAndChangesNothing) {
  const std::string before = Snapshot(*admin_, domain_id_, cloud_admin_id_);
  const ToolRun run = RunWith(kThreeUnits, {"--dry-run"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Syncing projects...\n"
            "Project \"ГЦ\" would be created\nAdmin role on the new project \"ГЦ\" would be assigned to cloud_admin\n"
            "Project \"О1\" would be created\nAdmin role on the new project \"О1\" would be assigned to cloud_admin\n"
            "Project \"О3\" would be created\nAdmin role on the new project \"О3\" would be assigned to cloud_admin\n"
            "Plan: 3 created, 0 updated, 0 unchanged, 3 roles assigned, 0 stale, 0 disabled\n");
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
                     "Plan: 0 created, 1 updated, 1 unchanged, 1 roles assigned, 1 stale, 1 disabled\n");
  EXPECT_EQ(Snapshot(*admin_, domain_id_, cloud_admin_id_), before);
  EXPECT_FALSE(admin_->HasRole(o1, cloud_admin_id_, admin_role_id_));
  EXPECT_EQ(Projects().at("О3 [300]")["enabled"], true) << o3;
}

TEST_F(SyncKeystoneTest, ChangedOnlyRunOnUnchangedDataPrintsOnlyTheSummary) {
  ASSERT_EQ(Run(kThreeUnits, Config()).exit_status, 0);
  const std::string before = Snapshot(*admin_, domain_id_, cloud_admin_id_);
  const ToolRun run = RunWith(kThreeUnits, {"--changed-only"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "Syncing projects...\n"
                     "Done: 0 created, 0 updated, 3 unchanged, 0 roles assigned, 0 stale, 0 disabled\n");
  EXPECT_EQ(Snapshot(*admin_, domain_id_, cloud_admin_id_), before);
}

// One unit renamed and one gone: one update and one stale line; then
// --disable-stale disables exactly the stale project, and a later run whose
// directory serves an empty list refuses before any write.
TEST_F(SyncKeystoneTest, RenamedUnitIsUpdatedGoneUnitIsStaleThenDisabled) {
  ASSERT_EQ(Run(kThreeUnits, Config()).exit_status, 0);
  const auto synced = Projects();
  const std::string gc = synced.at("ГЦ [100]")["id"], o1 = synced.at("О1 [200]")["id"],
                    o3 = synced.at("О3 [300]")["id"];
  json units = kThreeUnits;
  units[1]["BriefName"] = "нов";
  units.erase(2);

  const ToolRun report = RunWith(units, {"--changed-only", "--report-stale"});
  ASSERT_EQ(report.exit_status, 0) << report.err;
  EXPECT_EQ(report.out, "Syncing projects...\nProject \"НОВ\" updated\n"
                        "Project \"О3 [300]\" has no unit (PersNumber 300)\n"
                        "Done: 0 created, 1 updated, 1 unchanged, 0 roles assigned, 1 stale, 0 disabled\n");
  auto projects = Projects();
  ASSERT_EQ(projects.size(), 3u) << json(projects).dump(1);
  EXPECT_EQ(projects.at("НОВ [200]")["id"], o1);
  EXPECT_EQ(projects.at("О3 [300]")["enabled"], true);

  const ToolRun disable = RunWith(units, {"--changed-only", "--disable-stale"});
  ASSERT_EQ(disable.exit_status, 0) << disable.err;
  EXPECT_EQ(disable.out, "Syncing projects...\nProject \"О3 [300]\" disabled (PersNumber 300 has no unit)\n"
                         "Done: 0 created, 0 updated, 2 unchanged, 0 roles assigned, 1 stale, 1 disabled\n");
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
    LocalDirectory directory({.port = kDirectoryPort,
                              .cert_file = Tls::Get().cert(),
                              .key_file = Tls::Get().key(),
                              .api_key = "k",
                              .units = units.dump()});
    TempDir work;
    work.Write("project_and_roles.conf",
               "[openstack]\nprojects_domain_id = D\nadmin_role_id = R1\ncloud_admin_id = U1\n"
               "identity_endpoint = " + base_ + "\ndomain_name = Default\nusername = u\npassword = p\nregion = R\n[" +
                   kDirectorySection + "]\napi1_key = k\n");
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

// In step, a --changed-only run only reads: the sign-in, the listing and one
// listing of the grants. A grant listing Keystone marks truncated tells
// nothing, so then the grant is made again.
TEST_F(SyncWireTest, ChangedOnlyRunInStepMakesNoWriteRequest) {
  std::atomic<bool> truncated = false;  // read on the server's threads
  Serve([&truncated](const test_support::RecordedRequest& r) -> test_support::Reply {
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
                     "0 disabled\n");
  // Reads only (the pager may read a page more than once): no write at all.
  std::vector<std::string> writes, grant_listings;
  for (const auto& r : identity_.Requests()) {
    if (r.method != "GET" && r.path != "/v3/auth/tokens") writes.push_back(r.method + " " + r.target);
    if (r.path == "/v3/role_assignments") grant_listings.push_back(r.target);
  }
  EXPECT_THAT(writes, testing::IsEmpty());
  EXPECT_THAT(grant_listings, testing::ElementsAre("/v3/role_assignments?role.id=R1&user.id=U1"));

  truncated = true;
  identity_.ClearRequests();
  run = RunTool(units, {"--changed-only"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "Syncing projects...\nAdmin role on project p1 assigned to cloud_admin\n"
                     "Done: 0 created, 0 updated, 1 unchanged, 1 roles assigned, 0 stale, 0 disabled\n");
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
  EXPECT_EQ(many.err, one.err);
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
}  // namespace e2e
