// Whole runs through the tool's seams, against an identity service and a
// unit source in memory: the life of a project the tool disabled, one an
// administrator disabled, a dry run that shows what the run then does, a
// --changed-only run that settles, and the exit status of --keep-going.
#include "projects_sync/run.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "captured_terminal.h"
#include "fake_identity.h"
#include "projects_sync/failure.h"

namespace projects_sync {
namespace {

using ::testing::HasSubstr;
using testing::CapturedTerminal;
using testing::FakeIdentity;

class Units : public UnitSource {
 public:
  explicit Units(records::Units units) : units_(std::move(units)) {}
  std::pair<records::Units, core::Error> FetchUnits() override { return {units_, {}}; }

 private:
  records::Units units_;
};

// The run's view of the shared fake.
class Forward : public IdentityService {
 public:
  explicit Forward(FakeIdentity& f) : f_(f) {}
  std::pair<std::vector<ListedProject>, core::Error> ListProjects() override { return f_.ListProjects(); }
  std::pair<Grants, core::Error> ListGrants() override { return f_.ListGrants(); }
  std::pair<std::vector<ListedProject>, core::Error> FindByName(const std::string& n) override {
    return f_.FindByName(n);
  }
  std::pair<std::string, core::Error> CreateProject(const ProjectBody& b) override { return f_.CreateProject(b); }
  core::Error UpdateProject(const std::string& id, const ProjectBody& b) override { return f_.UpdateProject(id, b); }
  core::Error Grant(const std::string& id) override { return f_.Grant(id); }

 private:
  FakeIdentity& f_;
};

records::Unit Unit(std::int64_t pers) {
  records::Unit u;
  u.Id = pers;
  u.PersNumber = pers;
  u.Name = "отдел " + std::to_string(pers);
  u.BriefName = "u" + std::to_string(pers);
  return u;
}

records::Units UnitsOf(std::vector<std::int64_t> numbers) {
  records::Units units;
  for (auto n : numbers) units.push_back(Unit(n));
  return units;
}

struct Printed {
  int status = -1;
  std::string out;
  std::string err;
};

class RunTest : public ::testing::Test {
 protected:
  Printed RunWith(records::Units units, Options options) {
    return RunWith(options, [this](const Settings&) { return std::make_unique<Forward>(identity_); },
                   [&units](const DirectorySettings&) { return std::make_unique<Units>(units); });
  }

  Printed RunWith(Options options, decltype(Peers::signIn) signIn, decltype(Peers::units) unitsOf) {
    options.summary = true;
    settings_.directory.host = "units.example.org";
    const Peers peers{.signIn = std::move(signIn), .units = std::move(unitsOf)};
    CapturedTerminal captured;
    TextReporter reporter(captured.terminal(),
                          {.dryRun = options.dryRun, .summary = true, .keepGoing = options.keepGoing});
    Printed p;
    try {
      p.status = projects_sync::Run(options, settings_, peers, reporter);
    } catch (const core::Fatal& fatal) {
      captured.terminal().ErrorLine(fatal.what());
      p.status = 2;
    }
    p.out = captured.Out();
    p.err = captured.Err();
    return p;
  }

  static Options With(bool changedOnly, bool dryRun = false, bool disableStale = false, bool keepGoing = false) {
    Options o;
    o.changedOnly = changedOnly;
    o.dryRun = dryRun;
    o.disableStale = disableStale;
    o.keepGoing = keepGoing;
    return o;
  }
  static Options ChangedOnly() { return With(true); }
  static Options DryRun() { return With(false, true); }
  static Options DisableStale() { return With(true, false, true); }

