// The tool's ways to sign in and to name its peers, end to end against the
// real Keystone (from scripts/start-keystone.sh) and the local HTTPS unit
// directory: application credentials (by id, by name, with access rules),
// secrets in files of their own, clouds.yaml, the endpoint interface, the
// CA bundle, the checks made before the first write and the directory's
// status. Each test works in a fresh Keystone domain of its own and removes
// what it made (credentials, regions, endpoints) afterwards.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http/http.h"
#include "keystone_admin.h"
#include "local_directory.h"
#include "support/http/test_server.h"
#include "sync_fixture.h"
#include "tool_runner.h"

namespace e2e {
namespace credentials_keystone_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using sync_fixture::kApiKey;
using sync_fixture::RandomSuffix;
using sync_fixture::Tls;
using sync_fixture::Unit;

const json kUnits = json::array({Unit(1, 100, std::nullopt, "гц", "Центр"), Unit(2, 200, 1, "о1", "Отдел")});

// Writes `content` to `name` under `dir` (folders on the way made) with `mode`.
fs::path WriteFile(const fs::path& dir, const std::string& name, const std::string& content,
                   fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
  const fs::path file = dir / name;
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
  fs::permissions(file, mode);
  return file;
}

// Keystone's log from `offset` on.
std::string LogFrom(const std::string& path, std::streamoff offset) {
  std::ifstream log(path, std::ios::binary);
  log.seekg(offset);
  return std::string(std::istreambuf_iterator<char>(log), {});
}

class CredentialsKeystoneTest : public testing::Test {
 protected:
  void SetUp() override {
    try {
      admin_ = std::make_unique<KeystoneAdmin>();
    } catch (const std::exception& e) {
      GTEST_FAIL() << e.what();
    }
    domain_id_ = admin_->CreateDomain("e2e-credentials-" + RandomSuffix());
    cloud_admin_id_ = admin_->CreateUser(domain_id_, "cloud_admin", "unused-" + RandomSuffix());
    admin_role_id_ = admin_->RoleID("admin");
    admin_user_id_ = admin_->Call("GET", "users?name=admin&domain_id=default", nullptr, 200)["users"].at(0)["id"];
    directory_ = std::make_unique<LocalDirectory>(LocalDirectory::Options{.cert_file = Tls::Get().cert(),
                                                                          .key_file = Tls::Get().key(),
                                                                          .api_key = kApiKey,
                                                                          .units = kUnits.dump()});
  }

  void TearDown() override {
    directory_.reset();
    if (!admin_) return;
    for (auto it = cleanup_.rbegin(); it != cleanup_.rend(); ++it) admin_->Call("DELETE", *it, nullptr, 204);
    if (!domain_id_.empty()) admin_->DeleteDomain(domain_id_);
  }

  // The tool's own keys: the domain, the role and the user.
  std::string ToolKeys() const {
    return "[openstack]\nprojects_domain_id = " + domain_id_ + "\nuser_role_id = unused\nadmin_role_id = " +
           admin_role_id_ + "\ncloud_admin_id = " + cloud_admin_id_ + "\n";
  }
  std::string Address() const {
    return "identity_endpoint = " + admin_->Url() + "\nregion = " + admin_->Region() + "\n";
  }
  std::string DirectorySection(const std::string& key_line = "api1_key = " + kApiKey) const {
    return "\n[" + directory_->Section() + "]\n" + key_line + "\n";
  }
  std::string PasswordKeys() const {
    return "domain_name = Default\nproject_name = admin\nusername = admin\npassword = " + admin_->Password() + "\n";
  }

  // A new application credential of the admin (bound to project admin),
  // with the members of `extra`; removed when the test ends.
  json ApplicationCredential(const json& extra = json::object()) {
    json body = {{"application_credential", {{"name", "e2e-" + RandomSuffix()}}}};
    body["application_credential"].update(extra);
    const std::string base = "users/" + admin_user_id_ + "/application_credentials";
    json made = admin_->Call("POST", base, &body, 201)["application_credential"];
    cleanup_.push_back(base + "/" + made["id"].get<std::string>());
    return made;
  }

  // Runs the tool in `work` with `config` as project_and_roles.conf (mode
  // 0600 unless given), the directory's CA named by CURL_CA_BUNDLE.
  ToolRun Run(const TempDir& work, const std::string& config, std::vector<std::string> args = {},
              std::vector<std::string> env = {},
              fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    WriteFile(work.path(), "project_and_roles.conf", config, mode);
    env.push_back("CURL_CA_BUNDLE=" + Tls::Get().ca());
    return RunProgram(PROJECTS_SYNC_TOOL, work.path(),
                      {.args = std::move(args), .extra_env = std::move(env), .limit = std::chrono::seconds(120)});
  }

