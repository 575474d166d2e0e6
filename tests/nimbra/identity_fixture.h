// Identity service clients for the tests: one aimed at an in-process server,
// and one signed in to the test Keystone of scripts/start-keystone.sh.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "nimbra/openstack/client.h"
#include "nimbra/openstack/identity/v3/tokens/requests.h"
#include "nimbra/provider_client.h"
#include "nimbra/service_client.h"

namespace identity_fixture {

inline constexpr char kToken[] = "token-of-the-test";

// A signed-in looking client whose identity v3 endpoint is `base` + "v3/".
inline std::shared_ptr<nimbra::ServiceClient> ClientAt(const std::string& base) {
  auto provider = std::make_shared<nimbra::ProviderClient>();
  provider->SetToken(kToken);
  auto client = std::make_shared<nimbra::ServiceClient>();
  client->ProviderClient = provider;
  client->Endpoint = base + "v3/";
  client->Type = "identity";
  return client;
}

// The admin account of the test Keystone, signed in on project "admin".
struct Keystone {
  std::shared_ptr<nimbra::ServiceClient> client;
  std::string admin_user_id;
  std::string admin_role_id;
  std::string domain_id;  // of domain "Default"
};

inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

// Signs in, or fails the test with how to start the service.
inline void SignIn(Keystone& out) {
  const std::string url = Env("KEYSTONE_TEST_URL");
  const std::string password = Env("KEYSTONE_TEST_ADMIN_PASSWORD");
  ASSERT_FALSE(url.empty() || password.empty())
      << "KEYSTONE_TEST_URL and KEYSTONE_TEST_ADMIN_PASSWORD are not set; start Keystone with "
         "eval \"$(scripts/start-keystone.sh)\"";
  nimbra::AuthOptions auth;
  auth.IdentityEndpoint = url;
  auth.Username = "admin";
  auth.Password = password;
  auth.DomainName = "Default";
  auth.Scope.emplace();
  auth.Scope->ProjectName = "admin";
  auth.Scope->DomainName = "Default";
  auto [provider, err] = nimbra::openstack::AuthenticatedClient(auth);
  ASSERT_FALSE(err) << err.Message();
  nimbra::EndpointOpts endpoint;
  endpoint.Region = Env("KEYSTONE_TEST_REGION");
  auto [client, client_err] = nimbra::openstack::NewIdentityV3(provider, endpoint);
  ASSERT_FALSE(client_err) << client_err.Message();
  out.client = client;

  // The token answer names the user, its roles on the project and the domain.
  nimbra::identity::v3::tokens::AuthOptions token_auth;
  token_auth.Username = "admin";
  token_auth.Password = password;
  token_auth.DomainName = "Default";
  token_auth.Scope.ProjectName = "admin";
  token_auth.Scope.DomainName = "Default";
  auto token = nimbra::identity::v3::tokens::Create(*client, token_auth);
  auto [user, user_err] = token.ExtractUser();
  ASSERT_FALSE(user_err) << user_err.Message();
  ASSERT_TRUE(user.has_value());
  out.admin_user_id = user->ID;
  out.domain_id = user->Domain.ID;
  auto [roles, roles_err] = token.ExtractRoles();
  ASSERT_FALSE(roles_err) << roles_err.Message();
  for (const auto& role : roles) {
    if (role.Name == "admin") out.admin_role_id = role.ID;
  }
  ASSERT_FALSE(out.admin_role_id.empty()) << "the admin token carries no admin role";
}

}  // namespace identity_fixture
