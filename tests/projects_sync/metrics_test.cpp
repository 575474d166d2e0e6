/*
 * Checks the metrics text of a run, the reading back of the last success from such text, and the
 * writing of the file. The expected texts are spelled out in full for the formatter; the file
 * tests then use the formatter itself to say what the file must hold. What links the runs is the
 * file: a failed run has to take the last success from the text that the run before it left there.
 */
#include "projects_sync/metrics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "temp_folder.h"

namespace projects_sync {
namespace metrics_test {
namespace {

// Every entry of the folder by bare name; comparing the whole set shows a leftover temporary file
// as well as a missing one.
std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// The start time and the outcome are the only things that vary. A failed run gets exit status 2
// and 4 failed units, a successful one 0 and 0. The units are the sum of create, update and
// unchanged: 3 + 5 + 980 = 988. The remaining numbers are repeated literally in kRunText, so
// change both together.
RunMetrics SampleRun(double start, bool success) {
  RunMetrics run;
  run.startTime = start;
  run.durationSeconds = 12.5;
  run.exitStatus = success ? 0 : 2;
  run.success = success;
  run.actions = {.create = 3, .update = 5, .unchanged = 980, .grant = 8, .stale = 2, .disable = 0, .enable = 1};
  run.units = 988;
  run.failedUnits = success ? 0 : 4;
  return run;
}

// A fmt pattern with three places, in this order: the exit status, the block of the last success,
// the failed units. Doubled braces come out as single ones around the labels. The second place
// stands directly before the next HELP line, so an empty block leaves no blank line and a filled
// one must end with its own newline.
constexpr const char* kRunText =
    R"(# HELP projects_sync_last_run_timestamp_seconds Start of the last run, in seconds since the Unix epoch.
# TYPE projects_sync_last_run_timestamp_seconds gauge
projects_sync_last_run_timestamp_seconds 1700000000.25
# HELP projects_sync_last_run_duration_seconds How long the last run took, in seconds.
# TYPE projects_sync_last_run_duration_seconds gauge
projects_sync_last_run_duration_seconds 12.5
# HELP projects_sync_last_run_exit_status Exit status of the last run (0: success).
# TYPE projects_sync_last_run_exit_status gauge
projects_sync_last_run_exit_status {}
{}# HELP projects_sync_last_run_actions Actions of the last run, by kind.
# TYPE projects_sync_last_run_actions gauge
projects_sync_last_run_actions{{kind="create"}} 3
projects_sync_last_run_actions{{kind="update"}} 5
projects_sync_last_run_actions{{kind="unchanged"}} 980
projects_sync_last_run_actions{{kind="grant"}} 8
projects_sync_last_run_actions{{kind="stale"}} 2
projects_sync_last_run_actions{{kind="disable"}} 0
projects_sync_last_run_actions{{kind="enable"}} 1
# HELP projects_sync_last_run_units Units the last run worked on.
# TYPE projects_sync_last_run_units gauge
projects_sync_last_run_units 988
# HELP projects_sync_last_run_failed_units Units of the last run with an action that failed.
# TYPE projects_sync_last_run_failed_units gauge
projects_sync_last_run_failed_units {}
)";

// Takes the seconds as text, not as a number, so that the expected digits are written in the case
// itself and a change in how numbers are formatted shows up.
std::string SuccessBlock(std::string_view seconds) {
  return fmt::format(
      "# HELP projects_sync_last_success_timestamp_seconds Start of the last successful run, in seconds since the "
      "Unix epoch.\n"
      "# TYPE projects_sync_last_success_timestamp_seconds gauge\n"
      "projects_sync_last_success_timestamp_seconds {}\n",
      seconds);
}

struct TextCase {
  const char* name;
  bool success;
  // Without a value the text must leave out the whole block, its HELP and TYPE lines included,
  // rather than show a zero.
  std::optional<double> lastSuccess;
  std::string text;
};

// GoogleTest finds this by argument lookup and prints the case's name in place of its raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class MetricsTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(MetricsTextTest, ExactText) {
  EXPECT_EQ(FormatMetrics(SampleRun(1700000000.25, GetParam().success), GetParam().lastSuccess), GetParam().text);
}

// In the second case the run started at 1700000000.25 but the block must still say 1699990000: a
// failed run reports the success handed to it, not its own start.
INSTANTIATE_TEST_SUITE_P(Runs, MetricsTextTest,
                         ::testing::Values(TextCase{"success", true, 1700000000.25,
                                                  fmt::format(kRunText, 0, SuccessBlock("1700000000.25"), 0)},
                                         TextCase{"failure_after_a_success", false, 1699990000,
                                                  fmt::format(kRunText, 2, SuccessBlock("1699990000"), 4)},
                                         TextCase{"failure_without_a_success", false, std::nullopt,
                                                  fmt::format(kRunText, 2, "", 4)}),
                         [](const auto& info) { return info.param.name; });

struct ParseCase {
  const char* text;
  std::optional<double> lastSuccess;
};

TEST(ParseLastSuccessTest, FindsTheValueOrNothing) {
  // The value is found on a later line, without a final newline and in exponent form. Nothing is
  // found when the name stands in a comment line, is only the beginning of a longer name such as
  // the one ending in _total, or is followed by no number.
  const ParseCase cases[] = {
      {"projects_sync_last_success_timestamp_seconds 1700000000.5\n", 1700000000.5},
      {"# TYPE x gauge\nprojects_sync_last_success_timestamp_seconds 42", 42},
      {"projects_sync_last_success_timestamp_seconds 1e+16\n", 1e16},
      {"", std::nullopt},
      {"garbage\n\x01\xff\n", std::nullopt},
      {"# HELP projects_sync_last_success_timestamp_seconds 5\n", std::nullopt},
      {"projects_sync_last_success_timestamp_seconds_total 5\n", std::nullopt},
      {"projects_sync_last_success_timestamp_seconds\n", std::nullopt},
      {"projects_sync_last_success_timestamp_seconds \n", std::nullopt},
      {"projects_sync_last_success_timestamp_seconds abc\n", std::nullopt},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(ParseLastSuccess(c.text), c.lastSuccess) << c.text;
  }
}

class WriteMetricsTest : public ::testing::Test {
 protected:
  TempFolder folder_;
  // Built from folder_, which therefore has to be declared before it: members are initialised in
  // the order of their declaration.
  std::string path_ = folder_ / "projects_sync.prom";
};

TEST_F(WriteMetricsTest, SuccessIsItsOwnLastSuccess) {
  ASSERT_FALSE(WriteMetrics(path_, SampleRun(1700000000.25, true)));
  EXPECT_EQ(ReadText(path_), FormatMetrics(SampleRun(1700000000.25, true), 1700000000.25));
}

// Two failures in a row, because the third run can find 1000.5 only in the file written by the
// second. A failed run that dropped the value would pass with one failure and lose it with two.
TEST_F(WriteMetricsTest, FailedRunKeepsThePreviousSuccess) {
  ASSERT_FALSE(WriteMetrics(path_, SampleRun(1000.5, true)));
  ASSERT_FALSE(WriteMetrics(path_, SampleRun(2000, false)));
  ASSERT_FALSE(WriteMetrics(path_, SampleRun(3000, false)));
  EXPECT_EQ(ReadText(path_), FormatMetrics(SampleRun(3000, false), 1000.5));
}

TEST_F(WriteMetricsTest, FailedRunWithoutPreviousFileHasNoSuccess) {
  ASSERT_FALSE(WriteMetrics(path_, SampleRun(2000, false)));
  EXPECT_EQ(ReadText(path_), FormatMetrics(SampleRun(2000, false), std::nullopt));
}

// The name matches but its value is not a number. The old file must then count as holding no
// success, and the write must still go through.
TEST_F(WriteMetricsTest, FailedRunAfterGarbledFileHasNoSuccess) {
  folder_.Write("projects_sync.prom", "projects_sync_last_success_timestamp_seconds soon\n", 0644);
  ASSERT_FALSE(WriteMetrics(path_, SampleRun(2000, false)));
  EXPECT_EQ(ReadText(path_), FormatMetrics(SampleRun(2000, false), std::nullopt));
}

// A hard link to the old file keeps the old text: the file was replaced by a
// rename, never rewritten in place where the collector could read half of it.
TEST_F(WriteMetricsTest, ReplacesTheFileWholeAndLeavesNoTemporary) {
  // Mode 0600 differs from the 0644 expected at the end, so the test also shows that the new file
  // does not take over the old one's mode.
  folder_.Write("projects_sync.prom", "old\n", 0600);
  ASSERT_EQ(link(path_.c_str(), (folder_ / "old.link").c_str()), 0);
  ASSERT_FALSE(WriteMetrics(path_, SampleRun(2000, true)));
  EXPECT_EQ(ReadText(folder_ / "old.link"), "old\n");
  EXPECT_EQ(ReadText(path_), FormatMetrics(SampleRun(2000, true), 2000));
  // The exact set of names: besides the link and the metrics file no temporary may be left.
  EXPECT_EQ(NamesIn(folder_.path()), (std::set<std::string>{"old.link", "projects_sync.prom"}));
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);  // the collector runs as another user
}