  FakeIdentity identity_;
  Settings settings_ = [] {
    Settings s;
    s.domainID = "dom";
    s.adminRoleID = "R";
    s.cloudAdminID = "U";
    return s;
  }();
};

const std::string kSettled =
    "Syncing projects...\nDone: 0 created, 0 updated, 3 unchanged, 0 roles assigned, 0 stale, 0 disabled, 0 enabled "
    "again\n";

// Disabled by --disable-stale, enabled again once its unit is back: the dry
// run says so, the run does it, and the next run has nothing left to do.
TEST_F(RunTest, ProjectTheToolDisabledIsEnabledAgainWhenItsUnitIsBack) {
  ASSERT_EQ(RunWith(UnitsOf({1, 2, 3}), ChangedOnly()).status, 0);
  const Printed disabled = RunWith(UnitsOf({1, 2}), DisableStale());
  EXPECT_THAT(disabled.out, HasSubstr("Project \"U3 [3]\" disabled (PersNumber 3 has no unit)\n"));

  const Printed plan = RunWith(UnitsOf({1, 2, 3}), DryRun());
  EXPECT_EQ(plan.out,
            "Syncing projects...\nProject \"U3 [3]\" would be enabled again (unit 3 is back)\n"
            "Plan: 0 created, 0 updated, 3 unchanged, 0 roles assigned, 0 stale, 0 disabled, 1 enabled again\n");
  const Printed back = RunWith(UnitsOf({1, 2, 3}), ChangedOnly());
  EXPECT_EQ(back.out,
            "Syncing projects...\nProject \"U3 [3]\" enabled again (unit 3 is back)\n"
            "Done: 0 created, 0 updated, 3 unchanged, 0 roles assigned, 0 stale, 0 disabled, 1 enabled again\n");
  for (const ListedProject& p : identity_.Projects()) EXPECT_TRUE(p.enabled) << p.name;
  EXPECT_EQ(identity_.Projects().back().extra["tags"], nlohmann::json::array());
  const std::size_t writes = identity_.Writes().size();
  EXPECT_EQ(RunWith(UnitsOf({1, 2, 3}), ChangedOnly()).out, kSettled);
  EXPECT_EQ(identity_.Writes().size(), writes);
}

// A project an administrator disabled stays disabled: planned and run as
// unchanged, never created a second time.
TEST_F(RunTest, ProjectDisabledByHandStaysDisabledAndSettles) {
  ASSERT_EQ(RunWith(UnitsOf({1, 2, 3}), ChangedOnly()).status, 0);
  ProjectBody disable;
  disable.enabled = false;
  identity_.UpdateProject("id-3", disable);
  const std::size_t writes = identity_.Writes().size();

  EXPECT_EQ(RunWith(UnitsOf({1, 2, 3}), DryRun()).out,
            "Syncing projects...\nPlan: 0 created, 0 updated, 3 unchanged, 0 roles assigned, 0 stale, 0 disabled, "
            "0 enabled again\n");
  EXPECT_EQ(RunWith(UnitsOf({1, 2, 3}), ChangedOnly()).out, kSettled);
  EXPECT_EQ(identity_.Writes().size(), writes);
  EXPECT_EQ(identity_.Projects().size(), 3u);
  EXPECT_FALSE(identity_.Projects().back().enabled);
}

// The plain run updates a disabled project of a unit as it always printed,
// without a create before it, and leaves it disabled.
TEST_F(RunTest, PlainRunUpdatesADisabledProjectWithoutACreate) {
  ListedProject old;
  old.id = "old";
  old.name = "U1 [1]";
  old.enabled = false;
  old.extra = {{"PersNumber", 1}};
  identity_.Add(old);
  const Printed plain = RunWith(UnitsOf({1}), Options{});
  EXPECT_EQ(plain.out,
            "Syncing projects...\nProject \"U1\" updated\nAdmin role on project old assigned to cloud_admin\n"
            "Done: 0 created, 1 updated, 0 unchanged, 1 roles assigned, 0 stale, 0 disabled, 0 enabled again\n");
  EXPECT_THAT(identity_.Writes(), ::testing::Not(::testing::Contains(HasSubstr("create"))));
  EXPECT_FALSE(identity_.Projects().front().enabled);
}

TEST_F(RunTest, KeepGoingEndsWithStatusTwoAfterSyncingTheOthers) {
  identity_.failures["create U2 [2]"] = "String length exceeded maximum of 64";
  const Printed p = RunWith(UnitsOf({1, 2, 3}), With(false, false, false, true));
  EXPECT_EQ(p.status, 2);
  EXPECT_THAT(p.out, HasSubstr("Project \"U3\" created\n"));
  EXPECT_THAT(p.out, HasSubstr(", 1 failed\n"));
  EXPECT_EQ(p.err, "projects_sync: unit 2 failed: creating project \"U2 [2]\": String length exceeded maximum of 64\n");
}

// The reads of a run as a test stages them: each, once called, marks itself
// started and may wait (a few seconds at most) for another to have started.
class StagedReads {
 public:
  void Start(const std::string& read) {
    std::lock_guard lock(mu_);
    started_.insert(read);
    cv_.notify_all();
  }
  // False when `read` did not start in time: the reads ran one after another.
  bool AwaitStart(const std::string& read) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return started_.contains(read); });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> started_;
};

// Each read as staged: `before` runs first (it may wait, or fail the read).
struct Staging {
  std::function<core::Error()> units, listing, grants;
};

class StagedUnits : public Units {
 public:
  StagedUnits(records::Units units, std::function<core::Error()> before)
      : Units(std::move(units)), before_(std::move(before)) {}
  std::pair<records::Units, core::Error> FetchUnits() override {
    if (auto err = before_()) return {{}, err};
    return Units::FetchUnits();
  }

