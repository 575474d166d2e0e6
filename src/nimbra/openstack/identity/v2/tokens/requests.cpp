/*
 * Builds the body of an identity v2.0 sign-in and posts it. ToTokenV2CreateMap copies the options
 * into an AuthOptionsV2, whose field tables give BuildRequestBody the JSON names and rules, and
 * Create sends the outcome. Errors travel inside the CreateResult, so Err must be checked before
 * Body is used.
 */
#include "nimbra/openstack/identity/v2/tokens/requests.h"

#include "nimbra/params.h"

namespace nimbra::identity::v2::tokens {

const RecordInfo& PasswordCredentialsV2::Fields() {
  static const RecordInfo info{
      "PasswordCredentialsV2",
      {Field<&PasswordCredentialsV2::Username>("Username", {.json = "username", .required = "true"}),
       Field<&PasswordCredentialsV2::Password>("Password", {.json = "password", .required = "true"})}};
  return info;
}

const RecordInfo& TokenCredentialsV2::Fields() {
  static const RecordInfo info{"TokenCredentialsV2",
                               {Field<&TokenCredentialsV2::ID>("ID", {.json = "id,omitempty", .required = "true"})}};
  return info;
}

// Each xor_ names its partner by record name, "TokenCredentials" and not the JSON key "token", so
// renaming a member means changing the other's entry too.
const RecordInfo& AuthOptionsV2::Fields() {
  static const RecordInfo info{
      "AuthOptionsV2",
      {Field<&AuthOptionsV2::PasswordCredentials>(
           "PasswordCredentials", {.json = "passwordCredentials,omitempty", .xor_ = "TokenCredentials"}),
       Field<&AuthOptionsV2::TenantID>("TenantID", {.json = "tenantId,omitempty"}),
       Field<&AuthOptionsV2::TenantName>("TenantName", {.json = "tenantName,omitempty"}),
       Field<&AuthOptionsV2::TokenCredentials>("TokenCredentials",
                                               {.json = "token,omitempty", .xor_ = "PasswordCredentials"})}};
  return info;
}

std::pair<nlohmann::json, core::Error> AuthOptions::ToTokenV2CreateMap() const {
  AuthOptionsV2 v2;
  v2.TenantID = TenantID;
  v2.TenantName = TenantName;
  // Password alone decides: when it is set, TokenID is ignored. With Password empty, TokenID "abc"
  // and TenantID "t1", the body is {"auth": {"tenantId": "t1", "token": {"id": "abc"}}}.
  if (!Password.empty()) {
    v2.PasswordCredentials = PasswordCredentialsV2{Username, Password};
  } else {
    v2.TokenCredentials = TokenCredentialsV2{TokenID};
  }
  return BuildRequestBody(v2, "auth");
}

CreateResult Create(ServiceClient& client, const AuthOptions& options) {
  CreateResult result;
  auto [body, body_err] = options.ToTokenV2CreateMap();
  if (body_err) {
    result.Err = body_err;
    return result;
  }
  nlohmann::json answer;
  RequestOpts request_options;
  request_options.OkCodes = std::vector<int>{200, 203};
  request_options.MoreHeaders = std::map<std::string, std::string>{{"X-Auth-Token", ""}};
  auto [response, err] = client.Post(client.ServiceURL({"tokens"}), std::move(body), &answer, &request_options);
  result.Err = err;
  // After a failed request Body keeps its default value.
  if (!err) result.Body = std::move(answer);
  return result;
}

}  // namespace nimbra::identity::v2::tokens
