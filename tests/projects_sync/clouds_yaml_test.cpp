/*
 * Checks FindCloud and CloudsSearch, which pick a clouds.yaml, merge the secure.yaml beside it and
 * return one cloud's settings or an error. Table cases write the YAML into a temporary folder,
 * look up the cloud "prod" there and compare either a text dump of the settings or the whole error
 * message. Separate tests cover which file is chosen when several paths are given, files that
 * exist but can't be read, and the default search path. The default search test changes the
 * process's HOME and working directory, so it puts both back before it asserts.
 */
#include "projects_sync/clouds_yaml.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace projects_sync {
namespace clouds_yaml_test {
namespace {

// Every member that is set, one "name=value" a line, so that a case's
// expectation reads as the settings themselves.
std::string Dump(const CloudSettings& s) {
  // The kind of sign-in is not optional, so each dump starts with an auth line even for a cloud
  // without settings. Any kind but kPassword prints as an application credential.
  std::string out = s.auth == CloudAuthType::kPassword ? "auth=password\n" : "auth=application credential\n";
  auto add = [&out](const char* name, const std::optional<std::string>& value) {
    // An unset value prints nothing, while one set to an empty string prints "username=". The
    // scalars_kept_as_written case depends on that difference.
    if (value) out += fmt::format("{}={}\n", name, *value);
  };
  // The order of these calls is the order of the lines in the expected dumps, so moving one breaks
  // every case that sets both members. A member left out here would go unchecked in all of the
  // cases.
  add("authUrl", s.authUrl);
  add("username", s.username);
  add("userId", s.userId);
  add("password", s.password);
  add("applicationCredentialId", s.applicationCredentialId);
  add("applicationCredentialName", s.applicationCredentialName);
  add("applicationCredentialSecret", s.applicationCredentialSecret);
  add("userDomainName", s.userDomainName);
  add("userDomainId", s.userDomainId);
  add("projectName", s.projectName);
  add("projectId", s.projectId);
  add("projectDomainName", s.projectDomainName);
  add("projectDomainId", s.projectDomainId);
  add("regionName", s.regionName);
  add("interface", s.interface);
  add("cacert", s.cacert);
  // verify is an optional too: the outer test asks whether it was given, and the value then prints
  // as true or false. An explicit false therefore still shows up.
  if (s.verify) out += fmt::format("verify={}\n", *s.verify);
  add("authType", s.authType);
  return out;
}

struct SettingsCase {
  // Also used as the test's name suffix, so it must be unique in its table and hold only letters,
  // digits and underscores, as GoogleTest demands.
  const char* name;
  std::string clouds;                 // clouds.yaml
  // nullopt leaves the file out altogether, while "" writes an empty one; both must leave the
  // settings of clouds.yaml as they are.
  std::optional<std::string> secure;  // secure.yaml beside it
  // Compared as a whole, so a setting that should have stayed unset fails a case just as a wrong
  // value does.
  std::string dump;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failing case;
// without it the struct would show as raw bytes.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class CloudSettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(CloudSettingsTest, ReadsTheCloud) {
  // A new folder per case keeps the secure.yaml of one case out of the next, which may expect
  // none.
  TempFolder folder;
  std::string file = folder.Write("clouds.yaml", GetParam().clouds);
  if (GetParam().secure) folder.Write("secure.yaml", *GetParam().secure);
  // Only the path of clouds.yaml is passed in. FindCloud has to find secure.yaml by itself, in the
  // same folder.
  auto [settings, err] = FindCloud("prod", {file});
  ASSERT_FALSE(err) << err.Message();
  // The reported file is clouds.yaml even when the cloud itself stands only in secure.yaml, as in
  // cloud_only_in_secure.
  EXPECT_EQ(settings.file, file);
  EXPECT_EQ(Dump(settings), GetParam().dump);
}

// Merging comes before domain_name is spread. In secure_domain_name_merged_before_spreading,
// clouds.yaml gives user_domain_name U and secure.yaml gives domain_name D: the merged cloud holds
// both, so U stays and D fills only the project domain. Spreading each file first would let D from
// secure.yaml replace U. Scalars are taken as text, so project_id 0123 keeps its leading zero and
// password yes stays "yes", while verify turns the same yes into true. A key with no value or ~
// counts as unset, but '' is a set, empty string.
INSTANTIATE_TEST_SUITE_P(
    Files, CloudSettingsTest,
    ::testing::Values(
        SettingsCase{"every_key", R"(clouds:
  prod:
    auth:
      auth_url: https://keystone.example.org:5000/v3
      username: sync
      user_id: u1
      password: pw
      application_credential_id: ac1
      application_credential_name: acn
      application_credential_secret: acs
      user_domain_name: Users
      user_domain_id: ud1
      project_name: admin
      project_id: p1
      project_domain_name: Projects
      project_domain_id: pd1
    region_name: RegionOne
    interface: internal
    cacert: /etc/ssl/ca.pem
    verify: false
    auth_type: v3password
)",
                     std::nullopt, R"(auth=password
authUrl=https://keystone.example.org:5000/v3
username=sync
userId=u1
password=pw
applicationCredentialId=ac1
applicationCredentialName=acn
applicationCredentialSecret=acs
userDomainName=Users
userDomainId=ud1
projectName=admin
projectId=p1
projectDomainName=Projects
projectDomainId=pd1
regionName=RegionOne
interface=internal
cacert=/etc/ssl/ca.pem
verify=false
authType=v3password
)"},
        SettingsCase{"application_credential",
                     "clouds:\n  prod:\n    auth_type: v3applicationcredential\n    auth:\n"
                     "      auth_url: https://k/v3\n      application_credential_id: ac1\n"
                     "      application_credential_secret: s\n",
                     std::nullopt,
                     "auth=application credential\nauthUrl=https://k/v3\napplicationCredentialId=ac1\n"
                     "applicationCredentialSecret=s\nauthType=v3applicationcredential\n"},
        SettingsCase{"password_auth_type", "clouds: {prod: {auth_type: password}}\n", std::nullopt,
                     "auth=password\nauthType=password\n"},
        SettingsCase{"other_clouds_and_unknown_keys_ignored",
                     "clouds:\n  test:\n    auth: {username: other}\n  prod:\n    auth: {username: sync, "
                     "token_lifetime: 5}\n    api_timeout: 30\n    regions: [ignored, elsewhere]\n"
                     "    identity_api_version: 3\nother: {prod: 1}\n",
                     std::nullopt, "auth=password\nusername=sync\n"},
        SettingsCase{"domain_name_fills_both_domains", "clouds: {prod: {auth: {domain_name: Default}}}\n", std::nullopt,
                     "auth=password\nuserDomainName=Default\nprojectDomainName=Default\n"},
        SettingsCase{"domain_name_leaves_given_domains",
                     "clouds: {prod: {auth: {domain_name: D, user_domain_name: U}}}\n", std::nullopt,
                     "auth=password\nuserDomainName=U\nprojectDomainName=D\n"},
        SettingsCase{"scalars_kept_as_written",
                     "clouds: {prod: {auth: {project_id: 0123, password: yes, username: ''}, verify: yes}}\n",
                     std::nullopt, "auth=password\nusername=\npassword=yes\nprojectId=0123\nverify=true\n"},
        SettingsCase{"null_values_are_unset", "clouds:\n  prod:\n    auth:\n      password:\n    region_name: ~\n",
                     std::nullopt, "auth=password\n"},
        SettingsCase{"cloud_without_settings", "clouds:\n  prod:\n", std::nullopt, "auth=password\n"},
        SettingsCase{"secure_adds_and_wins",
                     "clouds:\n  prod:\n    region_name: RegionOne\n    auth: {username: sync, password: old}\n",
                     "clouds:\n  prod:\n    region_name: RegionTwo\n    auth: {password: s3cret}\n",
                     "auth=password\nusername=sync\npassword=s3cret\nregionName=RegionTwo\n"},
        SettingsCase{"secure_domain_name_merged_before_spreading", "clouds: {prod: {auth: {user_domain_name: U}}}\n",
                     "clouds: {prod: {auth: {domain_name: D}}}\n",
                     "auth=password\nuserDomainName=U\nprojectDomainName=D\n"},
        SettingsCase{"secure_verify_and_auth_type", "clouds: {prod: {verify: true}}\n",
                     "clouds: {prod: {verify: false, auth_type: v3applicationcredential}}\n",
                     "auth=application credential\nverify=false\nauthType=v3applicationcredential\n"},
        SettingsCase{"cloud_only_in_secure", "clouds: {test: {}}\n", "clouds: {prod: {auth: {password: p}}}\n",
                     "auth=password\npassword=p\n"},
        SettingsCase{"secure_without_the_cloud", "clouds: {prod: {auth: {password: p}}}\n",
                     "clouds: {test: {auth: {password: q}}}\n", "auth=password\npassword=p\n"},
        SettingsCase{"empty_secure", "clouds: {prod: {auth: {password: p}}}\n", "", "auth=password\npassword=p\n"}),
    [](const auto& info) { return info.param.name; });

struct ErrorCase {
  const char* name;
  std::string clouds;
  std::optional<std::string> secure;
  // Being a format string, a message that needs a literal brace would have to double it.
  std::string message;  // "{clouds}" and "{secure}" stand for the two files' paths
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class CloudErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CloudErrorTest, NamesTheFileAndTheCloud) {
  TempFolder folder;
  std::string clouds = folder.Write("clouds.yaml", GetParam().clouds);
  // The path is built even if no secure.yaml is written, because the message is always formatted
  // with both names; an argument that the message doesn't use is ignored.
  std::string secure = folder / "secure.yaml";
  if (GetParam().secure) folder.Write("secure.yaml", *GetParam().secure);
  auto [settings, err] = FindCloud("prod", {clouds});
  // fmt::runtime is needed because the format string comes from the case and can't be checked at
  // compile time. The whole message is compared, so a lookup that wrongly succeeds fails here too.
  EXPECT_EQ(err.Message(),
            fmt::format(fmt::runtime(GetParam().message), fmt::arg("clouds", clouds), fmt::arg("secure", secure)));
}

INSTANTIATE_TEST_SUITE_P(
    Files, CloudErrorTest,
    ::testing::Values(
        ErrorCase{"cloud_not_there", "clouds:\n  test: {}\n  staging: {}\n", std::nullopt,
                  "{clouds}: cloud prod: not found (clouds there: test, staging)"},
        ErrorCase{"no_clouds_key", "other: 1\n", std::nullopt,
                  "{clouds}: cloud prod: not found: the file names no clouds"},
        ErrorCase{"empty_file", "", std::nullopt, "{clouds}: cloud prod: not found: the file names no clouds"},
        ErrorCase{"unsupported_auth_type", "clouds: {prod: {auth_type: token}}\n", std::nullopt,
                  "{clouds}: cloud prod: auth_type \"token\" is not supported (password or v3applicationcredential)"},
        ErrorCase{"applicationcredential_without_v3", "clouds: {prod: {auth_type: applicationcredential}}\n",
                  std::nullopt,
                  "{clouds}: cloud prod: auth_type \"applicationcredential\" is not supported (password or "
                  "v3applicationcredential)"},
        ErrorCase{"auth_type_from_secure", "clouds: {prod: {}}\n", "clouds: {prod: {auth_type: v3oidcpassword}}\n",
                  "{clouds}: cloud prod: auth_type \"v3oidcpassword\" is not supported (password or "
                  "v3applicationcredential)"},
        ErrorCase{"password_a_mapping", "clouds:\n  prod:\n    auth:\n      password:\n        value: x\n",
                  std::nullopt, "{clouds}:5: cloud prod: auth.password must be a string, not a mapping"},
        ErrorCase{"auth_a_list", "clouds:\n  prod:\n    auth: [a, b]\n", std::nullopt,
                  "{clouds}:3: cloud prod: auth must be a mapping, not a list"},
        ErrorCase{"region_a_list", "clouds:\n  prod:\n    region_name: [a]\n", std::nullopt,
                  "{clouds}:3: cloud prod: region_name must be a string, not a list"},
        ErrorCase{"domain_name_a_list", "clouds:\n  prod:\n    auth:\n      domain_name: [a]\n", std::nullopt,
                  "{clouds}:4: cloud prod: auth.domain_name must be a string, not a list"},
        ErrorCase{"verify_not_a_bool", "clouds:\n  prod:\n    verify: sometimes\n", std::nullopt,
                  "{clouds}:3: cloud prod: verify must be true or false"},
        ErrorCase{"verify_a_mapping", "clouds:\n  prod:\n    verify: {a: 1}\n", std::nullopt,
                  "{clouds}:3: cloud prod: verify must be true or false"},
        ErrorCase{"cloud_a_string", "clouds:\n  prod: nothing\n", std::nullopt,
                  "{clouds}:2: cloud prod: must be a mapping, not a string"},
        ErrorCase{"clouds_a_list", "clouds:\n  - prod\n", std::nullopt,
                  "{clouds}:2: cloud prod: clouds must be a mapping, not a list"},
        ErrorCase{"root_a_list", "- clouds\n", std::nullopt,
                  "{clouds}:1: cloud prod: the file must hold a mapping, not a list"},
        ErrorCase{"bad_yaml", "clouds:\n  prod:\n    auth: {username: [sync}\n", std::nullopt,
                  "{clouds}:3: cloud prod: not valid YAML: illegal flow end"},
        ErrorCase{"wrong_type_in_secure", "clouds: {prod: {}}\n", "clouds:\n  prod:\n    auth:\n      password: [x]\n",
                  "{secure}:4: cloud prod: auth.password must be a string, not a list"},
        ErrorCase{"bad_yaml_in_secure", "clouds: {prod: {}}\n", "clouds: {prod: [}\n",
                  "{secure}:1: cloud prod: not valid YAML: illegal flow end"}),
    [](const auto& info) { return info.param.name; });

// The path in a/ is never created and is passed over, b/ is read, and c/ must not be touched
// although it also holds the cloud.
TEST(FindCloudTest, ReadsTheFirstFileThatExists) {
  TempFolder folder;
  std::string second = folder.Write("b/clouds.yaml", "clouds: {prod: {region_name: second}}\n");
  folder.Write("c/clouds.yaml", "clouds: {prod: {region_name: third}}\n");
  // If secure.yaml were taken from any folder but that of the file read, this password would
  // appear in the dump.
  folder.Write("c/secure.yaml", "clouds: {prod: {auth: {password: not-beside-the-file-read}}}\n");
  auto [settings, err] = FindCloud("prod", {folder / "a/clouds.yaml", second, folder / "c/clouds.yaml"});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(settings.file, second);
  EXPECT_EQ(Dump(settings), "auth=password\nregionName=second\n");
}

// Existence alone decides which file is used. The first one lacks prod, and the lookup fails there
// rather than going on to the second, which has it.
TEST(FindCloudTest, FirstFileWinsEvenWithoutTheCloud) {
  TempFolder folder;
  std::string first = folder.Write("a/clouds.yaml", "clouds: {test: {}}\n");
  folder.Write("b/clouds.yaml", "clouds: {prod: {}}\n");
  auto [settings, err] = FindCloud("prod", {first, folder / "b/clouds.yaml"});
  EXPECT_EQ(err.Message(), first + ": cloud prod: not found (clouds there: test)");
}

// With no file to blame, the message starts with the cloud and lists the paths in the order they
// were tried.
TEST(FindCloudTest, NoFileListsWhereItLooked) {
  TempFolder folder;
  auto [settings, err] = FindCloud("prod", {folder / "a/clouds.yaml", folder / "b/clouds.yaml"});
  EXPECT_EQ(err.Message(), fmt::format("cloud prod: no clouds.yaml found (looked for {}, {})", folder / "a/clouds.yaml",
                                       folder / "b/clouds.yaml"));
}

TEST(FindCloudTest, UnreadableFileIsNotSkipped) {
  TempFolder folder;
  // A directory can't be read as a file whoever runs the test, whereas permission bits would not
  // stop root.
  ASSERT_EQ(mkdir((folder / "clouds.yaml").c_str(), 0755), 0);
  std::string later = folder.Write("b/clouds.yaml", "clouds: {prod: {}}\n");
  auto [settings, err] = FindCloud("prod", {folder / "clouds.yaml", later});
  // The / binds tighter than the +, so each path is joined before the message is put together.
  EXPECT_EQ(err.Message(), "cloud prod: " + folder / "clouds.yaml" + ": is a directory, not a regular file");
}

// Only a secure.yaml that is absent may be ignored. One that exists but is no regular file fails
// the lookup, even though clouds.yaml alone has the cloud.
TEST(FindCloudTest, UnreadableSecureFileFails) {
  TempFolder folder;
  std::string clouds = folder.Write("clouds.yaml", "clouds: {prod: {}}\n");
  // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would hang the
  // test.
  ASSERT_EQ(mkfifo((folder / "secure.yaml").c_str(), 0600), 0);
  auto [settings, err] = FindCloud("prod", {clouds});
  EXPECT_EQ(err.Message(), "cloud prod: " + folder / "secure.yaml" + ": is a FIFO, not a regular file");
}

// An empty string stands for a variable that gives no directory.
struct SearchCase {
  const char* xdgConfigHome;
  const char* home;
  std::vector<std::string> search;
};

TEST(CloudsSearchTest, WorkingDirectoryConfigurationHomeThenEtc) {
  // A configuration home replaces the .config folder of the home instead of adding to it, so with
  // both given the list still has three entries. With neither, the middle entry is dropped rather
  // than built from an empty prefix.
  const SearchCase cases[] = {
      {"", "/home/ops", {"./clouds.yaml", "/home/ops/.config/openstack/clouds.yaml", "/etc/openstack/clouds.yaml"}},
      {"/xdg", "/home/ops", {"./clouds.yaml", "/xdg/openstack/clouds.yaml", "/etc/openstack/clouds.yaml"}},
      {"/xdg", "", {"./clouds.yaml", "/xdg/openstack/clouds.yaml", "/etc/openstack/clouds.yaml"}},
      {"", "", {"./clouds.yaml", "/etc/openstack/clouds.yaml"}},
  };
  for (const SearchCase& c : cases) {
    EXPECT_EQ(CloudsSearch(c.xdgConfigHome, c.home), c.search) << c.xdgConfigHome << " " << c.home;
  }
}

// The default search, with a temporary home and an empty working directory.
TEST(CloudsSearchTest, DefaultSearchFindsTheCloudInTheHome) {
  // The second folder stays empty, so that ./clouds.yaml, which is searched first, isn't found.
  TempFolder home, work;
  home.Write(".config/openstack/clouds.yaml", "clouds: {prod: {region_name: home}}\n");
  std::filesystem::path before = std::filesystem::current_path();
  const char* oldHome = std::getenv("HOME");
  // Copied because setenv may invalidate the pointer that getenv returned. Afterwards oldHome
  // serves only to tell whether HOME was set at all.
  std::string savedHome = oldHome ? oldHome : "";
  ASSERT_EQ(setenv("HOME", home.path().c_str(), 1), 0);
  // A value inherited from the environment would take the place of the home's .config folder and
  // hide the file written above.
  unsetenv("XDG_CONFIG_HOME");
  std::filesystem::current_path(work.path());
  auto [settings, err] = FindCloud("prod");
  // The working directory and HOME belong to the whole process. They are put back before the
  // assertions, since a failing ASSERT returns at once and would leave later tests running with
  // the changed values.
  std::filesystem::current_path(before);
  // A HOME that was unset becomes unset again, which is not the same as setting it to an empty
  // string.
  oldHome ? setenv("HOME", savedHome.c_str(), 1) : unsetenv("HOME");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(settings.file, home / ".config/openstack/clouds.yaml");
  EXPECT_EQ(settings.regionName, "home");
}

}  // namespace
}  // namespace clouds_yaml_test
}  // namespace projects_sync
