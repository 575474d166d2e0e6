// ServiceClient: one service endpoint bound to a shared ProviderClient.
//
// It builds resource URLs under its endpoint and offers the HTTP verbs, which
// prepare the request options (body, response target, microversion headers)
// and run the provider's pipeline. Safe to share between threads as long as
// its fields are not changed meanwhile; the provider does its own locking.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "nimbra/provider_client.h"
#include "nimbra/results.h"

namespace nimbra {

// A request body for the verbs: none, a JSON value, JSON written as text
// already, or bytes sent as they are (without a content type).
using RequestBody = std::variant<std::monostate, nlohmann::json, RawBytes, JSONText>;

class ServiceClient {
 public:
  std::shared_ptr<nimbra::ProviderClient> ProviderClient;
  std::string Endpoint;      // base URL of the service, ending in "/"
  std::string ResourceBase;  // replaces Endpoint for resource URLs when set
  std::string Type;          // service type, "identity" here
  std::string Microversion;  // API microversion, or ""
  std::map<std::string, std::string> MoreHeaders;  // added to every request

  // ResourceBase when set, else Endpoint.
  std::string ResourceBaseURL() const;
  // ResourceBaseURL followed by the parts joined with "/", as given (no escaping).
  std::string ServiceURL(std::initializer_list<std::string_view> parts) const;

  // The verbs. A null `options` stands for empty options; the pipeline writes
  // the default OkCodes back into given ones. `response` (not owned) receives
  // the decoded JSON answer when not null.
  RequestOutcome Get(const std::string& url, nlohmann::json* response, RequestOpts* options = nullptr);
  RequestOutcome Post(const std::string& url, RequestBody body, nlohmann::json* response,
                      RequestOpts* options = nullptr);
  RequestOutcome Put(const std::string& url, RequestBody body, nlohmann::json* response,
                     RequestOpts* options = nullptr);
  RequestOutcome Patch(const std::string& url, RequestBody body, nlohmann::json* response,
                       RequestOpts* options = nullptr);
  RequestOutcome Delete(const std::string& url, RequestOpts* options = nullptr);
  RequestOutcome Head(const std::string& url, RequestOpts* options = nullptr);

  // Adds this client's MoreHeaders to the options, then runs the provider's pipeline.
  RequestOutcome Request(const std::string& method, const std::string& url, RequestOpts& options);

  // Forwarded to the provider client unchanged.
  std::map<std::string, std::string> AuthenticatedHeaders() const { return ProviderClient->AuthenticatedHeaders(); }
  std::string Token() const { return ProviderClient->Token(); }
  void SetToken(std::string token) { ProviderClient->SetToken(std::move(token)); }
  core::Error Reauthenticate(const std::string& previous_token) {
    return ProviderClient->Reauthenticate(previous_token);
  }

 private:
  RequestOutcome verb(const char* method, const std::string& url, RequestBody body, nlohmann::json* response,
                      RequestOpts* options);
};

}  // namespace nimbra
