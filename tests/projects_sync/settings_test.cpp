// The settings of a configuration file, the directory's host among them, and
// the failed step's message.
#include "projects_sync/settings.h"

#include <stdlib.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "projects_sync/failure.h"
#include "temp_folder.h"

namespace projects_sync {
namespace settings_test {
namespace {

// Parses text that a test expects to be well formed. The check is an EXPECT because ASSERT macros
// return without a value and so can't be used in a function that returns one; after a parse error
// the test is marked failed but goes on with the returned configuration.
Config Parsed(const std::string& text) {
  auto [config, err] = ParseConfig(text);
  EXPECT_FALSE(err) << err.Message();
  return config;
}

// Each key lands in its own field: every value is distinct, so a swapped or
// misspelt key shows as a wrong field.
TEST(SettingsFromConfigTest, MapsEveryKeyToItsField) {
  // The password line uses a colon where the others use an equals sign, so both separators are
  // covered. The empty second argument stands for a build without a host, which makes the section
  // holding api1_key supply the directory's host.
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
  // This field is an error that is kept rather than returned; no error means that the directory's
  // section was found.
  EXPECT_FALSE(s.directory.missing);
}

TEST(SettingsFromConfigTest, AbsentKeysAreEmptyAndOpenstackIsRequired) {
  // The key's line begins with a tab, and its value must not arrive as the username. The built-in
  // host has no section here, yet the call succeeds: that failure is stored in directory.missing,
  // while a lack of the openstack section fails the whole call, as checked below.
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
  // Passed on as the host built into the program; "" means that there is none.
  std::string builtIn;
  std::string host;   // "" when it fails
  std::string error;  // the failure
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

class DirectoryHostTest : public testing::TestWithParam<HostCase> {};

// Both halves of the result are compared in every case, so a success must carry no message and a
// failure must leave the host empty.
TEST_P(DirectoryHostTest, NamesTheHostOrSaysWhyNot) {
  auto [host, err] = DirectoryHost(Parsed(GetParam().config), GetParam().builtIn);
  EXPECT_EQ(host, GetParam().host);
  EXPECT_EQ(err.Message(), GetParam().error);
}

// This section holds api1_key as well, so each case that starts from it also shows that openstack
// is never taken for the directory's host.
const std::string kOpenstack = "[openstack]\nusername = u\napi1_key = not-this-one\n";

// The host is the section's name as written, port included, and it is the presence of api1_key
// that counts, not its value: the empty key still picks units.corp.example. With a host built in,
// that host is the result even though the only other section holding the key has a different name.
// Two candidates are refused rather than the first one taken, and the message lists them in the
// order of the file.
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

// The identity settings that are set, one "name=value" a line, so that an
// expectation reads as the settings themselves.
std::string Identity(const Settings& s) {
  std::string out;
  // Empty values are left out, so a setting that was filled by mistake shows up as an extra line
  // in the comparison.
  auto add = [&out](const char* name, const std::string& value) {
    if (!value.empty()) out += fmt::format("{}={}\n", name, value);
  };
  // The order of these calls is the order of the lines in every expected identity; moving one, or
  // adding one for a setting that a case fills, means changing those strings too.
  add("endpoint", s.identityEndpoint);
  add("username", s.username);
  add("userID", s.userID);
  add("password", s.password);
  add("domainName", s.domainName);
  add("userDomainName", s.userDomainName);
  add("userDomainID", s.userDomainID);
  add("projectName", s.projectName);
  add("projectID", s.projectID);
  add("projectDomainName", s.projectDomainName);
  add("projectDomainID", s.projectDomainID);
  add("credentialID", s.applicationCredentialID);
  add("credentialName", s.applicationCredentialName);
  add("credentialSecret", s.applicationCredentialSecret);
  add("region", s.region);
  add("interface", s.interface);
  add("cacert", s.cacert);
  // Not an identity setting, but shown beside cacert so that the cases can tell which authority
  // the unit directory is given.
  add("directoryCA", s.directory.caFile);
  return out;
}

// Ends while still inside the openstack section, so a case adds its own openstack keys directly
// after it, and only then a directory section. Keys put after kDirectory would land in the wrong
// section.
const std::string kToolKeys =
    "[openstack]\nprojects_domain_id = d1\nadmin_role_id = r2\ncloud_admin_id = u1\n"
    "identity_endpoint = https://keystone.example.org/v3\n";
// Cases about api1_key itself write this section out instead of adding to this one, because keys
// under a repeated header are not read.
const std::string kDirectory = "[units.example.org]\napi1_key = k3y\n";

// One case of settings read: the INI file (and a clouds.yaml for a cloud),
// and what comes of it: the identity settings, or the refusal.
struct SourceCase {
  const char* name;
  std::string ini;
  std::string clouds;  // clouds.yaml; "" reads the INI file alone
  // Lines as Identity() gives them, compared whole; left empty in the cases that expect a refusal.
  std::string identity;
  std::string error;  // in the message (after the file's path); "" when it succeeds
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

class SettingsSourceTest : public testing::TestWithParam<SourceCase> {};

TEST_P(SettingsSourceTest, ReadsOrRefusesNamingTheKey) {
  const SourceCase& c = GetParam();
  TempFolder folder;
  // The search list holds just the path in the temporary folder, so the cloud's settings come from
  // the text in the case.
  const std::vector<std::string> search{folder / "clouds.yaml"};
  if (!c.clouds.empty()) folder.Write("clouds.yaml", c.clouds);
  // The cloud asked for is "prod" in every case, which is why a file that defines only "test"
  // serves as the one where it is not found.
  auto [settings, err] = c.clouds.empty() ? SettingsFromConfig(Parsed(c.ini), "")
                                          : SettingsFromCloud(Parsed(c.ini), "prod", "", search);
  if (!c.error.empty()) {
    // When a refusal is expected but the read succeeds, the settings that came out are printed to
    // show what was accepted.
    ASSERT_TRUE(err) << Identity(settings);
    // Only a part is matched, since the full message may begin with a file's path, and the
    // temporary folder's path isn't known when the table is written.
    EXPECT_THAT(err.Message(), testing::HasSubstr(c.error));
    return;
  }
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Identity(settings), c.identity);
  // The tool's own keys and the directory come from the INI file either way.
  EXPECT_EQ(settings.domainID, "d1");
  EXPECT_EQ(settings.cloudAdminID, "u1");
  EXPECT_EQ(settings.directory.apiKey, "k3y");
}

// Begins with a space because the cases put the key's name directly in front of it, as in
// "password still holds the example's placeholder".
const std::string kPlaceholder = " still holds the example's placeholder (a value beginning with CHANGE-ME): set it";

// Without an interface key the result is public. One cacert serves both the identity service and
// the directory. A credential given by name is accepted with username and domain_name, even
// without user_domain_name. PlaceholderId repeats admin_role_id, which kToolKeys has already set
// to r2, so it also relies on the later value being seen; its CHANGE-ME-role shows that the
// beginning of the value is what counts. The case of the missing secret file stops its expected
// text before the system's own reason.
INSTANTIATE_TEST_SUITE_P(
    Ini, SettingsSourceTest,
    testing::Values(
        SourceCase{"DomainNameAlone",
                   kToolKeys + "domain_name = Default\nproject_name = p\nusername = u\npassword = pw\n" + kDirectory,
                   "",
                   "endpoint=https://keystone.example.org/v3\nusername=u\npassword=pw\ndomainName=Default\n"
                   "projectName=p\ninterface=public\n",
                   ""},
        SourceCase{"EachDomainOfItsOwnInterfaceAndCA",
                   kToolKeys + "domain_name = Default\nuser_domain_name = people\nproject_domain_name = tools\n"
                               "interface = internal\ncacert = /etc/ssl/ca.pem\n" + kDirectory,
                   "",
                   "endpoint=https://keystone.example.org/v3\ndomainName=Default\nuserDomainName=people\n"
                   "projectDomainName=tools\n"
                   "interface=internal\ncacert=/etc/ssl/ca.pem\ndirectoryCA=/etc/ssl/ca.pem\n",
                   ""},
        SourceCase{"ApplicationCredentialByName",
                   kToolKeys + "domain_name = Default\nusername = sync\napplication_credential_name = projects-sync\n"
                               "application_credential_secret = s3\n" + kDirectory,
                   "",
                   "endpoint=https://keystone.example.org/v3\nusername=sync\ndomainName=Default\n"
                   "credentialName=projects-sync\ncredentialSecret=s3\ninterface=public\n",
                   ""},
        SourceCase{"UnknownInterface", kToolKeys + "interface = private\n" + kDirectory, "", "",
                   "interface = private is not one of public, internal, admin"},
        SourceCase{"KeyAndItsFile", kToolKeys + "password = pw\npassword_file = pw.txt\n" + kDirectory, "", "",
                   "section openstack: password and password_file are both given; keep one of them"},
        SourceCase{"ApiKeyAndItsFile", kToolKeys + "[units.example.org]\napi1_key = k\napi1_key_file = k.txt\n", "",
                   "", "section units.example.org: api1_key and api1_key_file are both given; keep one of them"},
        SourceCase{"SecretFileMissing", kToolKeys + "password_file = /nonexistent/pw\n" + kDirectory, "", "",
                   "section openstack: password_file: open /nonexistent/pw: "},
        SourceCase{"PasswordBesideCredentialID",
                   kToolKeys + "password = pw\napplication_credential_id = c1\napplication_credential_secret = s\n" +
                       kDirectory,
                   "", "", "password and application_credential_id are both given: sign in with one of them"},
        SourceCase{"PasswordBesideCredentialName",
                   kToolKeys + "username = u\npassword = pw\napplication_credential_name = c\n"
                               "application_credential_secret = s\n" + kDirectory,
                   "", "", "password and application_credential_name are both given: sign in with one of them"},
        SourceCase{"CredentialWithoutSecret", kToolKeys + "application_credential_id = c1\n" + kDirectory, "", "",
                   "application_credential_id is given without application_credential_secret"},
        SourceCase{"SecretWithoutCredential", kToolKeys + "application_credential_secret = s\n" + kDirectory, "", "",
                   "application_credential_secret is given without application_credential_id or "
                   "application_credential_name"},
        SourceCase{"CredentialNameWithoutItsUser",
                   kToolKeys + "application_credential_name = c\napplication_credential_secret = s\n" + kDirectory,
                   "", "", "application_credential_name needs the credential owner's username and user_domain_name"},
        SourceCase{"PlaceholderId", kToolKeys + "admin_role_id = CHANGE-ME-role\n" + kDirectory, "", "",
                   "admin_role_id" + kPlaceholder},
        SourceCase{"PlaceholderSecret", kToolKeys + "password = CHANGE-ME\n" + kDirectory, "", "",
                   "password" + kPlaceholder},
        SourceCase{"PlaceholderApiKey", kToolKeys + "[units.example.org]\napi1_key = CHANGE-ME\n", "", "",
                   "api1_key" + kPlaceholder}),
    [](const auto& info) { return std::string(info.param.name); });

// The INI file's identity keys are not read for a cloud: its password here
// would otherwise sit beside the cloud's application credential.
const std::string kIniBesideACloud =
    kToolKeys + "username = ini\npassword = ini-pw\ncacert = /ini/ca.pem\n" + kDirectory;

// PasswordCloud gives both files a username, a password and a cacert: the identity settings must
// all be the cloud's, while the directory keeps /ini/ca.pem. ApplicationCredentialCloud has no
// cacert in the INI file, and there the directory falls back to the cloud's. A cloud without
// auth_type counts as one of type password, so PasswordTypeWithCredential is refused although it
// never names a type. Setting the type to v3applicationcredential isn't enough either: the
// credential must be there, and no password beside it.
INSTANTIATE_TEST_SUITE_P(
    Yaml, SettingsSourceTest,
    testing::Values(
        SourceCase{"PasswordCloud", kIniBesideACloud,
                   "clouds:\n  prod:\n    auth:\n      auth_url: https://id.example.org:5000\n      username: sync\n"
                   "      password: pw\n      user_domain_name: people\n      project_name: admin\n"
                   "      project_domain_id: default\n    region_name: RegionTwo\n    interface: internal\n"
                   "    cacert: /cloud/ca.pem\n",
                   "endpoint=https://id.example.org:5000\nusername=sync\npassword=pw\n"
                   "userDomainName=people\n"
                   "projectName=admin\nprojectDomainID=default\nregion=RegionTwo\ninterface=internal\n"
                   "cacert=/cloud/ca.pem\ndirectoryCA=/ini/ca.pem\n",
                   ""},
        SourceCase{"ApplicationCredentialCloud", kToolKeys + kDirectory,
                   "clouds:\n  prod:\n    auth_type: v3applicationcredential\n    auth:\n"
                   "      auth_url: https://id.example.org:5000\n      application_credential_id: c1\n"
                   "      application_credential_secret: s3\n    cacert: /cloud/ca.pem\n",
                   "endpoint=https://id.example.org:5000\ncredentialID=c1\ncredentialSecret=s3\ninterface=public\n"
                   "cacert=/cloud/ca.pem\ndirectoryCA=/cloud/ca.pem\n",
                   ""},
        SourceCase{"NoSuchCloud", kIniBesideACloud, "clouds:\n  test: {}\n", "",
                   "cloud prod: not found (clouds there: test)"},
        SourceCase{"UnknownAuthType", kIniBesideACloud,
                   "clouds:\n  prod:\n    auth_type: token\n    auth: {auth_url: https://id.example.org}\n", "",
                   "auth_type \"token\" is not supported"},
        SourceCase{"NoAuthUrl", kIniBesideACloud, "clouds:\n  prod:\n    auth: {username: u, password: p}\n", "",
                   "clouds.yaml has no auth.auth_url"},
        SourceCase{"VerifyOff", kIniBesideACloud,
                   "clouds:\n  prod:\n    verify: false\n    auth: {auth_url: https://id.example.org}\n", "",
                   "clouds.yaml: verify: false is not supported: TLS peers are always verified (cacert names another "
                   "authority)"},
        SourceCase{"CredentialTypeWithoutCredential", kIniBesideACloud,
                   "clouds:\n  prod:\n    auth_type: v3applicationcredential\n"
                   "    auth: {auth_url: https://id.example.org, username: u, password: p}\n",
                   "",
                   "auth_type v3applicationcredential needs application_credential_id or "
                   "application_credential_name"},
        SourceCase{"PasswordTypeWithCredential", kIniBesideACloud,
                   "clouds:\n  prod:\n    auth:\n      auth_url: https://id.example.org\n"
                   "      application_credential_id: c1\n      application_credential_secret: s\n",
                   "", "auth_type password takes no application credential; set auth_type: v3applicationcredential"},
        SourceCase{"PasswordBesideCredential", kIniBesideACloud,
                   "clouds:\n  prod:\n    auth_type: v3applicationcredential\n    auth:\n"
                   "      auth_url: https://id.example.org\n      password: p\n"
                   "      application_credential_id: c1\n      application_credential_secret: s\n",
                   "", "clouds.yaml: password and application_credential_id are both given: sign in with one of them"},
        SourceCase{"PlaceholderInTheCloud", kIniBesideACloud,
                   "clouds:\n  prod:\n    auth: {auth_url: https://id.example.org, username: CHANGE-ME}\n", "",
                   "clouds.yaml: username" + kPlaceholder}),
    [](const auto& info) { return std::string(info.param.name); });

// "<key>_file" gives a secret from a file of its own: a relative path in
// $CREDENTIALS_DIRECTORY, one trailing line feed dropped; the directory's
// section may hold its key that way alone.
TEST(SecretFilesTest, SecretsComeFromTheCredentialsDirectory) {
  TempFolder folder;
  // Two line feeds, so that one must remain in the password after the read.
  folder.Write("credentials/password", "pw from file\n\n");
  // Lies outside the credentials directory and is given in the configuration by the path that
  // Write returned, which shows that such a path is not looked for under $CREDENTIALS_DIRECTORY.
  const std::string secret = folder.Write("elsewhere/secret", "s3\n");
  folder.Write("credentials/api-key", "key from file");
  ASSERT_EQ(setenv("CREDENTIALS_DIRECTORY", (folder / "credentials").c_str(), 1), 0);
  auto [s, err] = SettingsFromConfig(
      Parsed(kToolKeys + "username = u\npassword_file = password\n[units.example.org]\napi1_key_file = api-key\n"),
      "");
  // A second configuration is needed because a password and an application credential in the same
  // one are refused. It is read while the variable is still set, so the directory is there to be
  // wrongly applied to the secret's path.
  auto [credential, credential_err] = SettingsFromConfig(
      Parsed(kToolKeys + "application_credential_id = c1\napplication_credential_secret_file = " + secret + "\n" +
             kDirectory),
      "");
  // Cleared before the first assertion that can end the test, so that a failure here doesn't
  // change where later tests look for relative paths.
  unsetenv("CREDENTIALS_DIRECTORY");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(s.password, "pw from file\n");
  // No host is built in and the section has only api1_key_file, so that key alone is enough to
  // name the directory.
  EXPECT_EQ(s.directory.host, "units.example.org");
  EXPECT_EQ(s.directory.apiKey, "key from file");
  ASSERT_FALSE(credential_err) << credential_err.Message();
  EXPECT_EQ(credential.applicationCredentialSecret, "s3");
}

// Only a secret written in the file itself makes its mode matter.
TEST(ConfigHoldsSecretTest, OnlySecretsWrittenInTheFile) {
  EXPECT_TRUE(ConfigHoldsSecret(Parsed(kToolKeys + "password = pw\n")));
  EXPECT_TRUE(ConfigHoldsSecret(Parsed(kToolKeys + "application_credential_secret = s\n")));
  // The directory's api1_key counts as a secret too, even with no password in the openstack
  // section.
  EXPECT_TRUE(ConfigHoldsSecret(Parsed(kToolKeys + kDirectory)));
  // Keys ending in _file hold a path, not the secret, and an empty password gives nothing away, so
  // neither makes the configuration secret.
  EXPECT_FALSE(ConfigHoldsSecret(Parsed(kToolKeys + "password_file = pw\npassword =\n[units.example.org]\n"
                                                    "api1_key_file = k\n")));
}

TEST(CheckStepTest, SuccessPassesAndTheStepLeadsTheReason) {
  EXPECT_NO_THROW(CheckStep(core::Error(), "assigning role R to user U on project P"));
  try {
    // The reason has colons of its own, so the step and the reason can't be told apart reliably by
    // splitting the joined text; the exception has to give each one separately.
    CheckStep(core::NewError("Resource not found: a: b"), "assigning role R to user U on project P");
    // Reached only when nothing was thrown; without it the test would pass silently in that case,
    // as the checks are all in the handler.
    FAIL() << "CheckStep returned on an error";
  } catch (const StepFailed& failed) {
    EXPECT_STREQ(failed.what(), "assigning role R to user U on project P: Resource not found: a: b");
    EXPECT_EQ(failed.Step(), "assigning role R to user U on project P");
    EXPECT_EQ(failed.Reason(), "Resource not found: a: b");
  }
  // The step given as a format and its values: the same step, formatted.
  EXPECT_NO_THROW(CheckStep(core::Error(), "assigning role {} to user {} on project {}", "R", "U", "P"));
  try {
    // The values mix string literals with a std::string, so the formatting overload is tried with
    // more than one argument type.
    CheckStep(core::NewError("Resource not found: a: b"), "assigning role {} to user {} on project {}", "R", "U",
              std::string("P"));
    FAIL() << "CheckStep returned on an error";
  } catch (const StepFailed& failed) {
    EXPECT_EQ(failed.Step(), "assigning role R to user U on project P");
    EXPECT_EQ(failed.Reason(), "Resource not found: a: b");
  }
  try {
    // CheckErr takes no step, so the text of the core::Fatal it throws is the error's message with
    // nothing put in front.
    CheckErr(core::NewError("Unable to find openstack"));
    FAIL() << "CheckErr returned on an error";
  } catch (const core::Fatal& fatal) {
    EXPECT_STREQ(fatal.what(), "Unable to find openstack");
  }
}

}  // namespace
}  // namespace settings_test
}  // namespace projects_sync
