// The apply step against an identity service in memory: what it writes, what
// it reports in which order, the adoption of a name taken since the listing,
// and a failure in the middle, with and without --keep-going, on one and
// several threads.
#include "projects_sync/apply.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "captured_terminal.h"
#include "fake_identity.h"
#include "projects_sync/failure.h"

namespace projects_sync {
namespace apply_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::CapturedTerminal;
using testing::FakeIdentity;

WantedProject Unit(std::int64_t pers, std::string brief) {
  return WantedProject{.persNumber = pers,
                       .briefName = brief,
                       .name = brief + " [" + std::to_string(pers) + "]",
                       .description = "Отдел " + brief,
                       .parentPersNumber = std::nullopt};
}

ListedProject Project(std::string id, std::int64_t pers, std::string name, bool enabled = true) {
  ListedProject p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.enabled = enabled;
  p.extra = {{"PersNumber", pers}, {"ParentPersNumber", nullptr}};
  return p;
}

SyncPlan Planned(const std::vector<WantedProject>& units, FakeIdentity& identity, bool changedOnly = false) {
  auto [listed, list_err] = identity.ListProjects();
  auto [plan, err] = Plan(units, listed, identity.ListGrants().first,
                          PlanOptions{.domainID = "dom", .changedOnly = changedOnly});
  EXPECT_FALSE(err) << err.Message();
  return plan;
}

ApplyOptions Jobs(unsigned jobs, bool keepGoing = false) {
  return ApplyOptions{.jobs = jobs, .keepGoing = keepGoing, .adminRoleID = "R", .cloudAdminID = "U"};
}

// A project made since the listing that holds the unit's name, letter case
// aside, and carries its PersNumber is the unit's own: updated, its enabled
// left alone, given the role; reported and counted as an update.
TEST(ApplyTest, CreateOfATakenNameAdoptsTheUnitsOwnProject) {
  FakeIdentity identity;
  const SyncPlan plan = Planned({Unit(7, "ОТД")}, identity);
  identity.unlisted.push_back(Project("own", 7, "отд [7]", false));
  CapturedTerminal out;
  TextReporter reporter(out.terminal(), {.summary = true});
  const PlanCounts done = Apply(plan, identity, reporter, Jobs(1));
  reporter.Finished({.counts = done});

  EXPECT_THAT(identity.Writes(),
              ElementsAre(R"(update own {"ParentPersNumber":null,"description":"Отдел ОТД","name":"ОТД [7]"})",
                          "grant own"));
  EXPECT_FALSE(identity.unlisted.front().enabled);
  EXPECT_EQ(out.Out(),
            "Project \"ОТД\" updated\nAdmin role on project own assigned to cloud_admin\n"
            "Done: 0 created, 1 updated, 0 unchanged, 1 roles assigned, 0 stale, 0 disabled, 0 enabled again\n");
}

TEST(ApplyTest, CreateOfANameTakenByAnotherPersNumberStopsNamingIt) {
  FakeIdentity identity;
  const SyncPlan plan = Planned({Unit(7, "ОТД")}, identity);
  identity.unlisted.push_back(Project("other", 8, "ОТД [7]"));
  CapturedTerminal out;
  TextReporter reporter(out.terminal(), {});
  try {
    Apply(plan, identity, reporter, Jobs(1));
    FAIL() << "the create went through";
  } catch (const StepFailed& failed) {
    EXPECT_STREQ(failed.what(),
                 "creating project \"ОТД [7]\" for unit 7: the name is taken by project other, which has PersNumber 8");
  }
  EXPECT_TRUE(identity.Writes().empty());
}

// A create whose answer was lost may have been stored: the name is looked up
// and the unit's own project updated; the create is never sent again.
TEST(ApplyTest, CreateWhoseAnswerWasLostIsLookedUpNotSentAgain) {
  FakeIdentity identity;
  identity.answersLost.insert("ОТД [7]");
  const SyncPlan plan = Planned({Unit(7, "ОТД")}, identity);
  CapturedTerminal out;
  TextReporter reporter(out.terminal(), {});
  Apply(plan, identity, reporter, Jobs(1));
  EXPECT_THAT(identity.Writes(),
              ElementsAre("create ОТД [7]",
                          R"(update id-7 {"ParentPersNumber":null,"description":"Отдел ОТД","name":"ОТД [7]"})",
                          "grant id-7"));
  EXPECT_EQ(out.Out(), "Project \"ОТД\" updated\nAdmin role on project id-7 assigned to cloud_admin\n");
}

TEST(ApplyTest, CreateWhoseAnswerWasLostAndNothingStoredStopsNamingTheLostAnswer) {
  FakeIdentity identity;
  identity.answersLost.insert("ОТД [7]");
  identity.failures["create ОТД [7]"] = "POST https://keystone/v3/projects failed: sent, but its answer was lost";
  const SyncPlan plan = Planned({Unit(7, "ОТД")}, identity);
  CapturedTerminal out;
  TextReporter reporter(out.terminal(), {});
  try {
    Apply(plan, identity, reporter, Jobs(1));
    FAIL() << "the lost answer was taken as success";
  } catch (const StepFailed& failed) {
    EXPECT_STREQ(failed.what(), "creating project \"ОТД [7]\" for unit 7: POST https://keystone/v3/projects failed: "
                                "sent, but its answer was lost");
  }
  EXPECT_THAT(identity.Writes(), ElementsAre("create ОТД [7]"));
}

std::vector<WantedProject> TenUnits() {
  std::vector<WantedProject> units;
  for (int i = 1; i <= 10; ++i) units.push_back(Unit(i, "U" + std::to_string(i)));
  return units;
}

// The lines of units created and granted.
std::string CreatedLines(std::vector<int> units) {
  std::string lines;
  for (int i : units) {
    const std::string n = std::to_string(i);
    lines += "Project \"U" + n + "\" created\nAdmin role on project id-" + n + " assigned to cloud_admin\n";
  }
  return lines;
}

class ApplyParallelFailureTest : public ::testing::TestWithParam<unsigned> {};

// Without --keep-going the first failure ends the run: the lines stop where
// one job would have stopped, whatever the number of jobs; what the units in
// flight wrote meanwhile is named by the failure, so that nothing written goes
// unsaid.
TEST_P(ApplyParallelFailureTest, FirstFailureStopsTheRunAtThatUnitsLines) {
  FakeIdentity identity;
  identity.failures["create U5 [5]"] = "Request Entity Too Large";
  const SyncPlan plan = Planned(TenUnits(), identity);
  CapturedTerminal out;
  TextReporter reporter(out.terminal(), {});
  ApplyProgress progress;
  try {
    Apply(plan, identity, reporter, Jobs(GetParam()), &progress);
    FAIL() << "the failure was not raised";
  } catch (const StepFailed& failed) {
    EXPECT_STREQ(failed.what(), "creating project \"U5 [5]\": Request Entity Too Large");
  }
  const std::vector<std::string>& alsoDone = progress.alsoDone;
  EXPECT_EQ(out.Out(), CreatedLines({1, 2, 3, 4}));
  // Four jobs may have had units 6 to 8 in flight.
  std::string told = out.Out();
  for (const std::string& line : alsoDone) told += line + "\n";
  for (const std::string& write : identity.Writes()) {
    const std::string id = write.starts_with("create ") ? write.substr(write.find('[') + 1) : write.substr(6);
    EXPECT_THAT(told, HasSubstr(write.starts_with("create ") ? "\"U" + id.substr(0, id.size() - 1) + "\" created"
                                                             : "project " + id + " assigned"))
        << write;
  }
  if (GetParam() == 1) {
    EXPECT_TRUE(alsoDone.empty());
  }
}

// A line that cannot be printed stops the run; the write it told of is named.
TEST(ApplyTest, WriteWhoseLineFailedIsNamedByTheFailure) {
  FakeIdentity identity;
  const SyncPlan plan = Planned({Unit(1, "U1"), Unit(2, "U2")}, identity);
  const int device = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(device, 0);
  Terminal full(device, STDERR_FILENO);
  TextReporter reporter(full, {});
  ApplyProgress progress;
  try {
    Apply(plan, identity, reporter, Jobs(1), &progress);
    FAIL() << "the lost line went unnoticed";
  } catch (const core::Fatal& fatal) {
    EXPECT_STREQ(fatal.what(), "writing to standard output: No space left on device");
  }
  EXPECT_THAT(progress.alsoDone, ElementsAre("Project \"U1\" created"));
  EXPECT_THAT(identity.Writes(), ElementsAre("create U1 [1]"));
  close(device);
}

// With it the failed unit gets no further write (no grant), is reported on
// the error stream in its turn and counted, and every other unit is synced.
TEST_P(ApplyParallelFailureTest, KeepGoingSyncsTheOthersAndCountsTheFailure) {
  FakeIdentity identity;
  identity.failures["create U5 [5]"] = "Request Entity Too Large";
  identity.failures["grant id-8"] = "Service Unavailable";
  const SyncPlan plan = Planned(TenUnits(), identity);
  CapturedTerminal out;
  TextReporter reporter(out.terminal(), {.summary = true, .keepGoing = true});
  const PlanCounts done = Apply(plan, identity, reporter, Jobs(GetParam(), true));
  reporter.Finished({.counts = done});

  EXPECT_EQ(done.failed, 2u);
  EXPECT_EQ(done.created, 9u);
  EXPECT_EQ(done.rolesAssigned, 8u);
  EXPECT_EQ(identity.Projects().size(), 9u);
  std::string expected = CreatedLines({1, 2, 3, 4, 6, 7}) + "Project \"U8\" created\n" + CreatedLines({9, 10});
  expected += "Done: 9 created, 0 updated, 0 unchanged, 8 roles assigned, 0 stale, 0 disabled, 0 enabled again, "
              "2 failed\n";
  EXPECT_EQ(out.Out(), expected);
  EXPECT_THAT(out.Err(), HasSubstr("projects_sync: unit 5 failed: creating project \"U5 [5]\": Request Entity Too "
                                   "Large\nprojects_sync: unit 8 failed: assigning role R to user U on project "));
}

INSTANTIATE_TEST_SUITE_P(Jobs, ApplyParallelFailureTest, ::testing::Values(1u, 4u),
                         [](const auto& info) { return "Jobs" + std::to_string(info.param); });

}  // namespace
}  // namespace apply_test
}  // namespace projects_sync