  // The run synced both units: their projects exist and the cloud
  // administrator holds the admin role on each.
  void ExpectSynced(const ToolRun& run) {
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const json projects = admin_->ListProjects(domain_id_);
    ASSERT_EQ(projects.size(), 2u) << run.out;
    for (const json& p : projects) EXPECT_TRUE(admin_->HasRole(p["id"], cloud_admin_id_, admin_role_id_)) << p;
  }

  std::unique_ptr<KeystoneAdmin> admin_;
  std::unique_ptr<LocalDirectory> directory_;
  std::string domain_id_;
  std::string cloud_admin_id_;
  std::string admin_role_id_;
  std::string admin_user_id_;
  std::vector<std::string> cleanup_;  // paths to DELETE, last first
};

// No password anywhere on disk: the credential's id in the file, its secret
// and the directory's key in the credentials directory.
TEST_F(CredentialsKeystoneTest, ApplicationCredentialByIdFromTheCredentialsDirectory) {
  const json credential = ApplicationCredential();
  TempDir work;
  WriteFile(work.path(), "credentials/identity", credential["secret"].get<std::string>() + "\n");
  WriteFile(work.path(), "credentials/directory", kApiKey);
  const std::string config = ToolKeys() + Address() + "application_credential_id = " +
                             credential["id"].get<std::string>() +
                             "\napplication_credential_secret_file = identity\n" +
                             DirectorySection("api1_key_file = directory");
  // World-readable, as it holds no secret: no warning.
  const ToolRun run = Run(work, config, {}, {"CREDENTIALS_DIRECTORY=" + (work.path() / "credentials").string()},
                          fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
  ExpectSynced(run);
  EXPECT_THAT(config, Not(HasSubstr(admin_->Password())));
}

// By name with its owner, the identity service and the directory verified
// by cacert while CURL_CA_BUNDLE names a bundle that trusts nobody.
TEST_F(CredentialsKeystoneTest, ApplicationCredentialByNameWithItsOwner) {
  const json credential = ApplicationCredential();
  TempDir work;
  const fs::path nobody = WriteFile(work.path(), "empty.pem", "");
  const std::string config = ToolKeys() + Address() + "username = admin\nuser_domain_name = Default\n" +
                             "application_credential_name = " + credential["name"].get<std::string>() +
                             "\napplication_credential_secret = " + credential["secret"].get<std::string>() +
                             "\ncacert = " + Tls::Get().ca() + "\n" + DirectorySection();
  WriteFile(work.path(), "project_and_roles.conf", config);
  const ToolRun run = RunProgram(PROJECTS_SYNC_TOOL, work.path(),
                                 {.args = {},
                                  .extra_env = {"CURL_CA_BUNDLE=" + nobody.string()},
                                  .limit = std::chrono::seconds(120)});
  ExpectSynced(run);
}

// The calls the tool makes, as access rules: a credential limited to them
// serves every kind of run, and Keystone logs none of them as outside the
// rules. (Keystone does not refuse calls outside the rules on its own API;
// the log is where they show.)
TEST_F(CredentialsKeystoneTest, ApplicationCredentialWithAccessRulesForTheToolsCalls) {
  const char* log_path = std::getenv("KEYSTONE_TEST_LOG");
  ASSERT_TRUE(log_path != nullptr && *log_path != '\0') << "KEYSTONE_TEST_LOG is not set: start Keystone with eval "
                                                   "\"$(scripts/start-keystone.sh)\"";
  json rules = json::array();
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/v3/domains/*"},
           {"GET", "/v3/roles/*"},
           {"GET", "/v3/users/*"},
           {"GET", "/v3/projects"},
           {"POST", "/v3/projects"},
           {"PATCH", "/v3/projects/*"},
           {"GET", "/v3/role_assignments"},
           {"PUT", "/v3/projects/*/users/*/roles/*"}}) {
    rules.push_back({{"service", "identity"}, {"method", method}, {"path", path}});
  }
  const json credential = ApplicationCredential({{"access_rules", rules}});
  const std::string config = ToolKeys() + Address() + "application_credential_id = " +
                             credential["id"].get<std::string>() + "\napplication_credential_secret = " +
                             credential["secret"].get<std::string>() + "\n" + DirectorySection();
  const std::streamoff offset = static_cast<std::streamoff>(fs::file_size(log_path));
  TempDir work;
  ExpectSynced(Run(work, config));
  admin_->RevokeRole(admin_->ListProjects(domain_id_).at(0)["id"], cloud_admin_id_, admin_role_id_);
  for (const char* option : {"--dry-run", "--changed-only"}) {
    const ToolRun run = Run(work, config, {option});
    ASSERT_EQ(run.exit_status, 0) << option << ": " << run.err;
  }
  ExpectSynced(Run(work, config, {"--changed-only"}));
  EXPECT_THAT(LogFrom(log_path, offset), Not(HasSubstr("Invalid user token")));

  // A call outside the rules with the same credential's token does show.
  const json auth = {{"auth",
                      {{"identity",
                        {{"methods", {"application_credential"}},
                         {"application_credential", {{"id", credential["id"]}, {"secret", credential["secret"]}}}}}}}};
  auto [token, token_err] = http::Send({.method = "POST",
                                        .url = admin_->Url() + "/v3/auth/tokens",
                                        .headers = {{"Content-Type", "application/json"}},
                                        .body = auth.dump()});
  ASSERT_FALSE(token_err) << token_err.Message();
  ASSERT_EQ(token.status, 201) << token.body;
  auto [outside, outside_err] = http::Send({.method = "GET",
                                            .url = admin_->Url() + "/v3/regions",
                                            .headers = {{"X-Auth-Token", token.headers.Get("X-Subject-Token")}},
                                            .body = std::nullopt});
  ASSERT_FALSE(outside_err) << outside_err.Message();
  EXPECT_THAT(LogFrom(log_path, offset), HasSubstr("Invalid user token"));
}

// password_file relative to $CREDENTIALS_DIRECTORY; the mode of a file that
// holds a secret itself is warned about on standard error, nothing else
// changing, and the shipped mode (0640) is not.
TEST_F(CredentialsKeystoneTest, PasswordFileAndTheModeWarning) {
  TempDir work;
  WriteFile(work.path(), "credentials/keystone", admin_->Password() + "\n");
  const std::string from_file = ToolKeys() + Address() +
                                "domain_name = Default\nproject_name = admin\nusername = admin\n"
                                "password_file = keystone\n" +
                                DirectorySection("api1_key_file = " + WriteFile(work.path(), "key", kApiKey).string());
  ExpectSynced(Run(work, from_file, {}, {"CREDENTIALS_DIRECTORY=" + (work.path() / "credentials").string()}));

  using fs::perms;
  const std::string inline_secret = ToolKeys() + Address() + PasswordKeys() + DirectorySection();
  const ToolRun loose = Run(work, inline_secret, {"--changed-only"}, {},
                            perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
  ASSERT_EQ(loose.exit_status, 0) << loose.err;
  EXPECT_EQ(loose.err,
            "projects_sync: warning: project_and_roles.conf holds a secret and is readable by others (mode 0644); "
            "chmod 0640 it\n");
  const ToolRun shipped =
      Run(work, inline_secret, {"--changed-only"}, {}, perms::owner_read | perms::owner_write | perms::group_read);
  ASSERT_EQ(shipped.exit_status, 0) << shipped.err;
  EXPECT_EQ(shipped.err, "");
  EXPECT_EQ(shipped.out, loose.out);
}

// --os-cloud: the identity settings from clouds.yaml in the user's
// configuration folder, the password from secure.yaml beside it; the INI
// file gives only the tool's keys and the directory.
TEST_F(CredentialsKeystoneTest, OsCloudFromCloudsYamlAndSecureYaml) {
  TempDir home;
  WriteFile(home.path(), "config/openstack/clouds.yaml",
            "clouds:\n  e2e:\n    auth:\n      auth_url: " + admin_->Url() +
                "\n      username: admin\n      user_domain_name: Default\n      project_name: admin\n"
                "      project_domain_name: Default\n    region_name: " +
                admin_->Region() + "\n    interface: public\n");
  WriteFile(home.path(), "config/openstack/secure.yaml",
            "clouds:\n  e2e:\n    auth:\n      password: \"" + admin_->Password() + "\"\n");
  TempDir work;
  const ToolRun run = Run(work, ToolKeys() + DirectorySection(), {"--os-cloud", "e2e"},
                          {"HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + (home.path() / "config").string()});
  ExpectSynced(run);
  EXPECT_THAT(run.out, EndsWith("Done: 2 created, 0 updated, 0 unchanged, 2 roles assigned, 0 stale, 0 disabled, 0 "
                                "enabled again\n"));

  const ToolRun unknown = Run(work, ToolKeys() + DirectorySection(), {"--os-cloud", "other"},
                              {"HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + (home.path() / "config").string()});
  EXPECT_EQ(unknown.exit_status, 2);
  EXPECT_THAT(unknown.err, HasSubstr("cloud other: not found (clouds there: e2e)"));
}

// A region whose public identity endpoint is on a closed port: the sign-in
// at identity_endpoint works, and interface = internal takes the endpoint
// that answers.
TEST_F(CredentialsKeystoneTest, InternalInterfaceWhenThePublicEndpointIsUnreachable) {
  std::string closed;
  {
    test_support::HttpServer gone;
    closed = "http://127.0.0.1:" + std::to_string(gone.Port()) + "/v3";
  }
  const std::string region = "e2e-region-" + RandomSuffix();
  const json region_body = {{"region", {{"id", region}}}};
  admin_->Call("POST", "regions", &region_body, 201);
  cleanup_.push_back("regions/" + region);
  const std::string service = admin_->Call("GET", "services?type=identity", nullptr, 200)["services"].at(0)["id"];
  for (const auto& [interface, url] : {std::pair<std::string, std::string>{"public", closed},
                                       std::pair<std::string, std::string>{"internal", admin_->Url() + "/v3"}}) {
    const json body = {
        {"endpoint", {{"service_id", service}, {"interface", interface}, {"region_id", region}, {"url", url}}}};
    const json endpoint = admin_->Call("POST", "endpoints", &body, 201)["endpoint"];
    cleanup_.push_back("endpoints/" + endpoint["id"].get<std::string>());
  }
  const std::string keys = ToolKeys() + "identity_endpoint = " + admin_->Url() + "\nregion = " + region + "\n" +
                           PasswordKeys() + DirectorySection();
  TempDir work;
  const ToolRun public_run = Run(work, keys, {"--dry-run"});
  EXPECT_EQ(public_run.exit_status, 2);
  EXPECT_THAT(public_run.err, HasSubstr(closed.substr(0, closed.size() - 3)));
  ExpectSynced(Run(work, ToolKeys() + "interface = internal\nidentity_endpoint = " + admin_->Url() + "\nregion = " +
                             region + "\n" + PasswordKeys() + DirectorySection()));
}

struct WrongTarget {
  const char* key;
  const char* what;
};

class WrongTargetKeystoneTest : public CredentialsKeystoneTest, public testing::WithParamInterface<WrongTarget> {};

// A domain, role or user Keystone does not know stops a run with an option,
// the dry run too, before the directory is asked or anything is written.
TEST_P(WrongTargetKeystoneTest, StoppedBeforeAnyWriteNamingTheKey) {
  const std::string wrong = "no-such-" + RandomSuffix();
  std::string tool_keys = ToolKeys();
  const std::string key_line = std::string(GetParam().key) + " = ";
  const std::size_t at = tool_keys.find(key_line) + key_line.size();
  tool_keys.replace(at, tool_keys.find('\n', at) - at, wrong);
  TempDir work;
  for (const char* option : {"--changed-only", "--dry-run"}) {
    const ToolRun run = Run(work, tool_keys + Address() + PasswordKeys() + DirectorySection(), {option});
    EXPECT_EQ(run.exit_status, 2) << option;
    EXPECT_EQ(run.out, "") << option;
    EXPECT_EQ(run.err, "projects_sync: " + std::string(GetParam().key) + " = " + wrong + ": Keystone has no " +
                           GetParam().what + " with that identifier\n")
        << option;
  }
  EXPECT_TRUE(directory_->Targets().empty());
  EXPECT_TRUE(admin_->ListProjects(domain_id_).empty());
}

INSTANTIATE_TEST_SUITE_P(Keys, WrongTargetKeystoneTest,
                         testing::Values(WrongTarget{"projects_domain_id", "domain"},
                                         WrongTarget{"admin_role_id", "role"},
                                         WrongTarget{"cloud_admin_id", "user"}),
                         [](const auto& info) { return std::string(info.param.key); });

// The example file's placeholders never reach the network, in a plain run
// as in any other.
TEST_F(CredentialsKeystoneTest, PlaceholderRefusedBeforeAnyRequest) {
  TempDir work;
  const ToolRun run = Run(work, ToolKeys() + Address() + PasswordKeys() + DirectorySection("api1_key = CHANGE-ME"));
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "projects_sync: api1_key still holds the example's placeholder (a value beginning with CHANGE-ME): set "
            "it\n");
  EXPECT_TRUE(directory_->Targets().empty());
}

// An error status is a failure even when its body is an empty list, which
// would otherwise read as a directory without units.
TEST_F(CredentialsKeystoneTest, DirectoryErrorStatusWithAnEmptyList) {
  directory_->SetUnits("[]");
  for (const auto& [status, text] : {std::pair{403, "403 Forbidden"}, std::pair{500, "500 Internal Server Error"}}) {
    directory_->SetStatus(status);
    TempDir work;
    const ToolRun run = Run(work, ToolKeys() + Address() + PasswordKeys() + DirectorySection());
    EXPECT_EQ(run.exit_status, 2) << status;
    EXPECT_EQ(run.out, "Syncing projects...\n") << status;
    EXPECT_EQ(run.err, "projects_sync: fetching the unit list from " + directory_->Section() +
                           ": the unit directory answered " + text + ": []\n");
  }
  EXPECT_TRUE(admin_->ListProjects(domain_id_).empty());
}

}  // namespace
}  // namespace credentials_keystone_test
}  // namespace e2e