 private:
  std::function<core::Error()> before_;
};

class StagedIdentity : public Forward {
 public:
  StagedIdentity(FakeIdentity& f, const Staging& staging) : Forward(f), staging_(staging) {}
  std::pair<std::vector<ListedProject>, core::Error> ListProjects() override {
    if (auto err = staging_.listing()) return {{}, err};
    return Forward::ListProjects();
  }
  std::pair<Grants, core::Error> ListGrants() override {
    if (auto err = staging_.grants()) return {{}, err};
    return Forward::ListGrants();
  }

 private:
  const Staging& staging_;
};

class StagedRunTest : public RunTest {
 protected:
  Printed RunStaged(Options options, const Staging& staging) {
    return RunWith(
        options, [&](const Settings&) { return std::make_unique<StagedIdentity>(identity_, staging); },
        [&](const DirectorySettings&) { return std::make_unique<StagedUnits>(UnitsOf({1, 2}), staging.units); });
  }
};

// Each read waits for the next one to have started, the last for the first:
// read one after another, the first would wait in vain and fail the run.
TEST_F(StagedRunTest, ReadsRunInParallel) {
  StagedReads reads;
  const auto startThenAwait = [&reads](std::string read, std::string other) {
    return [&reads, read, other]() -> core::Error {
      reads.Start(read);
      if (!reads.AwaitStart(other)) return core::NewError(other + " did not start while " + read + " ran");
      return {};
    };
  };
  const Staging staging{.units = startThenAwait("units", "listing"),
                        .listing = startThenAwait("listing", "grants"),
                        .grants = startThenAwait("grants", "units")};
  const Printed p = RunStaged(ChangedOnly(), staging);
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(p.status, 0);
  EXPECT_THAT(p.out, HasSubstr("Done: 2 created"));
}

// However the reads interleave, the failure reported is the one of the read
// that came first when they ran one after another, and the run writes nothing.
TEST_F(StagedRunTest, ParallelReadsReportTheFirstFailureInReadOrder) {
  const std::string unitsFailed = "fetching the unit list from units.example.org: directory down";
  const std::string listingFailed = "listing the projects of domain dom: listing down";
  const std::string grantsFailed = "listing the roles R of user U: grants down";
  struct Case {
    std::set<std::string> failing;
    std::string reported;
  };
  for (const Case& c : std::vector<Case>{{{"units"}, unitsFailed},
                                         {{"listing"}, listingFailed},
                                         {{"grants"}, grantsFailed},
                                         {{"units", "listing", "grants"}, unitsFailed},
                                         {{"listing", "grants"}, listingFailed},
                                         {{"units", "grants"}, unitsFailed}}) {
    StagedReads reads;
    // A failing read ends only once the reads before it have started, so
    // that a later read's failure comes first.
    const auto stage = [&](std::string read, std::string message, std::vector<std::string> after) {
      return [&, read, message, after]() -> core::Error {
        reads.Start(read);
        if (!c.failing.contains(read)) return {};
        for (const std::string& other : after) reads.AwaitStart(other);
        return core::NewError(message);
      };
    };
    const Staging staging{.units = stage("units", "directory down", {"listing", "grants"}),
                          .listing = stage("listing", "listing down", {"grants"}),
                          .grants = stage("grants", "grants down", {})};
    const Printed p = RunStaged(ChangedOnly(), staging);
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.err, "projects_sync: " + c.reported + "\n") << ::testing::PrintToString(c.failing);
    EXPECT_EQ(p.out, "Syncing projects...\n");
  }
  EXPECT_TRUE(identity_.Writes().empty());
}

// The directory's section is reported where a run always reported it: after
// the sign-in, before any read of the domain.
TEST_F(RunTest, MissingDirectorySectionStopsAfterTheSignIn) {
  settings_.directory.missing = core::NewError("Unable to find units.example.org");
  Options plain;
  const Peers peers{.signIn = [this](const Settings&) { return std::make_unique<Forward>(identity_); },
                    .units = [](const DirectorySettings&) -> std::unique_ptr<UnitSource> { return nullptr; }};
  CapturedTerminal captured;
  TextReporter reporter(captured.terminal(), {});
  EXPECT_THROW(
      {
        try {
          projects_sync::Run(plain, settings_, peers, reporter);
        } catch (const core::Fatal& fatal) {
          EXPECT_STREQ(fatal.what(), "Unable to find units.example.org");
          throw;
        }
      },
      core::Fatal);
  EXPECT_EQ(captured.Out(), "Syncing projects...\n");
}

}  // namespace
}  // namespace projects_sync
