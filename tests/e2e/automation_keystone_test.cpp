// The tool as a pipeline or a service runs it, against the real Keystone:
// JSON Lines whose counts agree with what Keystone holds, the same objects
// for any number of jobs, --detailed-exitcode, a SIGTERM in the middle of a
// run that leaves no unit half-written, and a second run refused while the
// first holds the lock.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sync_fixture.h"
#include "tool_runner.h"

namespace e2e {
namespace automation_keystone_test {
namespace {

using nlohmann::json;
using sync_fixture::SyncKeystoneTest;
using sync_fixture::Unit;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Every line of standard output parsed; the format object first, the summary
// last.
std::vector<json> Events(const ToolRun& run) {
  std::vector<json> events;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    try {
      events.push_back(json::parse(line));
    } catch (const json::parse_error& e) {
      ADD_FAILURE() << "not JSON: " << line << ": " << e.what();
    }
  }
  if (events.empty()) {
    ADD_FAILURE() << "no output: " << run.err;
    return events;
  }
  EXPECT_EQ(events.front(), json({{"format", "projects_sync/1"}}));
  EXPECT_EQ(events.back()["kind"], "summary") << run.out;
  return events;
}

// The objects of one kind.
std::vector<json> OfKind(const std::vector<json>& events, const std::string& kind) {
  std::vector<json> out;
  for (const json& e : events) {
    if (e.value("kind", "") == kind) out.push_back(e);
  }
  return out;
}

json Units(int count) {
  json units = json::array();
  for (int i = 1; i <= count; ++i) {
    units.push_back(Unit(i, 1000 + i, i == 1 ? std::nullopt : std::optional<int>(1), "о" + std::to_string(i),
                         "Отдел " + std::to_string(i)));
  }
  return units;
}

class AutomationKeystoneTest : public SyncKeystoneTest {
 protected:
  void SetUp() override {
    SyncKeystoneTest::SetUp();
    if (HasFatalFailure()) return;
    work_.Write("project_and_roles.conf", Config());
  }

  // A run in the test's one working folder, so that runs share the lock.
  ToolRun Tool(const json& units, std::vector<std::string> args) {
    directory_->SetUnits(units.dump());
    return RunProgram(PROJECTS_SYNC_TOOL, work_.path(), options(std::move(args)));
  }

  // The same through a shell that writes the tool's PID (which exec keeps)
  // into pidFile_ first, so that the test can signal it.
  ToolRun ToolWithPid(std::vector<std::string> args) {
    args.insert(args.begin(), {"-c", "echo $$ > '" + pidFile_ + "'; exec \"$0\" \"$@\"", PROJECTS_SYNC_TOOL});
    return RunProgram("/bin/sh", work_.path(), options(std::move(args)));
  }

