// Sign-in against a real Keystone started by scripts/start-keystone.sh.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "identity_fixture.h"
#include "nimbra/errors.h"
#include "nimbra/openstack/client.h"
#include "nimbra/openstack/endpoint_location.h"
#include "nimbra/openstack/identity/v3/tokens/requests.h"

namespace keystone_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;
namespace tokens3 = nimbra::identity::v3::tokens;

// The tests sign in over the wire by password, on a v3 address, by application credential and by
// renewing a refused token. SetUp takes address, password and region from the environment, Options
// turns them into sign-in options, and ListProjects shows whether the resulting token is accepted.
// ApplicationCredentialKeystone adds an admin client that creates a user, grants it a role and
// deletes it again, while the user's own client makes the credentials under test. The last test
// shares one client between threads and revokes its token midway.
class IdentityKeystone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* url = std::getenv("KEYSTONE_TEST_URL");
    const char* password = std::getenv("KEYSTONE_TEST_ADMIN_PASSWORD");
    const char* region = std::getenv("KEYSTONE_TEST_REGION");
    // The region may be empty but must be set, because a std::string cannot be built from the null
    // pointer that getenv gives for an unset variable.
    ASSERT_TRUE(url && password && region && *url && *password)
        << "KEYSTONE_TEST_URL, KEYSTONE_TEST_ADMIN_PASSWORD and KEYSTONE_TEST_REGION are not set; start Keystone "
           "with: eval \"$(scripts/start-keystone.sh)\"";
    url_ = url;
    password_ = password;
    region_ = region;
  }

  // Leaves AllowReauth alone, so a test that wants a refused token renewed has to set it on the
  // result.
  nimbra::AuthOptions Options(const std::string& address) const {
    nimbra::AuthOptions options;
    options.IdentityEndpoint = address;
    options.Username = "admin";
    options.Password = password_;
    options.DomainName = "Default";
    options.TenantName = "admin";
    return options;
  }

  // GET of projects with the client's token; the token works when it answers 200.
  static core::Error ListProjects(nimbra::ServiceClient& service, json& answer) {
    return service.Get(service.ServiceURL({"projects"}), &answer).second;
  }

  std::string url_;
  std::string password_;
  std::string region_;
};

TEST_F(IdentityKeystone, SignInByDiscoveryOnTheBareAddress) {
  auto [client, err] = nimbra::openstack::AuthenticatedClient(Options(url_));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_FALSE(client->Token().empty());
  // The configured address must not end in a slash, since the expected values add their own.
  EXPECT_EQ(client->IdentityBase, url_ + "/");

  auto [service, service_err] = nimbra::openstack::NewIdentityV3(client, {"", "", region_, ""});
  ASSERT_FALSE(service_err) << service_err.Message();
  EXPECT_EQ(service->Endpoint, url_ + "/v3/");
  json answer;
  ASSERT_FALSE(ListProjects(*service, answer));
  std::vector<std::string> names;
  for (const auto& p : answer.at("projects")) names.push_back(p.at("name"));
  EXPECT_THAT(names, ::testing::Contains("admin"));

  // Only the region differs from the call that succeeded above, so the error comes from matching
  // the region.
  auto [none, not_found] = nimbra::openstack::NewIdentityV3(client, {"", "", "NoSuchRegion", ""});
  EXPECT_EQ(none, nullptr);
  ASSERT_NE(not_found.As<nimbra::ErrEndpointNotFound>(), nullptr);
  EXPECT_EQ(not_found.Message(), "No suitable endpoint could be found in the service catalog.");
}

