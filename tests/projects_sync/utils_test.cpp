/*
 * Checks how parsed configuration text becomes OpenStack settings and how an error value becomes a
 * core::Fatal exception. The settings tests read a section, one parsed from text and one filled by
 * hand, through readOpenstackSettings. The checkErr tests cover the silent path for an empty error
 * and the exact text of the exception otherwise.
 */
#include "projects_sync/utils.h"

#include <string>

#include <gtest/gtest.h>

#include "core/fatal.h"

namespace projects_sync {
namespace {

// Each key lands in its own field: every value is distinct, so a swapped or
// misspelt key shows as a wrong field.
TEST(ReadOpenstackSettingsTest, MapsEveryKeyToItsField) {
  // The last line separates key and value with a colon, the others with an equals sign; both forms
  // must parse, without the blanks around the value.
  auto [config, err] = ParseConfig(
      "[openstack]\n"
      "projects_domain_id = d1\nuser_role_id = r1\nadmin_role_id = r2\ncloud_admin_id = u1\n"
      "identity_endpoint = https://keystone.example.org:5000/v3\ndomain_name = Default\n"
      "project_name = service\nusername = sync\npassword: s3cret\n");
  ASSERT_FALSE(err);
  auto [section, lookup_err] = config.Section("openstack");
  ASSERT_FALSE(lookup_err);
  const OpenstackSettings s = readOpenstackSettings(*section);
  EXPECT_EQ(s.domainID, "d1");
  EXPECT_EQ(s.userRoleID, "r1");
  EXPECT_EQ(s.adminRoleID, "r2");
  EXPECT_EQ(s.cloudAdminID, "u1");
  EXPECT_EQ(s.identityEndpoint, "https://keystone.example.org:5000/v3");
  EXPECT_EQ(s.domainName, "Default");
  EXPECT_EQ(s.projectName, "service");
  EXPECT_EQ(s.username, "sync");
  EXPECT_EQ(s.password, "s3cret");
}

TEST(ReadOpenstackSettingsTest, AbsentKeysAreEmpty) {
  ConfigSection section("openstack");
  // The tab is part of the key, so this is not "username" and the lookup must not trim it into a
  // match.
  section.Set("\tusername", "tabbed");
  const OpenstackSettings s = readOpenstackSettings(section);
  EXPECT_EQ(s.username, "");
  EXPECT_EQ(s.identityEndpoint, "");
}

TEST(CheckErrTest, SuccessPassesAndErrorBecomesFatalWithItsText) {
  EXPECT_NO_THROW(checkErr(core::Error()));
  try {
    checkErr(core::NewError("Unable to find openstack"));
    FAIL() << "checkErr returned on an error";
  } catch (const core::Fatal& fatal) {
    EXPECT_STREQ(fatal.what(), "Unable to find openstack");
  }
}

// The step is put in front with ": ", and colons already in the error text stay as they are.
TEST(CheckErrTest, StepLeadsTheWholeMessage) {
  EXPECT_NO_THROW(checkErr(core::Error(), "assigning role R to user U on project P"));
  try {
    checkErr(core::NewError("Resource not found: a: b"), "assigning role R to user U on project P");
    FAIL() << "checkErr returned on an error";
  } catch (const core::Fatal& fatal) {
    EXPECT_STREQ(fatal.what(), "assigning role R to user U on project P: Resource not found: a: b");
  }
}

}  // namespace
}  // namespace projects_sync
