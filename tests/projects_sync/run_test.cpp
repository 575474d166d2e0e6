// Whole runs through the tool's seams, against an identity service and a
// unit source in memory: the life of a project the tool disabled, one an
// administrator disabled, a dry run that shows what the run then does, a
// --changed-only run that settles, and the exit status of --keep-going.
#include "projects_sync/run.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <ostream>
#include <sstream>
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
#include "projects_sync/metrics.h"
#include "projects_sync/report_json.h"
#include "temp_folder.h"

namespace projects_sync {
namespace run_test {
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
  core::Error CheckTargets() override { return f_.CheckTargets(); }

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
  Printed RunWith(records::Units units, Options options, const StopRequest& stop = {}) {
    return RunWith(
        options, [this](const Settings&) { return std::make_unique<Forward>(identity_); },
        [&units](const DirectorySettings&) { return std::make_unique<Units>(units); }, stop);
  }

  Printed RunWith(Options options, decltype(Peers::signIn) signIn, decltype(Peers::units) unitsOf,
                  const StopRequest& stop = {}) {
    options.summary = withOptions_;
    if (options.lockFile.empty()) options.lockFile = folder_ / "run.lock";
    settings_.directory.host = "units.example.org";
    const Peers peers{.signIn = std::move(signIn), .units = std::move(unitsOf)};
    CapturedTerminal captured;
    TextReporter text(captured.terminal(),
                      {.dryRun = options.dryRun, .summary = true, .keepGoing = options.keepGoing});
    JsonReporter json(captured.terminal(), options.dryRun);
    Reporter& reporter = options.output == OutputFormat::kJson ? static_cast<Reporter&>(json) : text;
    Printed p;
    p.status =
        Conclude(options, projects_sync::Run(options, settings_, peers, reporter, stop), reporter, RunClock::Now());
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

  TempFolder folder_;
  FakeIdentity identity_;
  // As a command line with options would: the checks before the first write
  // depend on it.
  bool withOptions_ = true;
  Settings settings_ = [] {
    Settings s;
    s.domainID = "dom";
    s.adminRoleID = "R";
    s.cloudAdminID = "U";
    return s;
  }();
};

// A domain, role or user that Keystone does not know stops a run with any
// option, the dry run too, before anything is read or written; the plain run
// asks what it always asked.
TEST_F(RunTest, WrongTargetStopsEveryRunWithAnOptionBeforeAnyWrite) {
  identity_.targetsFailure = "admin_role_id = R: Keystone has no role with that identifier";
  for (const Options& options : {ChangedOnly(), DryRun(), With(false)}) {
    const Printed p = RunWith(UnitsOf({1, 2}), options);
    EXPECT_EQ(p.status, 2);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, "projects_sync: admin_role_id = R: Keystone has no role with that identifier\n");
  }
  EXPECT_EQ(identity_.TargetChecks(), 3);
  EXPECT_TRUE(identity_.Writes().empty());

  withOptions_ = false;
  const Printed plain = RunWith(UnitsOf({1}), With(false));
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(identity_.TargetChecks(), 3);
  EXPECT_EQ(identity_.Writes().size(), 2u);
}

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
  ASSERT_NE(identity_.Projects().back().extra.Find("tags"), nullptr);
  EXPECT_EQ(*identity_.Projects().back().extra.Find("tags"), nlohmann::json::array());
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
  plain.lockFile = folder_ / "run.lock";
  const Peers peers{.signIn = [this](const Settings&) { return std::make_unique<Forward>(identity_); },
                    .units = [](const DirectorySettings&) -> std::unique_ptr<UnitSource> { return nullptr; }};
  CapturedTerminal captured;
  TextReporter reporter(captured.terminal(), {});
  const RunResult result = projects_sync::Run(plain, settings_, peers, reporter);
  EXPECT_EQ(result.ending, Ending::kFailed);
  EXPECT_EQ(result.error, "Unable to find units.example.org");
  EXPECT_EQ(captured.Out(), "Syncing projects...\n");
  EXPECT_EQ(captured.Err(), "projects_sync: Unable to find units.example.org\n");
}

