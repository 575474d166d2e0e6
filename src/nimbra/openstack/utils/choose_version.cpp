#include "nimbra/openstack/utils/choose_version.h"

#include <algorithm>

#include "core/text.h"
#include "http/url.h"
#include "nimbra/record.h"
#include "nimbra/params.h"

namespace nimbra::utils {
namespace {

// A path segment naming a version: "v" and one or more digits or dots.
bool IsVersionSegment(std::string_view segment) {
  return segment.size() > 1 && segment[0] == 'v' &&
         std::all_of(segment.begin() + 1, segment.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// The members of the versions document that the choice reads.
struct link {
  std::string Href;
  std::string Rel;
  static const RecordInfo& Fields() {
    static const RecordInfo info{"link", {Field<&link::Href>("Href", {.json = "href"}),
                                          Field<&link::Rel>("Rel", {.json = "rel"})}};
    return info;
  }
};

struct value {
  std::string ID;
  std::string Status;
  std::vector<link> Links;
  static const RecordInfo& Fields() {
    static const RecordInfo info{"value", {Field<&value::ID>("ID", {.json = "id"}),
                                           Field<&value::Status>("Status", {.json = "status"}),
                                           Field<&value::Links>("Links", {.json = "links"})}};
    return info;
  }
};

struct versions {
  std::vector<value> Values;
  static const RecordInfo& Fields() {
    static const RecordInfo info{"versions", {Field<&versions::Values>("Values", {.json = "values"})}};
    return info;
  }
};

struct response {
  versions Versions;
  static const RecordInfo& Fields() {
    static const RecordInfo info{"response", {Field<&response::Versions>("Versions", {.json = "versions"})}};
    return info;
  }
};

// The address the token request may go to for a version offered at
// `address`: as it stands on the configured scheme, host and port; elsewhere
// (a proxy that advertises http:// links, another host) the configured base
// with the version's own segment, so the credential never leaves the
// configured peer and a path prefix of the base is kept.
std::string OnConfiguredPeer(const std::string& address, const std::string& base, const Version& version) {
  if (http::SameOrigin(address, base)) return address;
  auto [url, err] = http::ParseUrl(address);
  std::string_view path = err ? std::string_view() : std::string_view(url.path);
  if (path.ends_with('/')) path.remove_suffix(1);
  const std::string_view segment = path.substr(path.rfind('/') + 1);
  if (IsVersionSegment(segment)) return base + std::string(segment) + "/";
  return base + version.Suffix.substr(1);
}

bool GoodStatus(std::string_view offered) {
  const std::string status = core::AsciiLowerCase(offered);
  return status == "current" || status == "supported" || status == "stable";
}

}  // namespace

const std::vector<Version>& RecognizedVersions() {
  static const std::vector<Version> versions{{"v2.0", "/v2.0/", 20}, {"v3", "/v3/", 30}};
  return versions;
}

std::tuple<Version, std::string, core::Error> ChooseVersion(ProviderClient& client,
                                                           const std::vector<Version>& recognized) {
  const std::string endpoint = NormalizeURL(client.IdentityEndpoint);
  for (const auto& v : recognized) {
    if (endpoint.ends_with(v.Suffix)) return {v, endpoint, core::Error()};
  }

  nlohmann::json document;
  RequestOpts options;
  options.JSONResponse = &document;
  options.OkCodes = std::vector<int>{200, 300};
  if (auto [_, err] = client.Request("GET", client.IdentityBase, options); err) return {Version{}, "", err};
  response resp;
  if (auto err = internal::FromJSON(document, resp)) return {Version{}, "", err};

  const Version* picked = nullptr;
  std::string picked_address;
  for (const auto& offered : resp.Versions.Values) {
    std::string address;
    for (const auto& l : offered.Links) {
      if (l.Rel == "self") address = NormalizeURL(l.Href);
    }
    for (const auto& v : recognized) {
      if (offered.ID.find(v.ID) == std::string::npos) continue;
      if (address == endpoint) return {v, address, core::Error()};
      if (GoodStatus(offered.Status) && (picked == nullptr || v.Priority > picked->Priority)) {
        picked = &v;
        picked_address = address;
      }
    }
  }
  if (picked == nullptr) {
    return {Version{}, "", core::Errorf("No supported version available from endpoint {}", client.IdentityBase)};
  }
  if (picked_address.empty()) {
    return {Version{}, "",
            core::Errorf("Endpoint missing in version {} response from {}", picked->ID, client.IdentityBase)};
  }
  return {*picked, OnConfiguredPeer(picked_address, client.IdentityBase, *picked), core::Error()};
}

std::pair<std::string, core::Error> BaseEndpoint(std::string_view endpoint) {
  auto [url, err] = http::ParseUrl(endpoint);
  if (err) return {"", err};
  url.query.clear();
  url.fragment.clear();
  // The last segment, a trailing "/" aside: "/identity/v3/" ends in "v3".
  const std::string_view path = url.path;
  const std::string_view trimmed = path.ends_with('/') ? path.substr(0, path.size() - 1) : path;
  const size_t start = trimmed.rfind('/') + 1;  // the path starts with "/"
  if (IsVersionSegment(trimmed.substr(start))) url.path.erase(start);
  return {url.String(), core::Error()};
}

}  // namespace nimbra::utils