TEST_F(IdentityKeystone, TokenAndCatalogueFromTheRealAnswerOnAV3Address) {
  auto [client, err] = nimbra::openstack::NewClient(url_ + "/v3");
  ASSERT_FALSE(err);
  // This client was given no credentials and only carries the token request below, so that the
  // parts of the answer can be examined one by one.
  auto [service, service_err] = nimbra::openstack::NewIdentityV3(client, {});
  ASSERT_FALSE(service_err);
  auto options = Options(url_ + "/v3");
  const tokens3::CreateResult result = tokens3::Create(*service, options);
  ASSERT_FALSE(result.Err) << result.Err.Message();

  auto [token, token_err] = result.ExtractToken();
  ASSERT_FALSE(token_err) << token_err.Message();
  EXPECT_FALSE(token.ID.empty());
  // The expiry must fall within the next 48 hours, which a default time value or a misread unit
  // would miss.
  EXPECT_GT(token.ExpiresAt, std::chrono::system_clock::now());
  EXPECT_LT(token.ExpiresAt, std::chrono::system_clock::now() + std::chrono::hours(48));

  auto [catalog, catalog_err] = result.ExtractServiceCatalog();
  ASSERT_FALSE(catalog_err);
  auto [address, locate_err] = nimbra::openstack::V3EndpointURL(catalog, {"identity", "", region_, "public"});
  ASSERT_FALSE(locate_err) << locate_err.Message();
  EXPECT_EQ(address, url_ + "/v3/");

  auto [user, user_err] = result.ExtractUser();
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->Name, "admin");
  EXPECT_EQ(user->Domain.Name, "Default");
  auto [project, project_err] = result.ExtractProject();
  ASSERT_TRUE(project.has_value());
  EXPECT_EQ(project->Name, "admin");
  auto [roles, roles_err] = result.ExtractRoles();
  EXPECT_FALSE(roles.empty());

  auto [signed_in, sign_err] = nimbra::openstack::AuthenticatedClient(options);
  ASSERT_FALSE(sign_err) << sign_err.Message();
  EXPECT_NE(signed_in->Token(), token.ID) << "a second sign-in gets its own token";
}

TEST_F(IdentityKeystone, WrongPasswordIsAuthenticationFailed) {
  auto options = Options(url_);
  // The wrong password contains the right one, so the check at the end fails if the error repeats
  // either of them.
  options.Password = "wrong-" + password_;
  auto [client, err] = nimbra::openstack::AuthenticatedClient(options);
  EXPECT_EQ(client, nullptr);
  ASSERT_NE(err.As<nimbra::ErrDefault401>(), nullptr) << err.Message();
  EXPECT_EQ(err.Message(), "Authentication failed");
  const auto* code = err.As<nimbra::ErrUnexpectedResponseCode>();
  EXPECT_THAT(code->Body + code->URL, Not(HasSubstr(password_)));
}

TEST_F(IdentityKeystone, RefusedTokenIsRenewedOnceWhenAllowed) {
  auto options = Options(url_);
  options.AllowReauth = true;
  auto [client, err] = nimbra::openstack::AuthenticatedClient(options);
  ASSERT_FALSE(err) << err.Message();
  auto [service, service_err] = nimbra::openstack::NewIdentityV3(client, {"", "", region_, ""});
  ASSERT_FALSE(service_err);
  // Swaps a good token for one Keystone refuses, so the next request can succeed only after a new
  // sign-in.
  client->SetToken("not-a-valid-token");
  json answer;
  ASSERT_FALSE(ListProjects(*service, answer));
  EXPECT_NE(client->Token(), "not-a-valid-token");
  EXPECT_TRUE(answer.contains("projects"));

  // The same steps without AllowReauth: the refusal must reach the caller, which shows that the
  // success above came from renewal.
  auto [strict, strict_err] = nimbra::openstack::AuthenticatedClient(Options(url_));
  ASSERT_FALSE(strict_err);
  auto [strict_service, _] = nimbra::openstack::NewIdentityV3(strict, {});
  strict->SetToken("not-a-valid-token");
  EXPECT_EQ(ListProjects(*strict_service, answer).Message(), "Authentication failed");
}

