// Identity v2.0 token creation: the v2.0 options, their request records and Create.
//
// Create sends one POST of "tokens"; it is as thread-safe as the service
// client it is given. The records are plain values.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "nimbra/record.h"
#include "nimbra/openstack/identity/v2/tokens/results.h"
#include "nimbra/service_client.h"

namespace nimbra::identity::v2::tokens {

struct PasswordCredentialsV2 {
  std::string Username;
  std::string Password;
  static const RecordInfo& Fields();
};

struct TokenCredentialsV2 {
  std::string ID;
  static const RecordInfo& Fields();
};

// The request document's record: exactly one of the two credentials.
struct AuthOptionsV2 {
  std::optional<PasswordCredentialsV2> PasswordCredentials;
  std::string TenantID;
  std::string TenantName;
  std::optional<TokenCredentialsV2> TokenCredentials;
  static const RecordInfo& Fields();
};

struct AuthOptions {
  std::string IdentityEndpoint;
  std::string Username;
  std::string Password;
  std::string TenantID;
  std::string TenantName;
  bool AllowReauth = false;
  std::string TokenID;

  // {"auth": {...}} of an AuthOptionsV2: password credentials when Password
  // is set, else token credentials. Fails with ErrMissingInput.
  std::pair<nlohmann::json, core::Error> ToTokenV2CreateMap() const;
};

// POSTs the request of `options` to the client's "tokens" (without a token of
// an earlier sign-in), accepting 200 and 203. Option errors are stored in the
// result and nothing is sent. The answer's headers are not kept.
CreateResult Create(ServiceClient& client, const AuthOptions& options);

}  // namespace nimbra::identity::v2::tokens
