// Endpoint selection in a token's service catalogue (identity v3 and v2.0).
//
// Pure functions over a catalogue; thread-safe.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "nimbra/endpoint_search.h"
#include "nimbra/errors.h"
#include "nimbra/openstack/identity/v2/tokens/results.h"
#include "nimbra/openstack/identity/v3/tokens/results.h"

namespace nimbra::openstack {

// "Unexpected availability in endpoint query: <Value>".
class ErrInvalidAvailabilityProvided : public ErrInvalidInput {
 protected:
  std::string DefaultMessage() const override;
};

// "Discovered <n> matching endpoints: <the endpoints in full>".
class ErrMultipleMatchingEndpointsV3 : public BaseError {
 public:
  std::vector<identity::v3::tokens::Endpoint> Endpoints;

 protected:
  std::string DefaultMessage() const override;
};

class ErrMultipleMatchingEndpointsV2 : public BaseError {
 public:
  std::vector<identity::v2::tokens::Endpoint> Endpoints;

 protected:
  std::string DefaultMessage() const override;
};

// The one endpoint URL (ending in "/") of the entries of `opts.Type` (and
// `opts.Name` when set) whose interface is `opts.Availability` and whose region
// name or identifier is `opts.Region` when set. Fails with
// ErrInvalidAvailabilityProvided, ErrMultipleMatchingEndpointsV3 or ErrEndpointNotFound.
std::pair<std::string, core::Error> V3EndpointURL(const identity::v3::tokens::ServiceCatalog& catalog,
                                                  const EndpointOpts& opts);

// The public, internal or admin URL (by `opts.Availability`) of the one v2.0
// endpoint of the matching entries in `opts.Region` when set. Fails with
// ErrMultipleMatchingEndpointsV2, ErrInvalidAvailabilityProvided or ErrEndpointNotFound.
std::pair<std::string, core::Error> V2EndpointURL(const identity::v2::tokens::ServiceCatalog& catalog,
                                                  const EndpointOpts& opts);

}  // namespace nimbra::openstack
