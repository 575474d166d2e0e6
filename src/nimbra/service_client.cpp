/*
 * Turns a verb call into a provider request. Each verb passes its arguments to verb(), which
 * writes the body, the response target and the microversion headers into the options; Request then
 * adds the client's own headers and calls the provider. The options carry all of this between the
 * steps, and a caller's own object is filled in place, so what one call sets in it can still be
 * there for the next.
 */
#include "nimbra/service_client.h"

namespace nimbra {

std::string ServiceClient::ResourceBaseURL() const { return ResourceBase.empty() ? Endpoint : ResourceBase; }

std::string ServiceClient::ServiceURL(std::initializer_list<std::string_view> parts) const {
  const std::string& base = ResourceBase.empty() ? Endpoint : ResourceBase;
  // One byte per part leaves room for the separators: a base of 10 characters with "users" and
  // "42" reserves 10 + 2 + 5 + 2 = 19, enough for the 18 written.
  std::size_t size = base.size() + parts.size();
  for (const auto part : parts) size += part.size();
  std::string url;
  url.reserve(size);
  url += base;
  // No slash goes between the base and the first part, so the base has to end in one.
  bool first = true;
  for (const auto part : parts) {
    if (!first) url += '/';
    url += part;
    first = false;
  }
  return url;
}

RequestOutcome ServiceClient::verb(const char* method, const std::string& url, RequestBody body,
                                   nlohmann::json* response, RequestOpts* options) {
  RequestOpts empty;
  RequestOpts& opts = options != nullptr ? *options : empty;
  // An empty body matches no branch and leaves any body already in the options as it is.
  if (auto* raw = std::get_if<RawBytes>(&body)) {
    opts.RawBody = std::move(raw->bytes);
  } else if (auto* json = std::get_if<nlohmann::json>(&body)) {
    opts.JSONBody = std::move(*json);
  } else if (auto* text = std::get_if<JSONText>(&body)) {
    opts.JSONTextBody = std::move(*text);
  }
  if (response != nullptr) opts.JSONResponse = response;
  if (!opts.MoreHeaders) opts.MoreHeaders.emplace();
  if (!Microversion.empty()) {
    auto& headers = *opts.MoreHeaders;
    if (Type == "volume") headers["X-OpenStack-Volume-API-Version"] = Microversion;
    if (Type == "compute") headers["X-OpenStack-Nova-API-Version"] = Microversion;
    if (Type == "sharev2") headers["X-OpenStack-Manila-API-Version"] = Microversion;
    // Sent in addition to the service's own header: type "compute" with microversion "2.79" sends
    // "2.79" above and "compute 2.79" here.
    if (!Type.empty()) headers["OpenStack-API-Version"] = Type + " " + Microversion;
  }
  return Request(method, url, opts);
}

RequestOutcome ServiceClient::Get(const std::string& url, nlohmann::json* response, RequestOpts* options) {
  return verb("GET", url, {}, response, options);
}
RequestOutcome ServiceClient::Post(const std::string& url, RequestBody body, nlohmann::json* response,
                                   RequestOpts* options) {
  return verb("POST", url, std::move(body), response, options);
}
RequestOutcome ServiceClient::Put(const std::string& url, RequestBody body, nlohmann::json* response,
                                  RequestOpts* options) {
  return verb("PUT", url, std::move(body), response, options);
}
RequestOutcome ServiceClient::Patch(const std::string& url, RequestBody body, nlohmann::json* response,
                                    RequestOpts* options) {
  return verb("PATCH", url, std::move(body), response, options);
}
RequestOutcome ServiceClient::Delete(const std::string& url, RequestOpts* options) {
  return verb("DELETE", url, {}, nullptr, options);
}
RequestOutcome ServiceClient::Head(const std::string& url, RequestOpts* options) {
  return verb("HEAD", url, {}, nullptr, options);
}

RequestOutcome ServiceClient::Request(const std::string& method, const std::string& url, RequestOpts& options) {
  if (!MoreHeaders.empty()) {
    if (!options.MoreHeaders) options.MoreHeaders.emplace();
    // Assigned after verb() has set its headers, so under the same name the client's value wins.
    for (const auto& [name, value] : MoreHeaders) (*options.MoreHeaders)[name] = value;
  }
  return ProviderClient->Request(method, url, options);
}

}  // namespace nimbra
