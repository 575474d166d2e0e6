// The settings of a configuration file, the directory's host among them, and
// the failed step's message.
#include "projects_sync/settings.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "projects_sync/failure.h"

namespace projects_sync {
namespace {

Config Parsed(const std::string& text) {
  auto [config, err] = ParseConfig(text);
  EXPECT_FALSE(err) << err.Message();
  return config;
}

// Each key lands in its own field: every value is distinct, so a swapped or
// misspelt key shows as a wrong field.
TEST(SettingsFromConfigTest, MapsEveryKeyToItsField) {
  auto [s, err] = SettingsFromConfig(
      Parsed("[openstack]\n"
             "projects_domain_id = d1\nuser_role_id = r1\nadmin_role_id = r2\ncloud_admin_id = u1\n"
             "identity_endpoint = https://keystone.example.org:5000/v3\ndomain_name = Default\n"
             "project_name = service\nusername = sync\npassword: s3cret\nregion = RegionTwo\n"
             "[units.example.org]\napi1_key = k3y\n"),
      "");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(s.domainID, "d1");
  EXPECT_EQ(s.userRoleID, "r1");
  EXPECT_EQ(s.adminRoleID, "r2");
  EXPECT_EQ(s.cloudAdminID, "u1");
  EXPECT_EQ(s.identityEndpoint, "https://keystone.example.org:5000/v3");
  EXPECT_EQ(s.domainName, "Default");
  EXPECT_EQ(s.projectName, "service");
  EXPECT_EQ(s.username, "sync");
  EXPECT_EQ(s.password, "s3cret");
  EXPECT_EQ(s.region, "RegionTwo");
  EXPECT_EQ(s.directory.host, "units.example.org");
  EXPECT_EQ(s.directory.apiKey, "k3y");
  EXPECT_FALSE(s.directory.missing);
}

TEST(SettingsFromConfigTest, AbsentKeysAreEmptyAndOpenstackIsRequired) {
  auto [s, err] = SettingsFromConfig(Parsed("[openstack]\n\tusername = tabbed\n"), "units.example.org");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(s.username, "");
  EXPECT_EQ(s.identityEndpoint, "");
  // The directory's section is looked for when the units are fetched.
  EXPECT_EQ(s.directory.missing.Message(), "Unable to find units.example.org");

  EXPECT_EQ(SettingsFromConfig(Parsed("[units.example.org]\napi1_key = k\n"), "").second.Message(),
            "Unable to find openstack");
}

// Without a host built in, the one section besides "openstack" that holds
// api1_key names it; a build with a host keeps to its own.
struct HostCase {
  const char* name;
  std::string config;
  std::string builtIn;
  std::string host;   // "" when it fails
  std::string error;  // the failure
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

class DirectoryHostTest : public testing::TestWithParam<HostCase> {};

TEST_P(DirectoryHostTest, NamesTheHostOrSaysWhyNot) {
  auto [host, err] = DirectoryHost(Parsed(GetParam().config), GetParam().builtIn);
  EXPECT_EQ(host, GetParam().host);
  EXPECT_EQ(err.Message(), GetParam().error);
}

const std::string kOpenstack = "[openstack]\nusername = u\napi1_key = not-this-one\n";

INSTANTIATE_TEST_SUITE_P(
    Configurations, DirectoryHostTest,
    testing::Values(
        HostCase{"OneSectionWithThePort", kOpenstack + "[units.corp.example:8443]\napi1_key = k\n", "",
                 "units.corp.example:8443", ""},
        HostCase{"EmptyKeyStillNamesIt", kOpenstack + "[other]\nx = 1\n[units.corp.example]\napi1_key =\n", "",
                 "units.corp.example", ""},
        HostCase{"BuiltInHostWins", kOpenstack + "[units.corp.example]\napi1_key = k\n", "units.example.org",
                 "units.example.org", ""},
        HostCase{"None", kOpenstack + "[other]\nkey = 1\n", "", "",
                 "no section names the unit directory: add a section [HOST] (or [HOST:PORT]) with api1_key"},
        // Keys before the first header, or under a repeated header, are
        // never read.
        HostCase{"NotBeforeTheFirstHeaderNorUnderARepeatedOne",
                 "api1_key = k\n" + kOpenstack + "[a]\nx = 1\n[a]\napi1_key = k\n", "", "",
                 "no section names the unit directory: add a section [HOST] (or [HOST:PORT]) with api1_key"},
        HostCase{"Several", kOpenstack + "[a.example]\napi1_key = 1\n[b.example]\napi1_key = 2\n", "", "",
                 "several sections hold api1_key: [a.example], [b.example]; keep the one named after the unit "
                 "directory's host"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckStepTest, SuccessPassesAndTheStepLeadsTheReason) {
  EXPECT_NO_THROW(CheckStep(core::Error(), "assigning role R to user U on project P"));
  try {
    CheckStep(core::NewError("Resource not found: a: b"), "assigning role R to user U on project P");
    FAIL() << "CheckStep returned on an error";
  } catch (const StepFailed& failed) {
    EXPECT_STREQ(failed.what(), "assigning role R to user U on project P: Resource not found: a: b");
    EXPECT_EQ(failed.Step(), "assigning role R to user U on project P");
    EXPECT_EQ(failed.Reason(), "Resource not found: a: b");
  }
  try {
    CheckErr(core::NewError("Unable to find openstack"));
    FAIL() << "CheckErr returned on an error";
  } catch (const core::Fatal& fatal) {
    EXPECT_STREQ(fatal.what(), "Unable to find openstack");
  }
}

}  // namespace
}  // namespace projects_sync
