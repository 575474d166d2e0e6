// The JSON reporter's objects: one per action kind, done and planned (a
// table), the failure and summary objects, the format object first whatever
// comes first, and lines that stay valid JSON whatever a name holds.
#include "projects_sync/report_json.h"

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "captured_terminal.h"

namespace projects_sync {
namespace report_json_test {
namespace {

using testing::CapturedTerminal;

// Splits at line feeds and drops them. The one that ends the output adds no empty entry, but a
// blank line in between does, so it would fail the comparisons below.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The line that must open the output of every run, compared as text.
const std::string kFormat = R"({"format":"projects_sync/1"})";

// An action with fixed unit data, so that cases differ only in kind and project. An empty
// projectID stands for a project not known at planning time, and the planned object then has no
// "projectId" at all, not an empty one.
Action Make(ActionKind kind, std::string projectID = {}) {
  Action a;
  a.kind = kind;
  a.persNumber = 1005;
  a.title = "U5";
  a.projectName = "U5 [1005]";
  a.projectID = std::move(projectID);
  return a;
}

// One action and the two lines it must give: done in a real run and planned in a dry run.
struct EventCase {
  const char* name;
  Action action;
  std::string doneID;  // the outcome's project
  bool adopted;
  std::string done;     // the object of Done
  std::string planned;  // the object of a dry run's Planned
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

// Covers both shapes of a change. The first has an old and a new value. The second had no value
// before, so "before" is left out, while its new value is a JSON null and is printed as null.
Action Update() {
  Action a = Make(ActionKind::kUpdate, "p5");
  a.changes = {FieldChange{.field = "description", .before = nlohmann::json("old"), .after = "new"},
               FieldChange{.field = "ParentPersNumber", .before = std::nullopt, .after = nullptr}};
  return a;
}

// Shared by the done and the planned line of the Update case, which differ only in "dryRun".
const std::string kChanges =
    R"("changes":[{"field":"description","before":"old","after":"new"},{"field":"ParentPersNumber","after":null}])";

class JsonEventTest : public ::testing::TestWithParam<EventCase> {};

// Comparing the complete list of lines also proves that one action prints exactly one object and
// that nothing follows it.
TEST_P(JsonEventTest, DoneAndPlanned) {
  const EventCase& c = GetParam();
  {
    // The block gives the real run its own terminal and reporter, gone before the dry run's are
    // made, so neither output can hold lines of the other.
    CapturedTerminal captured;
    JsonReporter reporter(captured.terminal(), false);
    reporter.Begin();
    // The outcome only points to the action; the test parameter owns it and outlives the reporter.
    reporter.Done(Outcome{.action = &c.action, .projectID = c.doneID, .adopted = c.adopted});
    EXPECT_EQ(Lines(captured.Out()), (std::vector<std::string>{kFormat, c.done}));
  }
  CapturedTerminal captured;
  JsonReporter reporter(captured.terminal(), true);
  reporter.Begin();
  reporter.Planned(SyncPlan{.actions = {c.action}, .counts = {}});
  EXPECT_EQ(Lines(captured.Out()), (std::vector<std::string>{kFormat, c.planned}));
}

// The done line takes its project from the outcome, the planned line from the action. So
// GrantOnNew prints "p5" once done but no "projectId" when planned, and CreateUnreadable prints
// none in either. An adopted create is reported as an update with empty "changes", though the plan
// could only call it a create. Updates always carry "changes", even when empty as in Rewrite; the
// other kinds never do.
INSTANTIATE_TEST_SUITE_P(
    Kinds, JsonEventTest,
    ::testing::Values(
        EventCase{"Create", Make(ActionKind::kCreate), "p5", false,
                  R"({"kind":"create","persNumber":1005,"projectId":"p5","name":"U5 [1005]","dryRun":false})",
                  R"({"kind":"create","persNumber":1005,"name":"U5 [1005]","dryRun":true})"},
        // Made, but the answer named no identifier.
        EventCase{"CreateUnreadable", Make(ActionKind::kCreate), "", false,
                  R"({"kind":"create","persNumber":1005,"name":"U5 [1005]","dryRun":false})",
                  R"({"kind":"create","persNumber":1005,"name":"U5 [1005]","dryRun":true})"},
        EventCase{"AdoptedCreate", Make(ActionKind::kCreate), "own", true,
                  R"({"kind":"update","persNumber":1005,"projectId":"own","name":"U5 [1005]","changes":[],)"
                  R"("dryRun":false})",
                  R"({"kind":"create","persNumber":1005,"name":"U5 [1005]","dryRun":true})"},
        EventCase{"Update", Update(), "p5", false,
                  R"({"kind":"update","persNumber":1005,"projectId":"p5","name":"U5 [1005]",)" + kChanges +
                      R"(,"dryRun":false})",
                  R"({"kind":"update","persNumber":1005,"projectId":"p5","name":"U5 [1005]",)" + kChanges +
                      R"(,"dryRun":true})"},
        EventCase{"Rewrite", Make(ActionKind::kUpdate, "p5"), "p5", false,
                  R"({"kind":"update","persNumber":1005,"projectId":"p5","name":"U5 [1005]","changes":[],)"
                  R"("dryRun":false})",
                  R"({"kind":"update","persNumber":1005,"projectId":"p5","name":"U5 [1005]","changes":[],)"
                  R"("dryRun":true})"},
        EventCase{"Unchanged", Make(ActionKind::kUnchanged, "p5"), "p5", false,
                  R"({"kind":"unchanged","persNumber":1005,"projectId":"p5","name":"U5 [1005]","dryRun":false})",
                  R"({"kind":"unchanged","persNumber":1005,"projectId":"p5","name":"U5 [1005]","dryRun":true})"},
        // A grant on the project created just before: known once made.
        EventCase{"GrantOnNew", Make(ActionKind::kGrant), "p5", false,
                  R"({"kind":"grant","persNumber":1005,"projectId":"p5","name":"U5 [1005]","dryRun":false})",
                  R"({"kind":"grant","persNumber":1005,"name":"U5 [1005]","dryRun":true})"},
        EventCase{"Stale", Make(ActionKind::kStale, "p5"), "p5", false,
                  R"({"kind":"stale","persNumber":1005,"projectId":"p5","name":"U5 [1005]","dryRun":false})",
                  R"({"kind":"stale","persNumber":1005,"projectId":"p5","name":"U5 [1005]","dryRun":true})"},
        EventCase{"Disable", Make(ActionKind::kDisable, "p5"), "p5", false,
                  R"({"kind":"disable","persNumber":1005,"projectId":"p5","name":"U5 [1005]","dryRun":false})",
                  R"({"kind":"disable","persNumber":1005,"projectId":"p5","name":"U5 [1005]","dryRun":true})"},
        EventCase{"Enable", Make(ActionKind::kEnable, "p5"), "p5", false,
                  R"({"kind":"enable","persNumber":1005,"projectId":"p5","name":"U5 [1005]","dryRun":false})",
                  R"({"kind":"enable","persNumber":1005,"projectId":"p5","name":"U5 [1005]","dryRun":true})"}),
    [](const auto& info) { return std::string(info.param.name); });

// Under --keep-going: the object beside the error line, the message as the
// transport gave it (its secrets already masked there).
TEST(JsonReporterTest, FailureIsAnObjectAndStillAnErrorLine) {
  CapturedTerminal captured;
  JsonReporter reporter(captured.terminal(), false);
  reporter.Begin();
  reporter.Failed(UnitFailure{.persNumber = 5,
                              .stale = false,
                              .step = "creating project \"U5 [5]\"",
                              .reason = "POST https://id.example/v3/projects?token=*** answered 500"});
  // The quotes in the step are escaped inside the JSON string, while the error line below keeps
  // them as they are. The reason is passed on unchanged to both.
  EXPECT_EQ(Lines(captured.Out()),
            (std::vector<std::string>{kFormat, R"({"kind":"failure","persNumber":5,"step":"creating project \"U5 [5]\"",)"
                                               R"("message":"POST https://id.example/v3/projects?token=*** answered 500"})"}));
  // The same failure goes to standard error as one line: the unit's number, the step, then the
  // reason.
  EXPECT_EQ(captured.Err(), "projects_sync: unit 5 failed: creating project \"U5 [5]\": POST "
                            "https://id.example/v3/projects?token=*** answered 500\n");
}

// A run that fails before it begins still prints the format object first.
TEST(JsonReporterTest, SummaryAloneComesAfterTheFormat) {
  CapturedTerminal captured;
  JsonReporter reporter(captured.terminal(), true);
  // Begin is not called here. The error text goes only to the error stream, so standard output
  // holds just the format and the summary.
  reporter.Error("Unable to find units.example.org");
  // The counts run from 1 to 8 with no repeats, so two swapped counters would show in the text.
  reporter.Finished(RunSummary{.counts = {.created = 1, .updated = 2, .unchanged = 3, .rolesAssigned = 4,
                                          .stale = 5, .disabled = 6, .enabledAgain = 7, .failed = 8},
                               .exitStatus = 2,
                               .ending = Ending::kFailed,
                               .durationSeconds = 1.23456});
  // The duration is rounded to three decimals, not cut: 1.23456 becomes 1.235. The ending has no
  // member of its own; only the exit status is printed. Comparing text fixes the order of members
  // as well.
  EXPECT_EQ(Lines(captured.Out()),
            (std::vector<std::string>{
                kFormat, R"({"kind":"summary","counts":{"created":1,"updated":2,"unchanged":3,"rolesAssigned":4,)"
                         R"("stale":5,"disabled":6,"enabledAgain":7,"failed":8},"exitStatus":2,)"
                         R"("durationSeconds":1.235,"dryRun":true})"}));
  EXPECT_EQ(captured.Err(), "projects_sync: Unable to find units.example.org\n");
}

// Controls, DEL, C1 controls, the line separator and bytes that are no UTF-8
// in a name: the line is one line of valid JSON that reads back to the
// name (the invalid bytes replaced).
TEST(JsonReporterTest, LinesStayValidJsonWhateverANameHolds) {
  const std::string name = "a\x1b[31m\x7f\xc2\x9b\xe2\x80\xa8\n\xff z [1]";
  CapturedTerminal captured;
  JsonReporter reporter(captured.terminal(), false);
  Action a = Make(ActionKind::kCreate);
  a.projectName = name;
  // Without a Begin before it, Done must still print the format object first, which is why two
  // lines are expected next.
  reporter.Done(Outcome{.action = &a, .projectID = "p", .adopted = false});
  const std::vector<std::string> lines = Lines(captured.Out());
  // A raw line feed from the name would split the event and make a third line. Stopping here also
  // keeps the access to lines[1] within bounds.
  ASSERT_EQ(lines.size(), 2u) << captured.Out();
  // parse throws on invalid JSON, which fails the test.
  const nlohmann::json event = nlohmann::json::parse(lines[1]);
  // The characters survive the round trip; only the byte \xff, which can never occur in UTF-8,
  // comes back as U+FFFD, the bytes ef bf bd.
  EXPECT_EQ(event["name"], "a\x1b[31m\x7f\xc2\x9b\xe2\x80\xa8\n\xef\xbf\xbd z [1]");
  EXPECT_THAT(lines[1], ::testing::Not(::testing::HasSubstr("\x1b")));
  // Parsing alone would not catch this one: JSON allows a raw DEL inside a string, while it
  // forbids raw controls below 0x20. Both must be written as escapes, so that a terminal showing
  // the line does not act on them.
  EXPECT_THAT(lines[1], ::testing::Not(::testing::HasSubstr("\x7f")));
}

}  // namespace
}  // namespace report_json_test
}  // namespace projects_sync