// A user of its own for a test, with the admin role on project "admin",
// signed in project-scoped; deleted (with its application credentials)
// afterwards.
class ApplicationCredentialKeystone : public IdentityKeystone {
 protected:
  void SetUp() override {
    IdentityKeystone::SetUp();
    identity_fixture::SignIn(admin_);
    // A fatal assertion inside SignIn returns from SignIn alone, so a missing client has to be
    // caught here before it is dereferenced below.
    ASSERT_NE(admin_.client, nullptr);
    std::random_device random;
    user_name_ = "appcred-test-" + std::to_string(random()) + "-" + std::to_string(random());
    user_password_ = "pw-" + std::to_string(random()) + "-" + std::to_string(random());
    auto& admin = *admin_.client;
    json created;
    const json user = {{"user", {{"name", user_name_}, {"password", user_password_}, {"domain_id", admin_.domain_id}}}};
    auto err = admin.Post(admin.ServiceURL({"users"}), user, &created).second;
    ASSERT_FALSE(err) << err.Message();
    // Stored as soon as the user exists: GoogleTest runs TearDown even after a fatal failure in
    // SetUp, and TearDown deletes the user by this id.
    user_id_ = created["user"]["id"];
    json listed;
    err = admin.Get(admin.ServiceURL({"projects"}) + "?name=admin", &listed).second;
    ASSERT_FALSE(err) << err.Message();
    // at(0) throws when no project matches, where operator[] would quietly add a null element.
    project_id_ = listed["projects"].at(0)["id"];
    nimbra::RequestOpts granted;
    // Keystone answers a role grant with 204 and no body, hence the explicit code and the null
    // answer pointer. The grant must come before the user's sign-in, as no token is given for a
    // project on which the user has no role.
    granted.OkCodes = std::vector<int>{204};
    err = admin.Put(admin.ServiceURL({"projects", project_id_, "users", user_id_, "roles", admin_.admin_role_id}), {},
                    nullptr, &granted)
              .second;
    ASSERT_FALSE(err) << err.Message();

    nimbra::AuthOptions own;
    own.IdentityEndpoint = url_;
    own.Username = user_name_;
    own.Password = user_password_;
    own.DomainName = "Default";
    own.TenantName = "admin";
    auto [client, sign_err] = nimbra::openstack::AuthenticatedClient(own);
    ASSERT_FALSE(sign_err) << sign_err.Message();
    // std::tie assigns to the member and to the existing err; a structured binding would declare
    // new variables and leave user_client_ null.
    std::tie(user_client_, err) = nimbra::openstack::NewIdentityV3(client, {"", "", region_, ""});
    ASSERT_FALSE(err) << err.Message();
  }

  void TearDown() override {
    // Both conditions cover a SetUp that stopped early, before there was a client to call with or
    // a user to delete.
    if (admin_.client && !user_id_.empty()) admin_.client->Delete(admin_.client->ServiceURL({"users", user_id_}));
  }

  // A new application credential of the user: {"id", "secret", "name", ...}.
  json Create(json credential) {
    // Overwrites any name the caller gave. The counter rises first, so a test's first credential
    // ends in "-1" and its second in "-2", which keeps the names distinct within the user.
    credential["name"] = user_name_ + "-" + std::to_string(++made_);
    json answer;
    auto err = user_client_->Post(user_client_->ServiceURL({"users", user_id_, "application_credentials"}),
                                  json{{"application_credential", credential}}, &answer)
                   .second;
    // Not an ASSERT, as a fatal assertion needs a function returning void. The caller therefore
    // gets a result even after a failure and has to check for the members it needs.
    EXPECT_FALSE(err) << err.Message();
    return answer["application_credential"];
  }

  // The client signed in with `options`, and its identity service.
  std::shared_ptr<nimbra::ServiceClient> SignedIn(const nimbra::AuthOptions& options) {
    auto [client, err] = nimbra::openstack::AuthenticatedClient(options);
    EXPECT_FALSE(err) << err.Message();
    // Null tells the caller that the sign-in failed, which is already recorded; it must be checked
    // before use.
    if (err) return nullptr;
    auto [service, service_err] = nimbra::openstack::NewIdentityV3(client, {"", "", region_, ""});
    EXPECT_FALSE(service_err) << service_err.Message();
    return service;
  }

  // The token of the service's client, as Keystone describes it.
  json TokenOf(nimbra::ServiceClient& service) {
    nimbra::RequestOpts opts;
    // X-Subject-Token names the token asked about, while the admin client's own token authorises
    // the question.
    opts.MoreHeaders = std::map<std::string, std::string>{{"X-Subject-Token", service.Token()}};
    json answer;
    auto err = admin_.client->Get(admin_.client->ServiceURL({"auth", "tokens"}), &answer, &opts).second;
    EXPECT_FALSE(err) << err.Message();
    return answer["token"];
  }

