#include "nimbra/provider_client.h"

#include <algorithm>
#include <mutex>

#include <fmt/core.h>

#include "core/fatal.h"
#include "http/shown_text.h"
#include "nimbra/errors.h"
#include "nimbra/internal/json.h"

namespace nimbra {
namespace {

std::vector<int> DefaultOkCodes(const std::string& method) {
  if (method == "GET") return {200};
  if (method == "POST" || method == "PUT") return {201, 202};
  if (method == "PATCH") return {200, 204};
  if (method == "DELETE") return {202, 204};
  return {};
}

// The status error: the context's own for that status when it offers one,
// else the default kind.
template <class Default, class Er>
core::Error StatusError(const ErrUnexpectedResponseCode& e, const core::Error& context,
                        core::Error (Er::*own)(const ErrUnexpectedResponseCode&) const) {
  if (const auto* er = dynamic_cast<const Er*>(context.get())) return (er->*own)(e);
  return core::Error::Make<Default>(e);
}

core::Error MapStatus(const ErrUnexpectedResponseCode& e, const core::Error& context) {
  switch (e.Actual) {
    case 400:
      return StatusError<ErrDefault400>(e, context, &Err400er::Error400);
    case 401:
      return StatusError<ErrDefault401>(e, context, &Err401er::Error401);
    case 403:
      return StatusError<ErrDefault403>(e, context, &Err403er::Error403);
    case 404:
      return StatusError<ErrDefault404>(e, context, &Err404er::Error404);
    case 405:
      return StatusError<ErrDefault405>(e, context, &Err405er::Error405);
    case 408:
      return StatusError<ErrDefault408>(e, context, &Err408er::Error408);
    case 409:
      return core::Error::Make<ErrDefault409>(e);
    case 429:
      return StatusError<ErrDefault429>(e, context, &Err429er::Error429);
    case 500:
      return StatusError<ErrDefault500>(e, context, &Err500er::Error500);
    case 503:
      return StatusError<ErrDefault503>(e, context, &Err503er::Error503);
    default:
      return core::Error::Make<ErrUnexpectedResponseCode>(e);
  }
}

template <class Kind>
core::Error Wrapping(core::Error original) {
  auto err = std::make_shared<Kind>();
  err->ErrOriginal = std::move(original);
  return core::Error(std::move(err));
}

}  // namespace

void UserAgent::Prepend(const std::vector<std::string>& entries) {
  prepend.insert(prepend.begin(), entries.begin(), entries.end());
}

std::string UserAgent::Join() const {
  std::string text;
  for (const auto& entry : prepend) text += entry + " ";
  return text + "nimbra/2.0.0";
}

void ProviderClient::UseTokenLock() {
  mut = std::make_shared<std::shared_mutex>();
  reauthmut = std::make_shared<reauthlock>();
}

std::string ProviderClient::Token() const {
  if (!mut) return TokenID;
  std::shared_lock lock(*mut);
  return TokenID;
}

void ProviderClient::SetToken(std::string token) {
  if (!mut) {
    TokenID = std::move(token);
    return;
  }
  std::unique_lock lock(*mut);
  TokenID = std::move(token);
}

std::map<std::string, std::string> ProviderClient::AuthenticatedHeaders() const {
  return authenticatedHeaders().first;
}

std::pair<std::map<std::string, std::string>, bool> ProviderClient::authenticatedHeaders() const {
  if (reauthmut) {
    // Checked before Token(): the re-authentication holds the token lock.
    std::shared_lock lock(reauthmut->mutex);
    if (reauthmut->reauthing) return {{}, true};
  }
  std::string token = Token();
  if (token.empty()) return {{}, false};
  return {{{"X-Auth-Token", std::move(token)}}, false};
}

void ProviderClient::setReauthing(bool value) {
  std::unique_lock lock(reauthmut->mutex);
  reauthmut->reauthing = value;
}

core::Error ProviderClient::Reauthenticate(const std::string& previous_token) {
  if (!ReauthFunc) return {};
  if (!mut) return ReauthFunc();
  std::unique_lock lock(*mut);
  // Another caller renewed the token meanwhile: nothing to run. The flag is
  // raised only for a renewal that runs, since requests built while it is
  // up go without a token.
  if (!previous_token.empty() && previous_token != TokenID) return {};
  setReauthing(true);
  struct ClearedOnExit {  // even when ReauthFunc throws
    ProviderClient* client;
    ~ClearedOnExit() { client->setReauthing(false); }
  } cleared{this};
  return ReauthFunc();
}

void ProviderClient::AddSecret(const std::string& secret) {
  if (secret.empty()) return;
  std::lock_guard lock(secrets->mutex);
  if (std::ranges::find(secrets->values, secret) == secrets->values.end()) secrets->values.push_back(secret);
}

std::vector<std::string> ProviderClient::Secrets() const {
  std::lock_guard lock(secrets->mutex);
  return secrets->values;
}

RequestOutcome ProviderClient::Request(const std::string& method, const std::string& url, RequestOpts& options) {
  return doRequest(method, url, options, true);
}

RequestOutcome ProviderClient::doRequest(const std::string& method, const std::string& url, RequestOpts& options,
                                         bool may_reauthenticate) {
  if (options.JSONBody && options.RawBody) {
    throw core::Fatal("Please provide only one of JSONBody or RawBody to nimbra.Request().");
  }
  // Connections are kept open between requests (the transport's per-thread
  // cache): a new TCP and TLS handshake per request is what bounded a run.
  http::Request request{method, url, {}, std::nullopt, false};
  if (options.JSONBody) {
    try {
      request.body = options.JSONBody->dump();
    } catch (const nlohmann::json::exception&) {
      // The library's text would quote a byte of the body, which may hold a password.
      return {std::nullopt, core::NewError("nimbra: the JSON request body holds text that is not UTF-8")};
    }
    request.headers.Set("Content-Type", "application/json");
  } else if (options.RawBody) {
    request.body = *options.RawBody;
  }
  request.headers.Set("Accept", "application/json");
  request.headers.Set("User-Agent", UserAgent.Join());
  if (options.MoreHeaders) {
    for (const auto& [name, value] : *options.MoreHeaders) {
      if (value.empty()) {
        request.headers.Del(name);
      } else {
        request.headers.Set(name, value);
      }
    }
  }
  auto [token_headers, during_reauth] = authenticatedHeaders();
  for (auto& [name, value] : token_headers) request.headers.Set(name, std::move(value));
  const std::string token_sent = request.headers.Get("X-Auth-Token");

  auto [response, err] = http::Send(request, HTTPClient);
  if (err) return {std::nullopt, err};
  // What an answer echoes of the request (the password, the token) stays out
  // of every error made from it.
  std::vector<std::string> hidden = Secrets();
  hidden.push_back(token_sent);

  if (!options.OkCodes) options.OkCodes = DefaultOkCodes(method);
  if (std::ranges::find(*options.OkCodes, response.status) != options.OkCodes->end()) {
    if (options.JSONResponse != nullptr) {
      auto [value, parse_err] = internal::ParseJSON(response.body);
      if (parse_err) return {std::nullopt, core::NewError(http::ShownText(parse_err.Message(), hidden))};
      *options.JSONResponse = std::move(value);
    }
    return {std::move(response), core::Error()};
  }

  ErrUnexpectedResponseCode failure;
  failure.URL = url;
  failure.Method = method;
  failure.Expected = *options.OkCodes;
  failure.Actual = response.status;
  failure.Body = http::MaskSecrets(response.body, hidden);

  if (response.status == 401 && ReauthFunc && may_reauthenticate) {
    if (during_reauth) {
      // Sent without a token while another thread renewed it: once that
      // renewal is done (Token waits for it), the new token is sent. Renewing
      // again here would start a chain of renewals, each sending the
      // requests made meanwhile without a token.
      (void)Token();
      auto [retried, retry_err] = doRequest(method, url, options, false);
      if (retry_err) return {std::nullopt, Wrapping<ErrErrorAfterReauthentication>(retry_err)};
      return {std::move(retried), core::Error()};
    }
    if (Reauthenticate(token_sent)) {
      return {std::nullopt, Wrapping<ErrUnableToReauthenticate>(core::Error::Make<ErrUnexpectedResponseCode>(failure))};
    }
    auto [retried, retry_err] = doRequest(method, url, options, false);
    if (retry_err) return {std::nullopt, Wrapping<ErrErrorAfterReauthentication>(retry_err)};
    return {std::move(retried), core::Error()};
  }
  core::Error status_err = MapStatus(failure, options.ErrorContext);
  if (response.tries > 1) {
    // The kind stays reachable through the wrapper; the message says the
    // transport did not give up at once.
    status_err = core::Error::Make<core::WrappedError>(
        fmt::format("{} (after {} tries)", status_err.Message(), response.tries), status_err);
  }
  return {std::move(response), status_err};
}

}  // namespace nimbra
