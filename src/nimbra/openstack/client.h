// Sign-in: a ProviderClient from an identity address and credentials, and
// the identity service clients.
//
// AuthenticatedClient chooses the identity API version (by the address's own
// version suffix, else by the service's versions document), obtains the first
// token, installs the catalogue's endpoint locator and, with AllowReauth, a
// re-authentication function that signs in again through a sign-in copy of
// the client (ProviderClient::SignInCopy), which holds no token. The returned
// client may then be shared between threads.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "core/error.h"
#include "nimbra/auth_options.h"
#include "nimbra/endpoint_search.h"
#include "nimbra/provider_client.h"
#include "nimbra/service_client.h"

namespace nimbra::openstack {

// An unsigned client: IdentityEndpoint is the address and IdentityBase its
// unversioned base (utils::BaseEndpoint), both ending in "/". Fails when the
// address does not parse.
std::pair<std::shared_ptr<ProviderClient>, core::Error> NewClient(const std::string& endpoint);

// NewClient(options.IdentityEndpoint), then Authenticate. No client on error.
std::pair<std::shared_ptr<ProviderClient>, core::Error> AuthenticatedClient(const AuthOptions& options);

// Signs `client` in: sets the token, EndpointLocator and, when the options
// allow it, ReauthFunc. Password, token or application credential (v3 only);
// the password, token and application credential secret join the client's
// secrets. Fails with the version choice's, token request's or catalogue's
// errors, or "Unrecognized identity version: <id>".
core::Error Authenticate(const std::shared_ptr<ProviderClient>& client, const AuthOptions& options);

// The identity v3 service client: IdentityBase plus "v3/" when `eo` is all
// empty; otherwise the catalogue's identity endpoint (type "identity"; the
// interface eo.Availability: "public" by default, or "internal" or "admin"),
// reduced to its base plus "v3/". A
// non-empty `eo` on a client that is not signed in fails with a plain error.
std::pair<std::shared_ptr<ServiceClient>, core::Error> NewIdentityV3(const std::shared_ptr<ProviderClient>& client,
                                                                     EndpointOpts eo);

// As NewIdentityV3 with "v2.0/", using the located address as it is.
std::pair<std::shared_ptr<ServiceClient>, core::Error> NewIdentityV2(const std::shared_ptr<ProviderClient>& client,
                                                                     EndpointOpts eo);

}  // namespace nimbra::openstack