  // The id alone identifies the credential, so no user, domain or project is given. Both members
  // must exist, since operator[] on a const JSON object has no defined result for a missing key.
  nimbra::AuthOptions ByID(const json& credential) const {
    nimbra::AuthOptions options;
    options.IdentityEndpoint = url_;
    options.ApplicationCredentialID = credential["id"];
    options.ApplicationCredentialSecret = credential["secret"];
    return options;
  }

  identity_fixture::Keystone admin_;
  std::shared_ptr<nimbra::ServiceClient> user_client_;
  std::string user_name_;
  std::string user_password_;
  std::string user_id_;
  std::string project_id_;
  int made_ = 0;
};

TEST_F(ApplicationCredentialKeystone, SignInByIdAndByNameOnTheCredentialsProject) {
  const json credential = Create({{"description", "sign-in test"}});
  // Keystone shows the secret only in the answer to the creation, so the sign-ins below depend on
  // having it from here.
  ASSERT_TRUE(credential.contains("secret"));

  nimbra::AuthOptions by_name;
  by_name.IdentityEndpoint = url_ + "/v3";
  // Credential names are unique only within a user, so signing in by name must also say whose it
  // is: by user name and domain here, by user id in the copy below.
  by_name.ApplicationCredentialName = credential["name"];
  by_name.ApplicationCredentialSecret = credential["secret"];
  by_name.Username = user_name_;
  by_name.DomainName = "Default";
  nimbra::AuthOptions by_name_and_user_id = by_name;
  by_name_and_user_id.Username.clear();
  by_name_and_user_id.DomainName.clear();
  by_name_and_user_id.UserID = user_id_;

  for (const auto& options : {ByID(credential), by_name, by_name_and_user_id}) {
    auto service = SignedIn(options);
    ASSERT_NE(service, nullptr);
    const json token = TokenOf(*service);
    EXPECT_EQ(token["methods"], json::array({"application_credential"}));
    EXPECT_EQ(token["project"]["id"], project_id_) << "scoped to the credential's project";
    EXPECT_EQ(token["user"]["id"], user_id_);
    json answer;
    ASSERT_FALSE(ListProjects(*service, answer));
    EXPECT_TRUE(answer.contains("projects"));
  }

  nimbra::AuthOptions wrong = ByID(credential);
  wrong.ApplicationCredentialSecret = "wrong-" + credential["secret"].get<std::string>();
  auto [refused, err] = nimbra::openstack::AuthenticatedClient(wrong);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(err.Message(), "Authentication failed");
  const auto* code = err.As<nimbra::ErrUnexpectedResponseCode>();
  ASSERT_NE(code, nullptr);
  EXPECT_THAT(code->Body, Not(HasSubstr(credential["secret"].get<std::string>())));
}

// A credential limited to the calls the sync tool makes. (Keystone checks
// access rules for the services behind it, not on its own API, so a call
// outside them is not refused here.)
TEST_F(ApplicationCredentialKeystone, AccessRulesForTheToolsCallsAllowSignInAndListing) {
  json rules = json::array();
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/v3/projects"},
           {"GET", "/v3/role_assignments"},
           {"POST", "/v3/projects"},
           {"PATCH", "/v3/projects/*"},
           {"PUT", "/v3/projects/*/users/*/roles/*"},
           {"GET", "/v3/domains/*"},
           {"GET", "/v3/roles/*"},
           {"GET", "/v3/users/*"}}) {
    // Three name and value pairs in braces make one JSON object, so each turn appends one rule.
    rules.push_back({{"service", "identity"}, {"method", method}, {"path", path}});
  }
  const json credential = Create({{"access_rules", rules}});
  // Compares only the number of rules, eight sent and eight returned, since Keystone adds an id to
  // each.
  ASSERT_EQ(credential["access_rules"].size(), rules.size());

  auto options = ByID(credential);
  options.AllowReauth = true;
  auto service = SignedIn(options);
  ASSERT_NE(service, nullptr);
  json answer;
  ASSERT_FALSE(ListProjects(*service, answer));
  std::vector<std::string> names;
  for (const auto& p : answer.at("projects")) names.push_back(p.at("name"));
  EXPECT_THAT(names, ::testing::Contains("admin"));
  json user;
  ASSERT_FALSE(service->Get(service->ServiceURL({"users", user_id_}), &user).second);
  EXPECT_EQ(user["user"]["name"], user_name_);

  // Renewed with the same credential when the token is refused.
  service->SetToken("not-a-valid-token");
  ASSERT_FALSE(ListProjects(*service, answer));
  EXPECT_NE(service->Token(), "not-a-valid-token");
}

