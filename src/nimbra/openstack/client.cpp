/*
 * Signs a client in to identity v2.0 or v3 and makes the identity service clients. Authenticate
 * registers the secrets and chooses the version; v3auth or v2auth then wraps the token call in a
 * TokenRequest, plus a second one for renewal when re-authentication is allowed. SignIn runs the
 * first and stores its token and endpoint locator in the client, and leaves the second in
 * ReauthFunc. The requests themselves go through NewIdentityV3 or NewIdentityV2, which callers
 * also use afterwards; with endpoint options, these depend on the locator that SignIn installs.
 */
#include "nimbra/openstack/client.h"

#include <functional>
#include <optional>

#include "nimbra/openstack/endpoint_location.h"
#include "nimbra/openstack/identity/v2/tokens/requests.h"
#include "nimbra/openstack/identity/v3/tokens/requests.h"
#include "nimbra/openstack/utils/choose_version.h"
#include "nimbra/params.h"

namespace nimbra::openstack {
namespace {

namespace tokens3 = identity::v3::tokens;
namespace tokens2 = identity::v2::tokens;

// What a sign-in obtains: the token and the locator over its catalogue.
struct SignedIn {
  std::string token;
  // Owns the catalogue it searches, so it stays usable after the token answer is gone.
  EndpointLocator locator;
};

// Requests a token through the given client; stores nothing in it but the
// token in its secret list.
using TokenRequest = std::function<std::pair<SignedIn, core::Error>(const std::shared_ptr<ProviderClient>&)>;

// The options a re-authentication signs in with: a copy that does not allow
// re-authentication, for the two known kinds; other kinds as they are.
std::shared_ptr<AuthOptionsBuilder> WithoutReauth(const std::shared_ptr<AuthOptionsBuilder>& options) {
  // The options are shared with the first token request, so the flag is cleared on a copy and
  // never on the original.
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

// Signs `client` in with `first`. With `renewal`, the client re-authenticates
// by running it through a sign-in copy (which sends no token of its own).
core::Error SignIn(const std::shared_ptr<ProviderClient>& client, const TokenRequest& first,
                   std::optional<TokenRequest> renewal) {
  // On failure SignIn returns before it assigns the token, locator or ReauthFunc.
  auto [signed_in, err] = first(client);
  if (err) return err;
  if (renewal) {
    // The closure holds the copy and not `client`: a client captured in its own ReauthFunc would
    // keep itself alive for ever.
    auto copy = std::make_shared<ProviderClient>(client->SignInCopy());
    client->ReauthFunc = [copy, renewal = std::move(*renewal)]() -> std::pair<std::string, core::Error> {
      // Only the token of a renewal is passed on. Its locator is dropped, so the client goes on
      // searching the catalogue of the first sign-in.
      auto [again, again_err] = renewal(copy);
      return {std::move(again.token), again_err};
    };
  }
  client->SetToken(std::move(signed_in.token));
  client->EndpointLocator = std::move(signed_in.locator);
  return {};
}

// The token and the catalogue's locator of a token answer; the token joins
// the client's secrets.
template <class CreateResult, class Catalog>
std::pair<SignedIn, core::Error> Obtained(ProviderClient& client, const CreateResult& result,
                                          std::pair<std::string, core::Error> (*locate)(const Catalog&,
                                                                                        const EndpointOpts&)) {
  // Both parts must be present: an answer with a token but no readable catalogue fails as a whole,
  // and the caller gets an empty SignedIn with the error.
  auto [token, token_err] = result.ExtractToken();
  if (token_err) return {{}, token_err};
  auto [catalog, catalog_err] = result.ExtractServiceCatalog();
  if (catalog_err) return {{}, catalog_err};
  client.AddSecret(token.ID);
  // The catalogue moves into the closure, so a later endpoint search needs no request. `locate` is
  // V3EndpointURL or V2EndpointURL, matching the catalogue's type.
  return {{token.ID, [catalog = std::move(catalog), locate](const EndpointOpts& opts) { return locate(catalog, opts); }},
          core::Error()};
}

TokenRequest V3TokenRequest(std::string endpoint, std::shared_ptr<AuthOptionsBuilder> options, EndpointOpts eo) {
  // Captures by value because a renewal runs long after v3auth has returned; the options object
  // itself is shared through its pointer.
  return [=](const std::shared_ptr<ProviderClient>& client) -> std::pair<SignedIn, core::Error> {
    auto [service, err] = NewIdentityV3(client, eo);
    if (err) return {{}, err};
    // An address found by the version choice replaces the one NewIdentityV3 derived; an empty one
    // leaves that in place.
    if (!endpoint.empty()) service->Endpoint = endpoint;
    return Obtained(*client, tokens3::Create(*service, *options), &V3EndpointURL);
  };
}

TokenRequest V2TokenRequest(std::string endpoint, const AuthOptions& options, EndpointOpts eo) {
  // Filled by position, so the order must follow the fields of tokens2::AuthOptions. Swapping two
  // strings here would still compile.
  const tokens2::AuthOptions v2_options{options.IdentityEndpoint, options.Username,   options.Password,
                                        options.TenantID,         options.TenantName, options.AllowReauth,
                                        options.TokenID};
  return [=](const std::shared_ptr<ProviderClient>& client) -> std::pair<SignedIn, core::Error> {
    auto [service, err] = NewIdentityV2(client, eo);
    if (err) return {{}, err};
    if (!endpoint.empty()) service->Endpoint = endpoint;
    return Obtained(*client, tokens2::Create(*service, v2_options), &V2EndpointURL);
  };
}

core::Error v3auth(const std::shared_ptr<ProviderClient>& client, const std::string& endpoint,
                   const std::shared_ptr<AuthOptionsBuilder>& options, const EndpointOpts& eo) {
  std::optional<TokenRequest> renewal;
  // CanReauth is asked of the original options, since WithoutReauth clears the flag in the kinds
  // it knows.
  if (options->CanReauth()) renewal = V3TokenRequest(endpoint, WithoutReauth(options), eo);
  return SignIn(client, V3TokenRequest(endpoint, options, eo), std::move(renewal));
}

core::Error v2auth(const std::shared_ptr<ProviderClient>& client, const std::string& endpoint,
                   const AuthOptions& options, const EndpointOpts& eo) {
  // V2TokenRequest copies no application credential fields, so without this check the request
  // would go out lacking the credential.
  if (options.UsesApplicationCredential()) {
    return core::NewError("nimbra: application credentials need the identity v3 API, the service offers v2.0");
  }
  std::optional<TokenRequest> renewal;
  if (options.AllowReauth) {
    AuthOptions copied_options = options;
    copied_options.AllowReauth = false;
    renewal = V2TokenRequest(endpoint, copied_options, eo);
  }
  return SignIn(client, V2TokenRequest(endpoint, options, eo), std::move(renewal));
}

// The located address for `eo`, or an error when the client cannot locate.
std::pair<std::string, core::Error> Locate(const ProviderClient& client, EndpointOpts eo, const char* caller) {
  // `eo` is a copy, so the defaults do not reach the caller's options.
  eo.ApplyDefaults("identity");
  // Empty until SignIn has succeeded on this client.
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
  // Both addresses are normalised to end in "/", which lets the version be appended as plain text:
  // a base ending in "/identity/" gives "/identity/v3/".
  client->IdentityBase = NormalizeURL(base);
  client->IdentityEndpoint = NormalizeURL(endpoint);
  return {client, core::Error()};
}

std::pair<std::shared_ptr<ProviderClient>, core::Error> AuthenticatedClient(const AuthOptions& options) {
  auto [client, err] = NewClient(options.IdentityEndpoint);
  if (err) return {nullptr, err};
  if (auto auth_err = Authenticate(client, options)) return {nullptr, auth_err};
  return {client, core::Error()};
}

core::Error Authenticate(const std::shared_ptr<ProviderClient>& client, const AuthOptions& options) {
  // Secrets are registered before ChooseVersion, which may already query the service through this
  // client.
  client->AddSecret(options.Password);
  client->AddSecret(options.TokenID);
  client->AddSecret(options.ApplicationCredentialSecret);
  // As a peer may echo them in a Basic authorisation header: "user:secret".
  if (!options.Username.empty() && !options.Password.empty()) {
    client->AddSecret(options.Username + ":" + options.Password);
  }
  auto [version, endpoint, err] = utils::ChooseVersion(*client, utils::RecognizedVersions());
  if (err) return err;
  // The endpoint options are left empty on purpose: a search would need the locator, which does
  // not exist before the first token is obtained.
  if (version.ID == "v3") return v3auth(client, endpoint, std::make_shared<AuthOptions>(options), EndpointOpts{});
  if (version.ID == "v2.0") return v2auth(client, endpoint, options, EndpointOpts{});
  // Reached when the chosen version is one that neither branch above handles.
  return core::Errorf("Unrecognized identity version: {}", version.ID);
}

std::pair<std::shared_ptr<ServiceClient>, core::Error> NewIdentityV3(const std::shared_ptr<ProviderClient>& client,
                                                                     EndpointOpts eo) {
  std::string address = client->IdentityBase + "v3/";
  if (!eo.Empty()) {
    auto [located, err] = Locate(*client, std::move(eo), "NewIdentityV3");
    if (err) return {nullptr, err};
    // The catalogue's address may carry a version of its own, so it is cut back first: a located
    // ".../v2.0/" becomes ".../v3/" and not ".../v2.0/v3/".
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
    // Unlike in NewIdentityV3, no version is appended here, so the catalogue's entry must already
    // lead to the v2.0 API.
    address = std::move(located);
  }
  return {IdentityClient(client, std::move(address)), core::Error()};
}

}  // namespace nimbra::openstack
