// ProviderClient: the signed-in state of one cloud and the request pipeline.
//
// Every identity request ends in ProviderClient::Request: it sets the standard
// headers and the token, sends the request (on a kept-alive connection, tried
// again on passing failures as http::Send does), checks the status against
// the acceptable codes, decodes the JSON answer (or hands its text to the
// caller's AnswerReader, for a caller that needs little of it) and maps
// failures to the error kinds of errors.h; a status error after several tries
// says how many in its message. A 401 may trigger one re-authentication and one retry. The
// secrets the client holds (password, application credential secret, tokens)
// are masked in every answer body its errors carry, in each form a server may
// echo them.
//
// Thread safety: a client may be shared by several threads once signed in.
// The token lives in a TokenStore that copies of the client share: a request
// takes the token from it (waiting while a renewal runs, so nothing goes out
// without a token meanwhile), and a 401 renews it through the store, once for
// all the threads that met the refusal; each refused request is then sent
// once more with the new token. The secret list has a lock of its own. The
// other public fields (HTTPClient, UserAgent, EndpointLocator, ReauthFunc)
// are set up before the client is shared and only read afterwards; requests
// from several threads run at once, each thread on its own kept-alive
// connection (http::Send).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "http/http.h"
#include "nimbra/endpoint_search.h"
#include "nimbra/token_store.h"

namespace nimbra {

class ErrUnexpectedResponseCode;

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

// A JSON body written already as compact text.
struct JSONText {
  std::string text;
};

// Per-request options; the pipeline writes the default OkCodes back into them.
struct RequestOpts {
  std::optional<nlohmann::json> JSONBody;  // sent as compact JSON
  std::optional<JSONText> JSONTextBody;    // sent as is, as JSON
  std::optional<std::string> RawBody;      // sent as is, without a content type
  nlohmann::json* JSONResponse = nullptr;  // receives the decoded answer; not owned
  // Reads an accepted answer's body in place of decoding it into
  // JSONResponse, for a caller that needs little of it: true when it read all
  // the caller needs; false has the body decoded into JSONResponse (and fail)
  // as it would be without a reader. Used only with JSONResponse.
  std::function<bool(std::string_view body)> AnswerReader;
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
  nimbra::EndpointLocator EndpointLocator;
  http::Options HTTPClient;  // transport settings (time-outs)
  nimbra::UserAgent UserAgent;
  // Signs in again and returns the new token (or the error). It runs as the
  // store's renewal: at most one at a time, and never through this client
  // (SignInCopy gives the client to send through). Absent unless
  // re-authentication was allowed.
  TokenStore::Renewal ReauthFunc;

  // The current token, "" before sign-in; waits while a renewal runs.
  std::string Token() const;
  // Replaces the token.
  void SetToken(std::string token);
  // {"X-Auth-Token": token}, or empty while no token is held.
  std::map<std::string, std::string> AuthenticatedHeaders() const;
  // Renews the token through ReauthFunc unless it is no longer
  // `previous_token` (another caller renewed it); see TokenStore::RenewUnless.
  // No ReauthFunc: no error.
  core::Error Reauthenticate(const std::string& previous_token);
  // A copy to sign in again through: the same addresses, settings, user agent
  // and secret list, a token store of its own (empty) and no ReauthFunc.
  ProviderClient SignInCopy() const;

  // Adds a secret (a password, a token) that no error of this client may show.
  // Copies of this client share the list.
  void AddSecret(const std::string& secret);
  // Every secret added so far.
  std::vector<std::string> Secrets() const;

  // The request pipeline. Throws core::Fatal when more than one of JSONBody,
  // JSONTextBody and RawBody is given.
  RequestOutcome Request(const std::string& method, const std::string& url, RequestOpts& options);

 private:
  RequestOutcome doRequest(const std::string& method, const std::string& url, RequestOpts& options,
                           bool may_reauthenticate);
  // A 401 met with `token_sent`: renew the token, then send the request once more.
  RequestOutcome renewAndRetry(const std::string& method, const std::string& url, RequestOpts& options,
                               const std::string& token_sent, const ErrUnexpectedResponseCode& refusal);

  struct secretlist {
    mutable std::mutex mutex;
    std::vector<std::string> values;
  };

  std::shared_ptr<TokenStore> tokens = std::make_shared<TokenStore>();
  std::shared_ptr<secretlist> secrets = std::make_shared<secretlist>();
};

}  // namespace nimbra