struct ExitCase {
  const char* name;
  Ending ending;
  std::size_t failed;
  bool changes;
  int plain;     // without --detailed-exitcode
  int detailed;  // with it
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class ExitStatusTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitStatusTest, ZeroTwoOrThree) {
  const ExitCase& c = GetParam();
  RunResult r;
  r.ending = c.ending;
  r.progress.done.failed = c.failed;
  r.changes = c.changes;
  EXPECT_EQ(ExitStatus(r, false), c.plain);
  EXPECT_EQ(ExitStatus(r, true), c.detailed);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ExitStatusTest,
    ::testing::Values(ExitCase{"NothingToChange", Ending::kCompleted, 0, false, 0, 0},
                      ExitCase{"Changes", Ending::kCompleted, 0, true, 0, 3},
                      ExitCase{"FailedUnit", Ending::kCompleted, 1, true, 2, 2},
                      ExitCase{"Failed", Ending::kFailed, 0, true, 2, 2},
                      ExitCase{"FailedWithoutChanges", Ending::kFailed, 0, false, 2, 2},
                      ExitCase{"Stopped", Ending::kStopped, 0, true, 2, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The JSON lines of a run, parsed, each without its duration.
std::vector<nlohmann::json> Events(const std::string& out) {
  std::vector<nlohmann::json> events;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    nlohmann::json event = nlohmann::json::parse(line);
    event.erase("durationSeconds");
    events.push_back(std::move(event));
  }
  return events;
}

Options Json(Options o) {
  o.output = OutputFormat::kJson;
  return o;
}

// Every unit is accounted for, the unchanged ones too, and the summary comes
// last with the counts and the exit status.
TEST_F(RunTest, JsonAccountsForEveryUnitAndEndsWithTheSummary) {
  ASSERT_EQ(RunWith(UnitsOf({1, 2}), ChangedOnly()).status, 0);
  const Printed p = RunWith(UnitsOf({1, 2, 3}), Json(ChangedOnly()));
  ASSERT_EQ(p.status, 0) << p.err;
  const std::vector<nlohmann::json> events = Events(p.out);
  ASSERT_EQ(events.size(), 6u) << p.out;
  EXPECT_EQ(events[0], nlohmann::json({{"format", "projects_sync/1"}}));
  EXPECT_EQ(events[1], nlohmann::json::parse(
                           R"({"kind":"unchanged","persNumber":1,"projectId":"id-1","name":"U1 [1]","dryRun":false})"));
  EXPECT_EQ(events[2]["kind"], "unchanged");
  EXPECT_EQ(events[3], nlohmann::json::parse(
                           R"({"kind":"create","persNumber":3,"projectId":"id-3","name":"U3 [3]","dryRun":false})"));
  EXPECT_EQ(events[4], nlohmann::json::parse(
                           R"({"kind":"grant","persNumber":3,"projectId":"id-3","name":"U3 [3]","dryRun":false})"));
  EXPECT_EQ(events[5], nlohmann::json::parse(R"({"kind":"summary","counts":{"created":1,"updated":0,"unchanged":2,
      "rolesAssigned":1,"stale":0,"disabled":0,"enabledAgain":0,"failed":0},"exitStatus":0,"dryRun":false})"));
}

// A run that fails in the middle still ends with the summary: what was done
// up to the failure, the failed unit counted, exit status 2.
TEST_F(RunTest, JsonSummaryComesLastAlsoWhenTheRunFails) {
  identity_.failures["create U2 [2]"] = "Request Entity Too Large";
  const Printed p = RunWith(UnitsOf({1, 2, 3}), Json(Options{}));
  EXPECT_EQ(p.status, 2);
  EXPECT_EQ(p.err, "projects_sync: creating project \"U2 [2]\": Request Entity Too Large\n");
  const std::vector<nlohmann::json> events = Events(p.out);
  ASSERT_EQ(events.size(), 4u) << p.out;
  EXPECT_EQ(events[1]["kind"], "create");
  EXPECT_EQ(events[2]["kind"], "grant");
  EXPECT_EQ(events[3]["kind"], "summary");
  EXPECT_EQ(events[3]["exitStatus"], 2);
  EXPECT_EQ(events[3]["counts"]["created"], 1);
  EXPECT_EQ(events[3]["counts"]["failed"], 1);
}

// A failure before anything is read (the lock here) still gives the format
// object first and the summary last.
TEST_F(RunTest, JsonOfARunRefusedTheLockIsTheFormatAndTheSummary) {
  auto [held, err] = RunLock::Acquire(folder_ / "run.lock", 0);
  ASSERT_FALSE(err) << err.Message();
  const Printed p = RunWith(UnitsOf({1}), Json(Options{}));
  EXPECT_EQ(p.status, 2);
  EXPECT_THAT(p.err, ::testing::StartsWith("projects_sync: another run holds the lock " + (folder_ / "run.lock") +
                                           " (PID "));
  const std::vector<nlohmann::json> events = Events(p.out);
  ASSERT_EQ(events.size(), 2u) << p.out;
  EXPECT_EQ(events[0], nlohmann::json({{"format", "projects_sync/1"}}));
  EXPECT_EQ(events[1]["exitStatus"], 2);
  EXPECT_TRUE(identity_.Writes().empty());
}

// A dry run takes no lock: it runs beside a run that holds it.
TEST_F(RunTest, DryRunTakesNoLock) {
  auto [held, err] = RunLock::Acquire(folder_ / "run.lock", 0);
  ASSERT_FALSE(err) << err.Message();
  const Printed p = RunWith(UnitsOf({1}), DryRun());
  EXPECT_EQ(p.status, 0) << p.err;
}

// The dry run's objects are the plan's, marked as such.
TEST_F(RunTest, JsonDryRunReportsEveryPlannedAction) {
  ASSERT_EQ(RunWith(UnitsOf({1}), ChangedOnly()).status, 0);
  const Printed p = RunWith(UnitsOf({1, 2}), Json(DryRun()));
  ASSERT_EQ(p.status, 0) << p.err;
  const std::vector<nlohmann::json> events = Events(p.out);
  ASSERT_EQ(events.size(), 5u) << p.out;
  EXPECT_EQ(events[1], nlohmann::json::parse(
                           R"({"kind":"unchanged","persNumber":1,"projectId":"id-1","name":"U1 [1]","dryRun":true})"));
  EXPECT_EQ(events[2], nlohmann::json::parse(R"({"kind":"create","persNumber":2,"name":"U2 [2]","dryRun":true})"));
  EXPECT_EQ(events[3], nlohmann::json::parse(R"({"kind":"grant","persNumber":2,"name":"U2 [2]","dryRun":true})"));
  EXPECT_EQ(events[4]["dryRun"], true);
  EXPECT_EQ(events[4]["counts"]["created"], 1);
  EXPECT_TRUE(identity_.Writes().size() == 2u) << "only the first run's";
}

// --detailed-exitcode: 3 for a change made or found, 0 for none, also for
// a plain run that rewrites the same values; 2 for an error.
TEST_F(RunTest, DetailedExitcodeTellsChangesFromNone) {
  Options detailed;
  detailed.detailedExitcode = true;
  Options dryDetailed = DryRun();
  dryDetailed.detailedExitcode = true;
  EXPECT_EQ(RunWith(UnitsOf({1, 2}), dryDetailed).status, 3);
  EXPECT_TRUE(identity_.Writes().empty());
  EXPECT_EQ(RunWith(UnitsOf({1, 2}), detailed).status, 3);
  EXPECT_EQ(RunWith(UnitsOf({1, 2}), dryDetailed).status, 0);
  const std::size_t writes = identity_.Writes().size();
  const Printed rewrite = RunWith(UnitsOf({1, 2}), detailed);
  EXPECT_EQ(rewrite.status, 0) << rewrite.out;
  EXPECT_GT(identity_.Writes().size(), writes) << "the plain run still rewrites";
  EXPECT_EQ(RunWith(UnitsOf({1, 2}), Options{}).status, 0);
  identity_.failures["update id-1"] = "Service Unavailable";
  EXPECT_EQ(RunWith(UnitsOf({1, 2}), detailed).status, 2);
}

// A stop asked for in the middle: the unit in flight finishes, no other
// starts, the stop is said, the summary follows, and the next run finishes
// the job.
TEST_F(RunTest, StopStartsNoNewUnitAndTheNextRunFinishes) {
  std::atomic<int> signal = 0;
  identity_.afterWrite = [&signal](const std::string& write) {
    if (write == "create U2 [2]") signal = SIGTERM;
  };
  const Printed p = RunWith(UnitsOf({1, 2, 3, 4}), Options{}, [&signal] { return signal.load(); });
  identity_.afterWrite = nullptr;
  EXPECT_EQ(p.status, 2);
  EXPECT_EQ(p.out,
            "Syncing projects...\nProject \"U1\" created\nAdmin role on project id-1 assigned to cloud_admin\n"
            "Project \"U2\" created\nAdmin role on project id-2 assigned to cloud_admin\n"
            "Done: 2 created, 0 updated, 0 unchanged, 2 roles assigned, 0 stale, 0 disabled, 0 enabled again\n");
  EXPECT_EQ(p.err, "projects_sync: stopped by SIGTERM after 2 of 4 units\n");
  const Printed next = RunWith(UnitsOf({1, 2, 3, 4}), ChangedOnly());
  EXPECT_THAT(next.out, HasSubstr("Done: 2 created, 0 updated, 2 unchanged, 2 roles assigned"));
  EXPECT_EQ(identity_.Projects().size(), 4u);
}

// A stop before the writes writes nothing.
TEST_F(RunTest, StopDuringTheReadsWritesNothing) {
  const Printed p = RunWith(UnitsOf({1, 2, 3}), Json(Options{}), [] { return SIGINT; });
  EXPECT_EQ(p.status, 2);
  EXPECT_EQ(p.err, "projects_sync: stopped by SIGINT after 0 of 3 units\n");
  EXPECT_TRUE(identity_.Writes().empty());
  const std::vector<nlohmann::json> events = Events(p.out);
  ASSERT_EQ(events.size(), 2u) << p.out;
  EXPECT_EQ(events[1]["exitStatus"], 2);
}

// The metrics file of each run; a failed one keeps the last success's time.
TEST_F(RunTest, MetricsFileOfEveryRunKeepsTheLastSuccess) {
  Options o;
  o.metricsFile = folder_ / "projects_sync.prom";
  ASSERT_EQ(RunWith(UnitsOf({1, 2}), o).status, 0);
  const std::string first = ReadText(o.metricsFile);
  EXPECT_THAT(first, HasSubstr("projects_sync_last_run_exit_status 0\n"));
  EXPECT_THAT(first, HasSubstr("projects_sync_last_run_actions{kind=\"create\"} 2\n"));
  EXPECT_THAT(first, HasSubstr("projects_sync_last_run_units 2\n"));
  const auto success = ParseLastSuccess(first);
  ASSERT_TRUE(success);

  identity_.failures["update id-1"] = "Service Unavailable";
  ASSERT_EQ(RunWith(UnitsOf({1, 2}), o).status, 2);
  const std::string failed = ReadText(o.metricsFile);
  EXPECT_THAT(failed, HasSubstr("projects_sync_last_run_exit_status 2\n"));
  EXPECT_THAT(failed, HasSubstr("projects_sync_last_run_failed_units 1\n"));
  EXPECT_EQ(ParseLastSuccess(failed), success);
}

// A metrics file that cannot be written is an error of the run.
TEST_F(RunTest, UnwritableMetricsFileIsAnError) {
  Options o;
  o.metricsFile = folder_ / "missing/projects_sync.prom";
  const Printed p = RunWith(UnitsOf({1}), o);
  EXPECT_EQ(p.status, 2);
  EXPECT_THAT(p.err, ::testing::StartsWith("projects_sync: metrics " + o.metricsFile + ": "));
}

}  // namespace
}  // namespace run_test
}  // namespace projects_sync
