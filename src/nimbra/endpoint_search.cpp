/*
 * Gives empty search options their defaults; repeated calls keep the first service type.
 */
#include "nimbra/endpoint_search.h"

namespace nimbra {

void EndpointOpts::ApplyDefaults(const std::string& service_type) {
  if (Type.empty()) Type = service_type;
  if (Availability.empty()) Availability = AvailabilityPublic;
}

}  // namespace nimbra
