// The command line: each option, its bad values, and the combinations.
#include "projects_sync/options.h"

#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace projects_sync {
namespace options_test {
namespace {

// The parsed options in one line, so that a case reads as data.
std::string Show(const Options& o) {
  // The config, max-disable and jobs parts are shown in every case, the others only when they
  // differ from their default. The order is fixed here and does not follow the arguments, so an
  // expected text must keep to it. waitLock goes through std::to_string as a floating-point
  // number, which gives six decimals: 30 reads as 30.000000.
  return "config=" + o.configPath + (o.dryRun ? " dry-run" : "") + (o.changedOnly ? " changed-only" : "") +
         (o.reportStale ? " report-stale" : "") + (o.disableStale ? " disable-stale" : "") +
         " max-disable=" + std::to_string(o.maxDisable) + " jobs=" + std::to_string(o.jobs) +
         (o.summary ? " summary" : "") + (o.output == OutputFormat::kJson ? " output=json" : "") +
         (o.detailedExitcode ? " detailed-exitcode" : "") +
         (o.metricsFile.empty() ? "" : " metrics=" + o.metricsFile) +
         (o.lockFile.empty() ? "" : " lock=" + o.lockFile) +
         (o.waitLock == 0 ? "" : " wait-lock=" + std::to_string(o.waitLock));
}

// One command line and its outcome. Exactly one of options and error is filled, and the test
// decides by error which outcome it expects.
struct ParseCase {
  // Becomes part of the test's name, so it must be unique in the list and made of letters and
  // digits.
  const char* name;
  std::vector<std::string> args;
  std::string options;  // Show of the result, or "" when parsing fails
  std::string error;    // the start of the message when parsing fails
};

// Makes GoogleTest name the case in its output instead of dumping the object's bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// The cases are registered with the prefix Args/, so the plain tests further down that use the
// same name form a suite of their own. A filter has to match the prefix to select these cases.
class ParseCommandLineTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandLineTest, OptionsOrOneLineError) {
  const ParseCase& c = GetParam();
  auto [line, err] = ParseCommandLine(c.args);
  // An empty error means that parsing must succeed. A case that leaves both texts empty would
  // therefore be compared with an empty line of options and fail.
  if (c.error.empty()) {
    // ASSERT, not EXPECT: after a failure the options mean nothing, and comparing them would only
    // hide the message.
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(line.action, CommandLine::Action::kRun);
    EXPECT_EQ(Show(line.options), c.options);
  } else {
    ASSERT_TRUE(err) << Show(line.options);
    // Only the start is compared, so a case may give as little as the option's name where the rest
    // of the wording does not matter. The ending and the single line are required of every error,
    // whichever case it is.
    EXPECT_THAT(err.Message(), testing::StartsWith(c.error));
    EXPECT_THAT(err.Message(), testing::EndsWith("(see --help)"));
    EXPECT_THAT(err.Message(), testing::Not(testing::HasSubstr("\n")));
  }
}

// What Show gives for untouched options. It has no summary, because that part appears once an
// argument is given; cases with arguments append it themselves.
const std::string kDefaults = "config=project_and_roles.conf max-disable=10 jobs=1";

// The number cases sit on both sides of each limit. Jobs accepts 256 and refuses 0 and 257. The
// largest max-disable accepted is 18446744073709551615, which is 2 to the power 64 less 1; a
// longer number is an error and does not wrap around. 010 must give 10, not the octal 8, and 0x10
// is refused rather than read as 16. A limit of 0 for max-disable is valid and differs from
// leaving the option out, which gives 10. wait-lock refuses 2.5 and inf, although its value is
// kept as a floating-point number.
INSTANTIATE_TEST_SUITE_P(
    Args, ParseCommandLineTest,
    testing::Values(
        // No argument: the plain run, without a summary.
        ParseCase{"None", {}, kDefaults, ""},
        ParseCase{"Config", {"--config", "/etc/ps.conf"}, "config=/etc/ps.conf max-disable=10 jobs=1 summary", ""},
        ParseCase{"ConfigWithEquals", {"--config=a b.conf"}, "config=a b.conf max-disable=10 jobs=1 summary", ""},
        ParseCase{"DryRun", {"--dry-run"}, "config=project_and_roles.conf dry-run max-disable=10 jobs=1 summary", ""},
        ParseCase{"ChangedOnly", {"--changed-only"},
                  "config=project_and_roles.conf changed-only max-disable=10 jobs=1 summary", ""},
        ParseCase{"ReportStale", {"--report-stale"},
                  "config=project_and_roles.conf report-stale max-disable=10 jobs=1 summary", ""},
        ParseCase{"DisableStaleWithLimit", {"--disable-stale", "--max-disable", "0"},
                  "config=project_and_roles.conf disable-stale max-disable=0 jobs=1 summary", ""},
        ParseCase{"Jobs", {"--jobs", "16"}, "config=project_and_roles.conf max-disable=10 jobs=16 summary", ""},
        // The default given explicitly still asks for the summary.
        ParseCase{"DefaultJobsGiven", {"--jobs=1"}, kDefaults + " summary", ""},
        ParseCase{"Everything",
                  {"--jobs", "4", "--disable-stale", "--dry-run", "--changed-only", "--report-stale", "--config",
                   "x.conf", "--max-disable", "25"},
                  "config=x.conf dry-run changed-only report-stale disable-stale max-disable=25 jobs=4 summary", ""},
        // Bad input: nothing is run.
        ParseCase{"MistypedDryRun", {"--dry-rum"}, "", "The following argument was not expected: --dry-rum"},
        ParseCase{"Positional", {"sync"}, "", "The following argument was not expected: sync"},
        ParseCase{"JobsZero", {"--jobs", "0"}, "", "--jobs: Value 0 not in range"},
        ParseCase{"JobsNotANumber", {"--jobs", "many"}, "", "--jobs: Value many is not a number (decimal digits only)"},
        // Numbers are read in decimal digits only.
        ParseCase{"JobsWithALeadingZeroIsDecimal", {"--jobs", "010"},
                  "config=project_and_roles.conf max-disable=10 jobs=10 summary", ""},
        ParseCase{"JobsHexadecimal", {"--jobs", "0x10"}, "", "--jobs: Value 0x10 is not a number (decimal digits only)"},
        ParseCase{"JobsWithPlus", {"--jobs", "+8"}, "", "--jobs: Value +8 is not a number (decimal digits only)"},
        ParseCase{"MaxDisableWithALeadingZeroIsDecimal", {"--disable-stale", "--max-disable", "010"},
                  "config=project_and_roles.conf disable-stale max-disable=10 jobs=1 summary", ""},
        ParseCase{"MaxDisableWithoutDisableStale", {"--max-disable", "3"}, "",
                  "--max-disable requires --disable-stale"},
        ParseCase{"UnexpectedArgumentsInTheirOrder", {"a", "--dry-run", "b", "c"}, "",
                  "The following arguments were not expected: a b c"},
        ParseCase{"JobsMissingValue", {"--jobs"}, "", "--jobs"},
        ParseCase{"JobsAtTheLimit", {"--jobs", "256"}, "config=project_and_roles.conf max-disable=10 jobs=256 summary",
                  ""},
        ParseCase{"JobsOverTheLimit", {"--jobs", "257"}, "", "--jobs: Value 257 not in range 1 to 256"},
        ParseCase{"MaxDisableNegative", {"--disable-stale", "--max-disable", "-1"}, "",
                  "--max-disable: Value -1 is not a number (decimal digits only)"},
        ParseCase{"MaxDisableTooLarge", {"--disable-stale", "--max-disable", "99999999999999999999999"}, "",
                  "--max-disable: Value 99999999999999999999999 is not a number"},
        ParseCase{"MaxDisableLargest", {"--disable-stale", "--max-disable", "18446744073709551615"},
                  "config=project_and_roles.conf disable-stale max-disable=18446744073709551615 jobs=1 summary", ""},
        ParseCase{"MaxDisableFraction", {"--disable-stale", "--max-disable", "1.5"}, "",
                  "--max-disable: Value 1.5 is not a number (decimal digits only)"},
        ParseCase{"ConfigMissingValue", {"--config"}, "", "--config"},
        ParseCase{"FlagWithValue", {"--dry-run=false"}, "", "dry-run was given a disallowed flag override"},
        // The options for automation.
        ParseCase{"OutputJson", {"--output", "json"}, kDefaults + " summary output=json", ""},
        ParseCase{"OutputText", {"--output=text"}, kDefaults + " summary", ""},
        ParseCase{"OutputUnknown", {"--output", "xml"}, "", "--output: Check xml value in {"},
        ParseCase{"Automation",
                  {"--detailed-exitcode", "--metrics-file", "/var/lib/m.prom", "--lock-file", "/run/x.lock",
                   "--wait-lock", "30"},
                  kDefaults + " summary detailed-exitcode metrics=/var/lib/m.prom lock=/run/x.lock wait-lock=30.000000",
                  ""},
        ParseCase{"WaitLockNegative", {"--wait-lock", "-1"}, "", "--wait-lock: Value -1 is not a number (decimal digits only)"},
        ParseCase{"WaitLockFraction", {"--wait-lock", "2.5"}, "", "--wait-lock: Value 2.5 is not a number (decimal digits only)"},
        ParseCase{"WaitLockNotANumber", {"--wait-lock", "soon"}, "", "--wait-lock: Value soon is not a number"},
        ParseCase{"WaitLockInfinite", {"--wait-lock", "inf"}, "", "--wait-lock: Value inf is not a number"},
        ParseCase{"MetricsFileMissingValue", {"--metrics-file"}, "", "--metrics-file"},
        ParseCase{"DetailedExitcodeWithValue", {"--detailed-exitcode=1"}, "", "detailed-exitcode was given a disallowed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseCommandLineTest, HelpNamesEveryOption) {
  // The option before --help is valid and must not turn the result into a run: help wins, and
  // without an error.
  auto [line, err] = ParseCommandLine({"--dry-run", "--help"});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(line.action, CommandLine::Action::kHelp);
  // This list is kept by hand, so a new option has to be added here for its help to be checked.
  // EXPECT in the loop lets one run report all the names that are missing.
  for (const char* option : {"--config", "--dry-run", "--changed-only", "--report-stale", "--disable-stale",
                             "--max-disable", "--jobs", "--keep-going", "--output", "--detailed-exitcode",
                             "--metrics-file", "--lock-file", "--wait-lock", "--help", "--version"}) {
    EXPECT_THAT(line.text, testing::HasSubstr(option));
  }
}

// It also says where the unit directory's host comes from.
TEST(ParseCommandLineTest, VersionIsTheProjectVersionAndTheDirectorysHost) {
  // With no second argument there is no built-in host, so the text must point to the configuration
  // instead.
  auto [line, err] = ParseCommandLine({"--version"});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(line.action, CommandLine::Action::kVersion);
  // The whole text is compared, and it ends without a newline; whoever prints it has to add one.
  EXPECT_EQ(line.text, std::string("projects_sync ") + PROJECTS_SYNC_VERSION +
                           "\nunit directory: the host named by the configuration's section holding api1_key");
  // The second argument is the built-in host. It must appear exactly as given, port included, in
  // place of the hint about the configuration.
  EXPECT_EQ(ParseCommandLine({"--version"}, "units.corp.example:8443").first.text,
            std::string("projects_sync ") + PROJECTS_SYNC_VERSION + "\nunit directory: units.corp.example:8443 (built in)");
}

}  // namespace
}  // namespace options_test
}  // namespace projects_sync