// The client's token is revoked while eight threads use it: every request
// succeeds, with one new sign-in for all of them. Keystone itself may refuse
// a request that it took in the moment of the revocation with 403 instead of
// 401 (seen once in many runs: the token still valid to the request, its
// rights not): a refusal that no renewal could mend, so only those are let
// pass.
TEST_F(IdentityKeystone, ThreadedRequestsMeetingARevokedTokenRenewItOnce) {
  constexpr int kThreads = 8;
  // Eight threads of twelve requests make 96. The revocation waits until 16 have finished, which
  // leaves up to 80 to meet it.
  constexpr int kRequestsEach = 12;
  identity_fixture::Keystone admin;
  identity_fixture::SignIn(admin);
  ASSERT_NE(admin.client, nullptr);

  auto options = Options(url_);
  options.AllowReauth = true;
  auto [client, err] = nimbra::openstack::AuthenticatedClient(options);
  ASSERT_FALSE(err) << err.Message();
  std::atomic<int> renewals = 0;
  // The capture copies the original function before the assignment replaces it, so the wrapper
  // calls the real renewal and not itself. It is installed before the threads start, so no request
  // reads the member while it is written.
  client->ReauthFunc = [&renewals, renew = client->ReauthFunc] {
    ++renewals;
    return renew();
  };
  auto [service, service_err] = nimbra::openstack::NewIdentityV3(client, {"", "", region_, ""});
  ASSERT_FALSE(service_err);
  // Kept from before the first request, because a renewal replaces the client's token and this one
  // is still needed for the revocation and the last check.
  const std::string first_token = client->Token();

  std::atomic<int> done = 0;
  std::atomic<int> failed = 0;
  std::atomic<bool> revoked = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRequestsEach; ++i) {
        // Read before the request goes out: a 403 is let pass only if the flag was still false at
        // this point, while any other error counts as a failure at any time.
        const bool sent_after_revocation = revoked;
        json answer;
        const auto request_err = service->Get(service->ServiceURL({"users", admin.admin_user_id}), &answer).second;
        if (request_err && (sent_after_revocation || !request_err.As<nimbra::ErrDefault403>())) {
          ADD_FAILURE() << request_err.Message();
          ++failed;
        }
        // Counts finished requests whatever their outcome, so the main thread's wait ends even
        // when requests fail.
        ++done;
      }
    });
  }
  while (done.load() < kThreads * 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  nimbra::RequestOpts revoke;
  revoke.MoreHeaders = std::map<std::string, std::string>{{"X-Subject-Token", first_token}};
  // The admin client signed in separately and holds another token, so it is not revoking its own.
  const auto revoke_err = admin.client->Delete(admin.client->ServiceURL({"auth", "tokens"}), &revoke).second;
  // Set only once the revocation has been answered, so a request that overlaps it still counts as
  // sent before.
  revoked = true;
  // Joined before the revocation's result is asserted: a fatal assertion returns at once, and
  // destroying a joinable std::thread terminates the program.
  for (auto& t : threads) t.join();
  ASSERT_FALSE(revoke_err) << revoke_err.Message();
  EXPECT_EQ(failed.load(), 0);
  // A renewal runs only after a refusal, so one means the revocation met
  // requests in flight, and no more than one means they shared it.
  EXPECT_EQ(renewals.load(), 1);
  EXPECT_NE(client->Token(), first_token);
}

}  // namespace
}  // namespace keystone_test
