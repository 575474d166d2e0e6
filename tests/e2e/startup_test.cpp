// The tool's start-up failures: each ends the run before any request with one
// line on standard error, exit status 2 and nothing on standard output.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tool_runner.h"

namespace e2e {
namespace startup_test {
namespace {

constexpr const char* kConfig = "project_and_roles.conf";

struct StartUpCase {
  const char* name;
  std::optional<std::string> config;  // absent: no configuration file
  std::string stderr_text;
};

void PrintTo(const StartUpCase& c, std::ostream* os) { *os << c.name; }

class StartUpFailureTest : public testing::TestWithParam<StartUpCase> {};

TEST_P(StartUpFailureTest, ExitsTwoWithOneLineOnStandardError) {
  TempDir dir;
  if (GetParam().config) dir.Write(kConfig, *GetParam().config);
  const ToolRun run = RunTool(dir.path());
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.err, GetParam().stderr_text);
  EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Config, StartUpFailureTest,
    testing::Values(
        StartUpCase{"NoConfigFile", std::nullopt,
                    "projects_sync: open project_and_roles.conf: No such file or directory\n"},
        StartUpCase{"NoOpenstackSection", "[units.example.org]\napi1_key = k\n",
                    "projects_sync: Unable to find openstack\n"},
        StartUpCase{"EmptyConfigFile", "", "projects_sync: Unable to find openstack\n"},
        StartUpCase{"IndentedHeaderIsNoSection", " [openstack]\nusername = admin\n",
                    "projects_sync: Unable to find openstack\n"},
        StartUpCase{"SectionNamesAreCaseSensitive", "[OpenStack]\nusername = admin\n",
                    "projects_sync: Unable to find openstack\n"},
        StartUpCase{"ByteOrderMarkBeforeTheSection", "\xEF\xBB\xBF[openstack]\nusername = admin\n",
                    "projects_sync: section openstack has no identity_endpoint\n"},
        StartUpCase{"NoIdentityEndpoint", "[openstack]\nidentity_endpoint =\nusername = admin\n",
                    "projects_sync: section openstack has no identity_endpoint\n"},
        StartUpCase{"NulByteInAValue", std::string("[openstack]\nidentity_endpoint = http://a\0.b/\n", 45),
                    "projects_sync: read project_and_roles.conf: line 2: the value of identity_endpoint holds a "
                    "NUL byte\n"},
        // The overlong line holds the password: the message must not show it.
        StartUpCase{"LineOver64KiB", "[openstack]\npassword = " + std::string(70000, 's') + "\n",
                    "projects_sync: read project_and_roles.conf: line 2 is longer than 65536 bytes\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The command line is read before anything else: a bad argument stops the
// run before the configuration is opened, so a mistyped --dry-run can never
// become a full sync. --config reads another file with the same errors.
struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;
  std::optional<std::string> config;  // written to ./project_and_roles.conf
  int exit_status;
  std::string out;  // the start of standard output
  std::string err;
};

void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

class CommandLineTest : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, ExitStatusAndOutput) {
  const CommandLineCase& c = GetParam();
  TempDir dir;
  if (c.config) dir.Write(kConfig, *c.config);
  dir.Write("other.conf", "[units.example.org]\napi1_key = k\n");
  const ToolRun run = RunTool(dir.path(), {.args = c.args, .extra_env = {}, .limit = std::chrono::seconds(60)});
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, c.exit_status);
  EXPECT_THAT(run.out, testing::StartsWith(c.out));
  if (c.out.empty()) {
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(run.err, c.err);
}

// A configuration that would sign in if it were read: the refusals must come first.
const std::string kReadable = "[openstack]\nidentity_endpoint = http://127.0.0.1:1/\n";

INSTANTIATE_TEST_SUITE_P(
    Args, CommandLineTest,
    testing::Values(
        CommandLineCase{"MistypedOption", {"--dry-rum"}, kReadable, 2, "",
                        "projects_sync: The following argument was not expected: --dry-rum (see --help)\n"},
        CommandLineCase{"JobsZero", {"--jobs", "0"}, kReadable, 2, "",
                        "projects_sync: --jobs: Value 0 not in range 1 to 256 (see --help)\n"},
        CommandLineCase{"NegativeMaxDisable", {"--dry-run", "--max-disable", "-1"}, kReadable, 2, "",
                        "projects_sync: --max-disable: Value -1 is not a number (decimal digits only) (see --help)\n"},
        CommandLineCase{"Help", {"--help"}, std::nullopt, 0,
                        "Keeps the projects of a Keystone domain in step with the organisation's units.\nUsage: ",
                        ""},
        CommandLineCase{"Version", {"--version"}, std::nullopt, 0,
                        "projects_sync " PROJECTS_SYNC_VERSION
                        "\nunit directory: the host named by the configuration's section holding api1_key\n",
                        ""},
        CommandLineCase{"ConfigNamesAnotherFile", {"--config", "other.conf"}, kReadable, 2, "",
                        "projects_sync: Unable to find openstack\n"},
        CommandLineCase{"ConfigMissing", {"--config", "/nonexistent/ps.conf"}, kReadable, 2, "",
                        "projects_sync: open /nonexistent/ps.conf: No such file or directory\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a standard output every line would be lost: the run stops before
// it reads anything.
TEST(StartUpTest, ClosedStandardOutputStopsBeforeAnything) {
  TempDir dir;
  const ToolRun run = RunTool(dir.path(), {.args = {}, .extra_env = {}, .limit = std::chrono::seconds(60),
                                           .stdout_target = Stdout::kClosed});
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.err, "projects_sync: writing to standard output: Bad file descriptor\n");
}

TEST(StartUpTest, UnreadableConfigExitsTwo) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / kConfig);
  const ToolRun run = RunTool(dir.path());
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.err, "projects_sync: project_and_roles.conf: is a directory, not a regular file\n");
  EXPECT_EQ(run.out, "");
}

// A FIFO without a writer would block the run for ever: it is refused at once.
TEST(StartUpTest, ConfigThatIsAFifoIsRefusedAtOnce) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir.path() / kConfig).c_str(), 0600), 0);
  const ToolRun run = RunTool(dir.path(), {}, std::chrono::seconds(20));
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.err, "projects_sync: project_and_roles.conf: is a FIFO, not a regular file\n");
}

// The file is looked up in the working directory only, not beside the tool
// or in a parent directory.
TEST(StartUpTest, ConfigIsReadFromWorkingDirectoryOnly) {
  TempDir dir;
  dir.Write(kConfig, "[openstack]\n");
  std::filesystem::create_directory(dir.path() / "sub");
  const ToolRun run = RunTool(dir.path() / "sub");
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.err, "projects_sync: open project_and_roles.conf: No such file or directory\n");
}

}  // namespace
}  // namespace startup_test
}  // namespace e2e
