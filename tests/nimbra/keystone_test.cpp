// Sign-in against a real Keystone started by scripts/start-keystone.sh.
#include <chrono>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nimbra/errors.h"
#include "nimbra/openstack/client.h"
#include "nimbra/openstack/endpoint_location.h"
#include "nimbra/openstack/identity/v3/tokens/requests.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;
namespace tokens3 = nimbra::identity::v3::tokens;

class IdentityKeystone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* url = std::getenv("KEYSTONE_TEST_URL");
    const char* password = std::getenv("KEYSTONE_TEST_ADMIN_PASSWORD");
    const char* region = std::getenv("KEYSTONE_TEST_REGION");
    ASSERT_TRUE(url && password && region && *url && *password)
        << "KEYSTONE_TEST_URL, KEYSTONE_TEST_ADMIN_PASSWORD and KEYSTONE_TEST_REGION are not set; start Keystone "
           "with: eval \"$(scripts/start-keystone.sh)\"";
    url_ = url;
    password_ = password;
    region_ = region;
  }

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
  EXPECT_EQ(client->IdentityBase, url_ + "/");

  auto [service, service_err] = nimbra::openstack::NewIdentityV3(client, {"", "", region_, ""});
  ASSERT_FALSE(service_err) << service_err.Message();
  EXPECT_EQ(service->Endpoint, url_ + "/v3/");
  json answer;
  ASSERT_FALSE(ListProjects(*service, answer));
  std::vector<std::string> names;
  for (const auto& p : answer.at("projects")) names.push_back(p.at("name"));
  EXPECT_THAT(names, ::testing::Contains("admin"));

  auto [none, not_found] = nimbra::openstack::NewIdentityV3(client, {"", "", "NoSuchRegion", ""});
  EXPECT_EQ(none, nullptr);
  ASSERT_NE(not_found.As<nimbra::ErrEndpointNotFound>(), nullptr);
  EXPECT_EQ(not_found.Message(), "No suitable endpoint could be found in the service catalog.");
}

TEST_F(IdentityKeystone, TokenAndCatalogueFromTheRealAnswerOnAV3Address) {
  auto [client, err] = nimbra::openstack::NewClient(url_ + "/v3");
  ASSERT_FALSE(err);
  auto [service, service_err] = nimbra::openstack::NewIdentityV3(client, {});
  ASSERT_FALSE(service_err);
  auto options = Options(url_ + "/v3");
  const tokens3::CreateResult result = tokens3::Create(*service, options);
  ASSERT_FALSE(result.Err) << result.Err.Message();

  auto [token, token_err] = result.ExtractToken();
  ASSERT_FALSE(token_err) << token_err.Message();
  EXPECT_FALSE(token.ID.empty());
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
  client->SetToken("not-a-valid-token");
  json answer;
  ASSERT_FALSE(ListProjects(*service, answer));
  EXPECT_NE(client->Token(), "not-a-valid-token");
  EXPECT_TRUE(answer.contains("projects"));

  auto [strict, strict_err] = nimbra::openstack::AuthenticatedClient(Options(url_));
  ASSERT_FALSE(strict_err);
  auto [strict_service, _] = nimbra::openstack::NewIdentityV3(strict, {});
  strict->SetToken("not-a-valid-token");
  EXPECT_EQ(ListProjects(*strict_service, answer).Message(), "Authentication failed");
}

}  // namespace
