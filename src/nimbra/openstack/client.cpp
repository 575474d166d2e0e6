#include "nimbra/openstack/client.h"

#include "nimbra/openstack/endpoint_location.h"
#include "nimbra/openstack/identity/v2/tokens/requests.h"
#include "nimbra/openstack/identity/v3/tokens/requests.h"
#include "nimbra/openstack/utils/choose_version.h"
#include "nimbra/params.h"

namespace nimbra::openstack {
namespace {

namespace tokens3 = identity::v3::tokens;
namespace tokens2 = identity::v2::tokens;

// A copy of `client` for re-authentication: it shares the HTTP settings and
// both locks, holds no token and cannot re-authenticate by itself.
std::shared_ptr<ProviderClient> ReauthCopy(const ProviderClient& client) {
  auto copy = std::make_shared<ProviderClient>(client);
  copy->ReauthFunc = nullptr;
  copy->TokenID.clear();
  return copy;
}

// The options a re-authentication signs in with: a copy that does not allow
// re-authentication, for the two known kinds; other kinds as they are.
std::shared_ptr<AuthOptionsBuilder> WithoutReauth(const std::shared_ptr<AuthOptionsBuilder>& options) {
  if (const auto* o = dynamic_cast<const AuthOptions*>(options.get())) {
    auto copy = std::make_shared<AuthOptions>(*o);
    copy->AllowReauth = false;
    return copy;
  }
  if (const auto* o = dynamic_cast<const tokens3::AuthOptions*>(options.get())) {
    auto copy = std::make_shared<tokens3::AuthOptions>(*o);
    copy->AllowReauth = false;
    return copy;
  }
  return options;
}

core::Error v3auth(const std::shared_ptr<ProviderClient>& client, const std::string& endpoint,
                   const std::shared_ptr<AuthOptionsBuilder>& options, const EndpointOpts& eo) {
  auto [service, err] = NewIdentityV3(client, eo);
  if (err) return err;
  if (!endpoint.empty()) service->Endpoint = endpoint;

  const tokens3::CreateResult result = tokens3::Create(*service, *options);
  auto [token, token_err] = result.ExtractToken();
  if (token_err) return token_err;
  auto [catalog, catalog_err] = result.ExtractServiceCatalog();
  if (catalog_err) return catalog_err;

  client->AddSecret(token.ID);
  client->TokenID = token.ID;
  if (options->CanReauth()) {
    auto copy = ReauthCopy(*client);
    auto copied_options = WithoutReauth(options);
    client->ReauthFunc = [weak = std::weak_ptr<ProviderClient>(client), copy, endpoint, copied_options,
                          eo]() -> core::Error {
      if (auto err = v3auth(copy, endpoint, copied_options, eo)) return err;
      if (auto self = weak.lock()) self->TokenID = copy->TokenID;
      return {};
    };
  }
  client->EndpointLocator = [catalog = std::move(catalog)](const EndpointOpts& opts) {
    return V3EndpointURL(catalog, opts);
  };
  return {};
}

core::Error v2auth(const std::shared_ptr<ProviderClient>& client, const std::string& endpoint,
                   const AuthOptions& options, const EndpointOpts& eo) {
  auto [service, err] = NewIdentityV2(client, eo);
  if (err) return err;
  if (!endpoint.empty()) service->Endpoint = endpoint;

  tokens2::AuthOptions v2_options{options.IdentityEndpoint, options.Username, options.Password, options.TenantID,
                                  options.TenantName,       options.AllowReauth, options.TokenID};
  const tokens2::CreateResult result = tokens2::Create(*service, v2_options);
  auto [token, token_err] = result.ExtractToken();
  if (token_err) return token_err;
  auto [catalog, catalog_err] = result.ExtractServiceCatalog();
  if (catalog_err) return catalog_err;

  if (options.AllowReauth) {
    auto copy = ReauthCopy(*client);
    AuthOptions copied_options = options;
    copied_options.AllowReauth = false;
    client->ReauthFunc = [weak = std::weak_ptr<ProviderClient>(client), copy, endpoint, copied_options,
                          eo]() -> core::Error {
      if (auto err = v2auth(copy, endpoint, copied_options, eo)) return err;
      if (auto self = weak.lock()) self->TokenID = copy->TokenID;
      return {};
    };
  }
  client->AddSecret(token.ID);
  client->TokenID = token.ID;
  client->EndpointLocator = [catalog = std::move(catalog)](const EndpointOpts& opts) {
    return V2EndpointURL(catalog, opts);
  };
  return {};
}

// The located address for `eo`, or an error when the client cannot locate.
std::pair<std::string, core::Error> Locate(const ProviderClient& client, EndpointOpts eo, const char* caller) {
  eo.ApplyDefaults("identity");
  if (!client.EndpointLocator) {
    return {"", core::Errorf("nimbra: {} with endpoint options needs a signed-in client", caller)};
  }
  return client.EndpointLocator(eo);
}

std::shared_ptr<ServiceClient> IdentityClient(const std::shared_ptr<ProviderClient>& client, std::string endpoint) {
  auto service = std::make_shared<ServiceClient>();
  service->ProviderClient = client;
  service->Endpoint = std::move(endpoint);
  service->Type = "identity";
  return service;
}

}  // namespace

std::pair<std::shared_ptr<ProviderClient>, core::Error> NewClient(const std::string& endpoint) {
  auto [base, err] = utils::BaseEndpoint(endpoint);
  if (err) return {nullptr, err};
  auto client = std::make_shared<ProviderClient>();
  client->IdentityBase = NormalizeURL(base);
  client->IdentityEndpoint = NormalizeURL(endpoint);
  client->UseTokenLock();
  return {client, core::Error()};
}

std::pair<std::shared_ptr<ProviderClient>, core::Error> AuthenticatedClient(const AuthOptions& options) {
  auto [client, err] = NewClient(options.IdentityEndpoint);
  if (err) return {nullptr, err};
  if (auto auth_err = Authenticate(client, options)) return {nullptr, auth_err};
  return {client, core::Error()};
}

core::Error Authenticate(const std::shared_ptr<ProviderClient>& client, const AuthOptions& options) {
  client->AddSecret(options.Password);
  client->AddSecret(options.TokenID);
  auto [version, endpoint, err] = utils::ChooseVersion(*client, utils::RecognizedVersions());
  if (err) return err;
  if (version.ID == "v3") return v3auth(client, endpoint, std::make_shared<AuthOptions>(options), EndpointOpts{});
  if (version.ID == "v2.0") return v2auth(client, endpoint, options, EndpointOpts{});
  return core::Errorf("Unrecognized identity version: {}", version.ID);
}

std::pair<std::shared_ptr<ServiceClient>, core::Error> NewIdentityV3(const std::shared_ptr<ProviderClient>& client,
                                                                     EndpointOpts eo) {
  std::string address = client->IdentityBase + "v3/";
  if (!eo.Empty()) {
    auto [located, err] = Locate(*client, std::move(eo), "NewIdentityV3");
    if (err) return {nullptr, err};
    auto [base, base_err] = utils::BaseEndpoint(located);
    if (base_err) return {nullptr, base_err};
    address = NormalizeURL(base) + "v3/";
  }
  return {IdentityClient(client, std::move(address)), core::Error()};
}

std::pair<std::shared_ptr<ServiceClient>, core::Error> NewIdentityV2(const std::shared_ptr<ProviderClient>& client,
                                                                     EndpointOpts eo) {
  std::string address = client->IdentityBase + "v2.0/";
  if (!eo.Empty()) {
    auto [located, err] = Locate(*client, std::move(eo), "NewIdentityV2");
    if (err) return {nullptr, err};
    address = std::move(located);
  }
  return {IdentityClient(client, std::move(address)), core::Error()};
}

}  // namespace nimbra::openstack
