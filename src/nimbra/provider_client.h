// ProviderClient: the signed-in state of one cloud and the request pipeline.
//
// Every identity request ends in ProviderClient::Request: it sets the standard
// headers and the token, sends the request (on a kept-alive connection, tried
// again on passing failures as http::Send does), checks the status against
// the acceptable codes, decodes the JSON answer and maps failures to the
// error kinds of errors.h; a status error after several tries says how many
// in its message. A 401 may trigger one re-authentication and one retry. The secrets the client holds (password,
// tokens) are masked in every answer body its errors carry, in each form a
// server may echo them.
//
// Thread safety: after UseTokenLock (NewClient calls it) a client may be
// shared by several threads. The token lock guards TokenID (Token, SetToken;
// Reauthenticate holds it exclusively throughout); the re-authentication lock
// guards only the reauthing flag and is taken briefly inside the token lock.
// The secret list has a lock of its own. The other public fields (HTTPClient,
// UserAgent, EndpointLocator, ...) are set up before the client is shared and
// only read afterwards; requests from several threads then run at once, each
// thread on its own kept-alive connection (http::Send), and a 401 met by
// several at once renews the token once: a request sent without a token
// because another thread was renewing it is sent again with the new token
// once that renewal ends, and renews nothing itself.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "http/http.h"
#include "nimbra/endpoint_search.h"

namespace nimbra {

// The User-Agent header: the prepended entries, then "nimbra/2.0.0".
class UserAgent {
 public:
  // Puts `entries` in front of the existing ones, in the order given.
  void Prepend(const std::vector<std::string>& entries);
  // The entries and "nimbra/2.0.0", joined with single spaces.
  std::string Join() const;

 private:
  std::vector<std::string> prepend;
};

// Per-request options; the pipeline writes the default OkCodes back into them.
struct RequestOpts {
  std::optional<nlohmann::json> JSONBody;  // sent as compact JSON
  std::optional<std::string> RawBody;      // sent as is, without a content type
  nlohmann::json* JSONResponse = nullptr;  // receives the decoded answer; not owned
  // Acceptable statuses. Absent: the method's defaults (GET 200; POST, PUT
  // 201 202; PATCH 200 204; DELETE 202 204; others none). Empty: nothing.
  std::optional<std::vector<int>> OkCodes;
  // A non-empty value sets the header, an empty value removes it.
  std::optional<std::map<std::string, std::string>> MoreHeaders;
  // May implement Err400er ... Err503er to replace the status errors.
  core::Error ErrorContext;
};

// What Request returns: the answer (absent when none came or its JSON could
// not be decoded) and the error. A failing status returns both.
using RequestOutcome = std::pair<std::optional<http::Response>, core::Error>;

class ProviderClient {
 public:
  std::string IdentityBase;      // base address without version, ending in "/"
  std::string IdentityEndpoint;  // the configured identity address, ending in "/"
  std::string TokenID;           // guarded by the token lock once it exists
  nimbra::EndpointLocator EndpointLocator;
  http::Options HTTPClient;  // transport settings (time-outs)
  nimbra::UserAgent UserAgent;
  // Obtains a new token and writes it into TokenID; runs only while the token
  // lock is held exclusively. Absent unless re-authentication was allowed.
  std::function<core::Error()> ReauthFunc;

  // Creates the token lock and the re-authentication lock. Copies of this
  // client made afterwards share both.
  void UseTokenLock();
  // The current token, read under the token lock.
  std::string Token() const;
  // Replaces the token under the token lock.
  void SetToken(std::string token);
  // {"X-Auth-Token": token}, or empty while a re-authentication runs or
  // while no token is held.
  std::map<std::string, std::string> AuthenticatedHeaders() const;
  // Runs ReauthFunc unless the token already changed since `previous_token`
  // (another caller renewed it). No ReauthFunc: no error.
  core::Error Reauthenticate(const std::string& previous_token);

  // Adds a secret (a password, a token) that no error of this client may show.
  // Copies of this client share the list.
  void AddSecret(const std::string& secret);
  // Every secret added so far.
  std::vector<std::string> Secrets() const;

  // The request pipeline. Throws core::Fatal when both JSONBody and RawBody
  // are given.
  RequestOutcome Request(const std::string& method, const std::string& url, RequestOpts& options);

 private:
  struct reauthlock {
    std::shared_mutex mutex;
    bool reauthing = false;
  };

  // The token headers, and whether they are empty because a
  // re-authentication runs.
  std::pair<std::map<std::string, std::string>, bool> authenticatedHeaders() const;
  RequestOutcome doRequest(const std::string& method, const std::string& url, RequestOpts& options,
                           bool may_reauthenticate);
  void setReauthing(bool value);

  struct secretlist {
    mutable std::mutex mutex;
    std::vector<std::string> values;
  };

  std::shared_ptr<std::shared_mutex> mut;
  std::shared_ptr<secretlist> secrets = std::make_shared<secretlist>();
  std::shared_ptr<reauthlock> reauthmut;
};

}  // namespace nimbra