  // The PID ToolWithPid wrote, once it is there.
  pid_t WaitForPid() {
    for (int i = 0; i < 1000; ++i) {
      std::ifstream file(pidFile_);
      pid_t pid = 0;
      if (file >> pid && pid > 0) return pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no PID in " << pidFile_;
    return 0;
  }

  // Waits until the domain holds at least `count` projects.
  bool WaitForProjects(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    try {
      while (std::chrono::steady_clock::now() < deadline) {
        if (admin_->ListProjects(domain_id_).size() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    return false;
  }

  // The projects on which the cloud administrator holds the role.
  std::set<std::string> Granted() {
    std::set<std::string> ids;
    for (const json& a : admin_->Assignments(cloud_admin_id_)) {
      if (a["role"]["id"] == admin_role_id_) ids.insert(a["scope"]["project"]["id"].get<std::string>());
    }
    return ids;
  }

  TempDir work_;
  const std::string pidFile_ = (work_.path() / "tool.pid").string();

 private:
  RunOptions options(std::vector<std::string> args) const {
    return {.args = std::move(args),
            .extra_env = {"CURL_CA_BUNDLE=" + sync_fixture::Tls::Get().ca()},
            .limit = std::chrono::seconds(180)};
  }
};

// A dry run on an empty domain, the first run, then a --changed-only run on
// unchanged data: every line JSON, every unit an object, the summary's counts
// what Keystone then holds.
TEST_F(AutomationKeystoneTest, JsonOfADryRunAFirstRunAndAChangedOnlyRun) {
  const json units = Units(3);
  const ToolRun dry = Tool(units, {"--output", "json", "--dry-run"});
  ASSERT_EQ(dry.exit_status, 0) << dry.err;
  EXPECT_EQ(dry.err, "");
  std::vector<json> events = Events(dry);
  ASSERT_EQ(events.size(), 8u) << dry.out;
  EXPECT_EQ(events[1], json::parse(R"({"kind":"create","persNumber":1001,"name":"О1 [1001]","dryRun":true})"));
  EXPECT_EQ(events[2], json::parse(R"({"kind":"grant","persNumber":1001,"name":"О1 [1001]","dryRun":true})"));
  json summary = events.back();
  EXPECT_EQ(summary["counts"], json::parse(R"({"created":3,"updated":0,"unchanged":0,"rolesAssigned":3,"stale":0,
                                              "disabled":0,"enabledAgain":0,"failed":0})"));
  EXPECT_EQ(summary["exitStatus"], 0);
  EXPECT_EQ(summary["dryRun"], true);
  EXPECT_TRUE(summary["durationSeconds"].is_number());
  EXPECT_TRUE(Projects().empty());

  const ToolRun first = Tool(units, {"--output", "json"});
  ASSERT_EQ(first.exit_status, 0) << first.err;
  events = Events(first);
  const auto projects = Projects();
  ASSERT_EQ(projects.size(), 3u);
  const std::vector<json> creates = OfKind(events, "create"), grants = OfKind(events, "grant");
  ASSERT_EQ(creates.size(), 3u);
  ASSERT_EQ(grants.size(), 3u);
  const std::set<std::string> granted = Granted();
  for (std::size_t i = 0; i < 3; ++i) {
    const json& p = projects.at(creates[i]["name"]);
    EXPECT_EQ(creates[i]["projectId"], p["id"]);
    EXPECT_EQ(creates[i]["persNumber"], p["PersNumber"]);
    EXPECT_EQ(creates[i]["dryRun"], false);
    EXPECT_EQ(grants[i]["projectId"], p["id"]);
    EXPECT_TRUE(granted.contains(p["id"])) << p["name"];
  }
  summary = events.back();
  EXPECT_EQ(summary["counts"]["created"], projects.size());
  EXPECT_EQ(summary["counts"]["rolesAssigned"], granted.size());
  EXPECT_EQ(summary["dryRun"], false);

  const ToolRun settled = Tool(units, {"--output", "json", "--changed-only"});
  ASSERT_EQ(settled.exit_status, 0) << settled.err;
  events = Events(settled);
  ASSERT_EQ(events.size(), 5u) << settled.out;
  const std::vector<json> unchanged = OfKind(events, "unchanged");
  ASSERT_EQ(unchanged.size(), 3u);
  for (const json& u : unchanged) EXPECT_EQ(u["projectId"], projects.at(u["name"])["id"]);
  EXPECT_EQ(events.back()["counts"], json::parse(R"({"created":0,"updated":0,"unchanged":3,"rolesAssigned":0,
                                                     "stale":0,"disabled":0,"enabledAgain":0,"failed":0})"));
}

// The objects come in the order of the plan whatever the number of jobs.
TEST_F(AutomationKeystoneTest, JsonIsTheSameForOneJobAndEightButForTheDuration) {
  const json units = Units(12);
  ASSERT_EQ(Tool(units, {"--jobs", "8"}).exit_status, 0);
  std::string outputs[2];
  const char* jobs[] = {"1", "8"};
  for (int i = 0; i < 2; ++i) {
    const ToolRun run = Tool(units, {"--output", "json", "--jobs", jobs[i], "--report-stale"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    for (json e : Events(run)) {
      e.erase("durationSeconds");
      outputs[i] += e.dump() + "\n";
    }
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_THAT(outputs[0], HasSubstr(R"("rolesAssigned":12)"));
}

// 3 for a change made or found, 0 once there is none (also for the plain
// run, which rewrites the same values), 2 for an error.
TEST_F(AutomationKeystoneTest, DetailedExitcodeZeroThreeTwo) {
  const json units = Units(2);
  EXPECT_EQ(Tool(units, {"--dry-run", "--detailed-exitcode"}).exit_status, 3);
  EXPECT_TRUE(Projects().empty());
  EXPECT_EQ(Tool(units, {"--detailed-exitcode"}).exit_status, 3);
  EXPECT_EQ(Tool(units, {"--dry-run", "--detailed-exitcode"}).exit_status, 0);
  EXPECT_EQ(Tool(units, {"--detailed-exitcode"}).exit_status, 0);
  EXPECT_EQ(Tool(units, {"--changed-only", "--detailed-exitcode"}).exit_status, 0);

  admin_->RevokeRole(Projects().at("О2 [1002]")["id"], cloud_admin_id_, admin_role_id_);
  EXPECT_EQ(Tool(units, {"--dry-run", "--detailed-exitcode"}).exit_status, 3);
  // An empty unit list refused by --disable-stale.
  const ToolRun refused = Tool(json::array(), {"--disable-stale", "--detailed-exitcode", "--output", "json"});
  EXPECT_EQ(refused.exit_status, 2);
  EXPECT_EQ(Events(refused).back()["exitStatus"], 2);
}

// SIGTERM in the middle of a 100-unit run on eight jobs: the units in flight
// finish, each project made has its role, the stop line counts them, and the
// next --changed-only run finishes the job without a duplicate.
TEST_F(AutomationKeystoneTest, SigtermInTheMiddleLeavesNoHalfWrittenUnit) {
  constexpr int kUnits = 100;
  const json units = Units(kUnits);
  directory_->SetUnits(units.dump());
  ToolRun stopped;
  std::thread run([&] { stopped = ToolWithPid({"--jobs", "8"}); });
  const pid_t pid = WaitForPid();
  const bool started = WaitForProjects(20);
  if (pid > 0) kill(pid, SIGTERM);
  run.join();
  ASSERT_TRUE(started) << stopped.err;

  EXPECT_EQ(stopped.exit_status, 2) << stopped.err;
  const auto projects = Projects();
  ASSERT_LT(projects.size(), static_cast<std::size_t>(kUnits)) << "the run ended before the signal";
  EXPECT_EQ(stopped.err, "projects_sync: stopped by SIGTERM after " + std::to_string(projects.size()) + " of " +
                             std::to_string(kUnits) + " units\n");
  EXPECT_THAT(stopped.out, HasSubstr("Done: " + std::to_string(projects.size()) + " created"));
  const std::set<std::string> granted = Granted();
  for (const auto& [name, p] : projects) EXPECT_TRUE(granted.contains(p["id"])) << name << " has no role";

  const ToolRun next = Tool(units, {"--changed-only", "--jobs", "8"});
  ASSERT_EQ(next.exit_status, 0) << next.err;
  EXPECT_THAT(next.out, HasSubstr("Done: " + std::to_string(kUnits - projects.size()) + " created, 0 updated, " +
                                  std::to_string(projects.size()) + " unchanged"));
  const json all = admin_->ListProjects(domain_id_);
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kUnits));
  std::set<int> persNumbers;
  for (const json& p : all) persNumbers.insert(p["PersNumber"].get<int>());
  EXPECT_EQ(persNumbers.size(), static_cast<std::size_t>(kUnits)) << "a duplicate";
  EXPECT_EQ(Granted().size(), static_cast<std::size_t>(kUnits));
}

// A run started while another holds the lock is refused at once, naming the
// lock and the holder, and writes nothing; a dry run beside it is not.
TEST_F(AutomationKeystoneTest, SecondRunAtOnceIsRefusedAndWritesNothing) {
  constexpr int kUnits = 300;
  directory_->SetUnits(Units(kUnits).dump());
  ToolRun first;
  std::thread run([&] { first = ToolWithPid({"--jobs", "2"}); });
  const pid_t pid = WaitForPid();
  const bool started = WaitForProjects(1);

  json other = Units(kUnits);
  other.push_back(Unit(9999, 9999, 1, "чужой", "Чужой отдел"));
  const ToolRun second = Tool(other, {"--output", "json"});
  const ToolRun dry = Tool(other, {"--dry-run"});
  if (pid > 0) kill(pid, SIGTERM);
  run.join();
  ASSERT_TRUE(started) << first.err;

  EXPECT_EQ(second.exit_status, 2);
  EXPECT_THAT(second.err, MatchesRegex("projects_sync: another run holds the lock .*project_and_roles\\.conf\\.lock "
                                       "\\(PID " + std::to_string(pid) + "\\)\n"));
  EXPECT_EQ(Events(second).size(), 2u) << second.out;
  EXPECT_EQ(dry.exit_status, 0) << dry.err;
  EXPECT_FALSE(Projects().contains("ЧУЖОЙ [9999]"));
  EXPECT_EQ(first.exit_status, 2) << "stopped";
}

}  // namespace
}  // namespace automation_keystone_test
}  // namespace e2e
