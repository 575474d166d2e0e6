#include "nimbra/provider_client.h"

#include <algorithm>
#include <mutex>

#include <fmt/core.h>

#include "core/fatal.h"
#include "http/shown_text.h"
#include "nimbra/errors.h"
#include "nimbra/internal/json.h"
#include "nimbra/params.h"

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

// The request without its token: the body and the standard headers, then
// MoreHeaders. Fails when the JSON body cannot be written.
std::pair<http::Request, core::Error> BuildRequest(const std::string& method, const std::string& url,
                                                   const RequestOpts& options, const UserAgent& agent) {
  if (options.JSONBody && options.RawBody) {
    throw core::Fatal("Please provide only one of JSONBody or RawBody to nimbra.Request().");
  }
  if (options.JSONTextBody && (options.JSONBody || options.RawBody)) {
    throw core::Fatal("Please provide only one of JSONBody, JSONTextBody or RawBody to nimbra.Request().");
  }
  // Connections are kept open between requests (the transport's per-thread
  // cache): a new TCP and TLS handshake per request is what bounded a run.
  http::Request request{method, url, {}, std::nullopt, false};
  // Room for the standard headers and the token: the list does not grow.
  std::vector<http::Header> headers;
  headers.reserve(4);
  if (options.JSONBody || options.JSONTextBody) {
    if (options.JSONTextBody) {
      request.body = options.JSONTextBody->text;
    } else if (std::string text; AppendJSON(text, *options.JSONBody)) {
      request.body = std::move(text);
    } else {
      return {std::move(request), internal::BodyNotUTF8()};
    }
    headers.push_back({"Content-Type", "application/json"});
  } else if (options.RawBody) {
    request.body = *options.RawBody;
  }
  headers.push_back({"Accept", "application/json"});
  headers.push_back({"User-Agent", agent.Join()});
  request.headers = http::Headers(std::move(headers));
  if (options.MoreHeaders) {
    for (const auto& [name, value] : *options.MoreHeaders) {
      if (value.empty()) {
        request.headers.Del(name);
      } else {
        request.headers.Set(name, value);
      }
    }
  }
  return {std::move(request), core::Error()};
}

// An answer with an acceptable status: read by AnswerReader, or decoded into
// JSONResponse, when asked.
template <class Hidden>
RequestOutcome Accepted(http::Response response, RequestOpts& options, const Hidden& hidden) {
  if (options.JSONResponse != nullptr && !(options.AnswerReader && options.AnswerReader(response.body))) {
    auto [value, parse_err] = internal::ParseJSON(response.body);
    if (parse_err) return {std::nullopt, core::NewError(http::ShownText(parse_err.Message(), hidden()))};
    *options.JSONResponse = std::move(value);
  }
  return {std::move(response), core::Error()};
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

std::string ProviderClient::Token() const { return tokens->Current(); }

void ProviderClient::SetToken(std::string token) { tokens->Set(std::move(token)); }

std::map<std::string, std::string> ProviderClient::AuthenticatedHeaders() const {
  std::string token = Token();
  if (token.empty()) return {};
  return {{"X-Auth-Token", std::move(token)}};
}

core::Error ProviderClient::Reauthenticate(const std::string& previous_token) {
  if (!ReauthFunc) return {};
  return tokens->RenewUnless(previous_token, ReauthFunc);
}

ProviderClient ProviderClient::SignInCopy() const {
  ProviderClient copy = *this;
  copy.ReauthFunc = nullptr;
  copy.tokens = std::make_shared<TokenStore>();
  return copy;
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
  auto [request, build_err] = BuildRequest(method, url, options, UserAgent);
  if (build_err) return {std::nullopt, build_err};
  // Set last, so MoreHeaders cannot remove a token that is held. Waits while
  // another thread renews the token.
  const std::string token_sent = Token();
  if (!token_sent.empty()) request.headers.Set("X-Auth-Token", token_sent);

  auto [response, err] = http::Send(request, HTTPClient);
  if (err) return {std::nullopt, err};
  // What an answer echoes of the request (the password, the token) stays out
  // of every error made from it. Only an error needs the list.
  const auto hidden = [&] {
    std::vector<std::string> secrets = Secrets();
    secrets.push_back(token_sent);
    return secrets;
  };

  if (!options.OkCodes) options.OkCodes = DefaultOkCodes(method);
  if (std::ranges::find(*options.OkCodes, response.status) != options.OkCodes->end()) {
    return Accepted(std::move(response), options, hidden);
  }
  ErrUnexpectedResponseCode failure;
  failure.URL = url;
  failure.Method = method;
  failure.Expected = *options.OkCodes;
  failure.Actual = response.status;
  failure.Body = http::MaskSecrets(response.body, hidden());
  if (response.status == 401 && ReauthFunc && may_reauthenticate) {
    return renewAndRetry(method, url, options, token_sent, failure);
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

RequestOutcome ProviderClient::renewAndRetry(const std::string& method, const std::string& url, RequestOpts& options,
                                             const std::string& token_sent,
                                             const ErrUnexpectedResponseCode& refusal) {
  if (Reauthenticate(token_sent)) {
    return {std::nullopt, Wrapping<ErrUnableToReauthenticate>(core::Error::Make<ErrUnexpectedResponseCode>(refusal))};
  }
  // Once only: a refusal of the new token is an ordinary failure.
  auto [retried, retry_err] = doRequest(method, url, options, false);
  if (retry_err) return {std::nullopt, Wrapping<ErrErrorAfterReauthentication>(retry_err)};
  return {std::move(retried), core::Error()};
}

}  // namespace nimbra
