// EndpointOpts: what to look for in a token's service catalogue.
//
// Plain values; the locator that reads them is installed by authentication
// (openstack/client.h) and is safe to call from several threads.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "core/error.h"

namespace nimbra {

// Which address of an endpoint: "public", "internal" or "admin".
using Availability = std::string;

inline const Availability AvailabilityPublic = "public";
inline const Availability AvailabilityInternal = "internal";
inline const Availability AvailabilityAdmin = "admin";

struct EndpointOpts {
  std::string Type;           // service type; defaults to the caller's type
  std::string Name;           // service name; empty matches any
  std::string Region;         // region name or identifier; empty matches any
  nimbra::Availability Availability;  // defaults to "public"

  // Fills an empty Type with `service_type` and an empty Availability with "public".
  void ApplyDefaults(const std::string& service_type);
  bool Empty() const { return Type.empty() && Name.empty() && Region.empty() && Availability.empty(); }
};

// Finds a service URL in the catalogue of the last token.
using EndpointLocator = std::function<std::pair<std::string, core::Error>(const EndpointOpts&)>;

}  // namespace nimbra
