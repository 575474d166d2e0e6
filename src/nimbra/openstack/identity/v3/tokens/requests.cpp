/*
 * Requests a v3 token by building a scope document, then a request body around it, and posting
 * that body. Create works with any AuthOptionsBuilder; this package's AuthOptions delegates both
 * documents to the root options through Root, which makes a fresh copy on each call.
 */
#include "nimbra/openstack/identity/v3/tokens/requests.h"

namespace nimbra::identity::v3::tokens {

namespace {

// The same options as the root kind, whose rules build the documents.
nimbra::AuthOptions Root(const AuthOptions& o) {
  // IdentityEndpoint is the one data member not carried over. A field added to AuthOptions has to
  // be copied here too, or the documents are built without it.
  nimbra::AuthOptions options;
  options.Username = o.Username;
  options.UserID = o.UserID;
  options.Password = o.Password;
  options.DomainID = o.DomainID;
  options.DomainName = o.DomainName;
  options.AllowReauth = o.AllowReauth;
  options.TokenID = o.TokenID;
  options.ApplicationCredentialID = o.ApplicationCredentialID;
  options.ApplicationCredentialName = o.ApplicationCredentialName;
  options.ApplicationCredentialSecret = o.ApplicationCredentialSecret;
  // Filled by position, so the order must match the members of AuthScope.
  options.Scope = AuthScope{o.Scope.ProjectID, o.Scope.ProjectName, o.Scope.DomainID, o.Scope.DomainName};
  return options;
}

}  // namespace

std::pair<nlohmann::json, core::Error> AuthOptions::ToTokenV3CreateMap(const nlohmann::json& scope) const {
  return Root(*this).ToTokenV3CreateMap(scope);
}

std::pair<nlohmann::json, core::Error> AuthOptions::ToTokenV3ScopeMap() { return Root(*this).ToTokenV3ScopeMap(); }

CreateResult Create(ServiceClient& client, AuthOptionsBuilder& options) {
  CreateResult result;
  // The scope comes first because ToTokenV3CreateMap takes it as input.
  auto [scope, scope_err] = options.ToTokenV3ScopeMap();
  if (scope_err) {
    result.Err = scope_err;
    return result;
  }
  auto [body, body_err] = options.ToTokenV3CreateMap(scope);
  if (body_err) {
    result.Err = body_err;
    return result;
  }
  nlohmann::json answer;
  RequestOpts request_options;
  request_options.MoreHeaders = std::map<std::string, std::string>{{"X-Auth-Token", ""}};
  auto [response, err] = client.Post(client.ServiceURL({"auth", "tokens"}), std::move(body), &answer, &request_options);
  result.Err = err;
  // The body is stored only on success, while the headers are kept whenever a response exists,
  // even beside an error.
  if (!err) result.Body = std::move(answer);
  if (response) result.Header = response->headers;
  return result;
}

}  // namespace nimbra::identity::v3::tokens
