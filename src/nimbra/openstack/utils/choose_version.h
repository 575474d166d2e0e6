// Identity API version choice and the unversioned base of an identity address.
//
// ChooseVersion may send one GET through the provider client and is as
// thread-safe as that client; BaseEndpoint is a pure function.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/error.h"
#include "nimbra/provider_client.h"

namespace nimbra::utils {

// A recognised identity API version.
struct Version {
  std::string ID;      // "v3"
  std::string Suffix;  // "/v3/"
  int Priority = 0;    // the higher, the more wanted
};

// "v2.0" (priority 20) and "v3" (priority 30), in this order.
const std::vector<Version>& RecognizedVersions();

// The version to speak and its endpoint (ending in "/"). An identity endpoint
// ending in a version's suffix chooses it without a request; otherwise the
// versions document of IdentityBase decides (statuses "current", "supported",
// "stable"; the highest priority wins; a value whose address is the endpoint
// wins at once). A chosen address on another scheme, host or port than
// IdentityBase is not used: the endpoint is then IdentityBase followed by the
// version's segment ("v3/"), so the password goes to the configured peer
// only. Fails with the pipeline's errors, "No supported version
// available from endpoint <base>" or "Endpoint missing in version <id>
// response from <base>".
std::tuple<Version, std::string, core::Error> ChooseVersion(ProviderClient& client,
                                                           const std::vector<Version>& recognized);

// The address without query, fragment and version: a last path segment of
// the form "v[0-9.]+" (with or without a "/" after it) is removed, so
// "/identity/v3/" gives "/identity/" and "/idv3/v3/" gives "/idv3/"; the rest
// of the address is never touched. Fails when the address does not parse.
std::pair<std::string, core::Error> BaseEndpoint(std::string_view endpoint);

}  // namespace nimbra::utils
