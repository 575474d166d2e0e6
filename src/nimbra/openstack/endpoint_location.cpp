/*
 * Finds the one address in a token's catalogue that fits the endpoint options. Both searches first
 * gather the matching endpoints and then insist on exactly one: several give an error that carries
 * them, none gives ErrEndpointNotFound. They differ in where availability counts. A v3 endpoint
 * has a single interface, so availability is part of the match; a v2 endpoint holds three
 * addresses, so availability picks among them after the match.
 */
#include "nimbra/openstack/endpoint_location.h"

#include <fmt/core.h>

#include "nimbra/params.h"

namespace nimbra::openstack {
namespace {

core::Error InvalidAvailability(const Availability& availability) {
  auto err = std::make_shared<ErrInvalidAvailabilityProvided>();
  err->Argument = "Availability";
  err->Value = availability;
  return core::Error(std::move(err));
}

bool KnownAvailability(const Availability& a) {
  return a == AvailabilityPublic || a == AvailabilityInternal || a == AvailabilityAdmin;
}

template <class Entry>
bool Wanted(const Entry& entry, const EndpointOpts& opts) {
  // An empty Name matches any entry, but Type has no such wildcard and must be equal.
  return entry.Type == opts.Type && (opts.Name.empty() || entry.Name == opts.Name);
}

template <class Error, class Endpoint>
core::Error Multiple(std::vector<Endpoint> endpoints) {
  // The error takes over the matches, so a caller can inspect them and narrow the options.
  auto err = std::make_shared<Error>();
  err->Endpoints = std::move(endpoints);
  return core::Error(std::move(err));
}

}  // namespace

std::string ErrInvalidAvailabilityProvided::DefaultMessage() const {
  return "Unexpected availability in endpoint query: " + Value;
}

std::string ErrMultipleMatchingEndpointsV3::DefaultMessage() const {
  return fmt::format("Discovered {} matching endpoints: {}", Endpoints.size(), internal::Describe(Endpoints));
}

std::string ErrMultipleMatchingEndpointsV2::DefaultMessage() const {
  return fmt::format("Discovered {} matching endpoints: {}", Endpoints.size(), internal::Describe(Endpoints));
}

std::pair<std::string, core::Error> V3EndpointURL(const identity::v3::tokens::ServiceCatalog& catalog,
                                                  const EndpointOpts& opts) {
  std::vector<identity::v3::tokens::Endpoint> found;
  for (const auto& entry : catalog.Entries) {
    if (!Wanted(entry, opts)) continue;
    for (const auto& endpoint : entry.Endpoints) {
      // Checked only once a wanted entry has an endpoint; without one, an unknown availability
      // ends in ErrEndpointNotFound.
      if (!KnownAvailability(opts.Availability)) return {"", InvalidAvailability(opts.Availability)};
      // The region may be given by name or by ID. With Region empty, a service that is public in
      // two regions yields two matches and so an error.
      if (endpoint.Interface == opts.Availability &&
          (opts.Region.empty() || endpoint.Region == opts.Region || endpoint.RegionID == opts.Region)) {
        found.push_back(endpoint);
      }
    }
  }
  if (found.size() > 1) return {"", Multiple<ErrMultipleMatchingEndpointsV3>(std::move(found))};
  if (found.size() == 1) return {NormalizeURL(found.front().URL), core::Error()};
  return {"", core::Error::Make<ErrEndpointNotFound>()};
}

std::pair<std::string, core::Error> V2EndpointURL(const identity::v2::tokens::ServiceCatalog& catalog,
                                                  const EndpointOpts& opts) {
  std::vector<identity::v2::tokens::Endpoint> found;
  for (const auto& entry : catalog.Entries) {
    if (!Wanted(entry, opts)) continue;
    for (const auto& endpoint : entry.Endpoints) {
      // Availability plays no part here, so two regions matching an empty Region fail as multiple,
      // whatever availability was asked for.
      if (opts.Region.empty() || endpoint.Region == opts.Region) found.push_back(endpoint);
    }
  }
  if (found.size() > 1) return {"", Multiple<ErrMultipleMatchingEndpointsV2>(std::move(found))};
  if (found.size() == 1) {
    const auto& endpoint = found.front();
    // One match holds all three addresses. An unknown availability is reported only at this point,
    // after the match has proved unique.
    if (opts.Availability == AvailabilityPublic) return {NormalizeURL(endpoint.PublicURL), core::Error()};
    if (opts.Availability == AvailabilityInternal) return {NormalizeURL(endpoint.InternalURL), core::Error()};
    if (opts.Availability == AvailabilityAdmin) return {NormalizeURL(endpoint.AdminURL), core::Error()};
    return {"", InvalidAvailability(opts.Availability)};
  }
  return {"", core::Error::Make<ErrEndpointNotFound>()};
}

}  // namespace nimbra::openstack
