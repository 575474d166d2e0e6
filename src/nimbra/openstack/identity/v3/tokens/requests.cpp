#include "nimbra/openstack/identity/v3/tokens/requests.h"

namespace nimbra::identity::v3::tokens {

std::pair<nlohmann::json, core::Error> AuthOptions::ToTokenV3CreateMap(const nlohmann::json& scope) const {
  nimbra::AuthOptions options;
  options.Username = Username;
  options.UserID = UserID;
  options.Password = Password;
  options.DomainID = DomainID;
  options.DomainName = DomainName;
  options.AllowReauth = AllowReauth;
  options.TokenID = TokenID;
  return options.ToTokenV3CreateMap(scope);
}

std::pair<nlohmann::json, core::Error> AuthOptions::ToTokenV3ScopeMap() {
  nimbra::AuthOptions options;
  options.Scope = AuthScope{Scope.ProjectID, Scope.ProjectName, Scope.DomainID, Scope.DomainName};
  options.DomainID = DomainID;
  options.DomainName = DomainName;
  return options.ToTokenV3ScopeMap();
}

CreateResult Create(ServiceClient& client, AuthOptionsBuilder& options) {
  CreateResult result;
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
  if (!err) result.Body = std::move(answer);
  if (response) result.Header = response->headers;
  return result;
}

}  // namespace nimbra::identity::v3::tokens