// The parent folder does not exist, so creating the temporary file fails first. The message then
// shows the name pattern with its X's unreplaced, which allows an exact comparison.
TEST_F(WriteMetricsTest, MissingFolderNamesThePath) {
  std::string path = folder_ / "absent/projects_sync.prom";
  core::Error err = WriteMetrics(path, SampleRun(2000, true));
  EXPECT_EQ(err.Message(), "metrics " + path + ": create " + path + ".tmp.XXXXXX: No such file or directory");
}

TEST_F(WriteMetricsTest, FailedRenameRemovesTheTemporary) {
  // A folder stands where the file should go. The temporary file can be created beside it, but a
  // file cannot be renamed onto a folder, so the failure comes at the last step, when there is
  // something to clean up.
  ASSERT_EQ(mkdir(path_.c_str(), 0755), 0);
  core::Error err = WriteMetrics(path_, SampleRun(2000, true));
  // The end of the temporary name differs from run to run, so only the parts of the message before
  // and after it are compared.
  EXPECT_TRUE(err.Message().starts_with("metrics " + path_ + ": rename " + path_ + ".tmp.")) << err.Message();
  EXPECT_TRUE(err.Message().ends_with(" to " + path_ + ": Is a directory")) << err.Message();
  EXPECT_EQ(NamesIn(folder_.path()), (std::set<std::string>{"projects_sync.prom"}));
}

TEST_F(WriteMetricsTest, UnwritableFolderNamesThePath) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  ASSERT_EQ(chmod(folder_.path().c_str(), 0555), 0);
  core::Error err = WriteMetrics(path_, SampleRun(2000, true));
  // Write permission is given back at once, since nothing in the folder could be removed without
  // it.
  chmod(folder_.path().c_str(), 0755);
  EXPECT_EQ(err.Message(), "metrics " + path_ + ": create " + path_ + ".tmp.XXXXXX: Permission denied");
}

}  // namespace
}  // namespace metrics_test
}  // namespace projects_sync
