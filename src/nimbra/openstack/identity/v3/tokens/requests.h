// Identity v3 token creation: the v3 options record and Create.
//
// Create sends one POST of auth/tokens; it is as thread-safe as the service
// client it is given. AuthOptions is a plain value.
#pragma once

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "nimbra/auth_options.h"
#include "nimbra/openstack/identity/v3/tokens/results.h"
#include "nimbra/service_client.h"

namespace nimbra::identity::v3::tokens {

using nimbra::AuthOptionsBuilder;

struct Scope {
  std::string ProjectID;
  std::string ProjectName;
  std::string DomainID;
  std::string DomainName;
};

// The options of this package; they build the same documents as
// nimbra::AuthOptions, whose rules they apply.
class AuthOptions : public AuthOptionsBuilder {
 public:
  std::string IdentityEndpoint;
  std::string Username;
  std::string UserID;
  std::string Password;
  std::string DomainID;
  std::string DomainName;
  bool AllowReauth = false;
  std::string TokenID;
  std::string ApplicationCredentialID;
  std::string ApplicationCredentialName;
  std::string ApplicationCredentialSecret;
  tokens::Scope Scope;

  std::pair<nlohmann::json, core::Error> ToTokenV3CreateMap(const nlohmann::json& scope) const override;
  std::pair<nlohmann::json, core::Error> ToTokenV3ScopeMap() override;
  bool CanReauth() const override { return AllowReauth; }
};

// POSTs the token request of `options` to the client's auth/tokens (without a
// token of an earlier sign-in), keeping the answer's body and headers. Option
// errors are stored in the result and nothing is sent.
CreateResult Create(ServiceClient& client, AuthOptionsBuilder& options);

}  // namespace nimbra::identity::v3::tokens
