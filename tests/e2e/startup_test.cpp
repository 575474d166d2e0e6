// The tool's start-up failures: each ends the run before any request with one
// line on standard error, exit status 2 and nothing on standard output.
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "tool_runner.h"

namespace e2e {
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
  EXPECT_EQ(run.err, "projects_sync: read project_and_roles.conf: Is a directory\n");
  EXPECT_EQ(run.out, "");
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
}  // namespace e2e
