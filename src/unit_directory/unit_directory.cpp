#include "unit_directory/unit_directory.h"

#include <fmt/core.h>

#include "http/http.h"
#include "http/shown_text.h"
#include "http/url.h"
#include "records/json.h"

namespace unitDirectory {
namespace {

std::string apiKey;
std::string caFile;
std::string host;

// The reason phrases of the statuses a web service is likely to answer.
std::string_view reasonPhrase(int status) {
  switch (status) {
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// The body's start on one line with the key masked in any form: it may be
// huge, span lines or echo the key of the request.
std::string shown(std::string_view text) { return http::ShownText(text, {apiKey}); }

}  // namespace

void SetApiKey(std::string newApiKey) { apiKey = std::move(newApiKey); }

void SetCAFile(std::string newCAFile) { caFile = std::move(newCAFile); }

void SetHost(std::string newHost) { host = std::move(newHost); }

std::string_view BuiltInHost() { return UNIT_DIRECTORY_HOST; }

core::Error getItems(records::Units& items, std::string_view url) {
  auto [address, parse_err] = http::ParseUrl(url);
  if (parse_err) return parse_err;
  http::QueryValues params = http::ParseQuery(address.query);
  params["api_key"].push_back(apiKey);
  address.query = http::EncodeQuery(params);

  http::Request request;
  request.method = "GET";
  request.url = address.String();
  http::Options options;
  options.hide_query_in_errors = true;
  options.ca_file = caFile;
  auto [response, err] = http::Send(request, options);
  if (err) return err;

  // An error page may hold a list too ("[]"): read as units it would pass
  // for an empty directory.
  if (response.status < 200 || response.status > 299) {
    const std::string_view reason = reasonPhrase(response.status);
    return core::NewError(fmt::format("the unit directory answered {}{}{}{}{}", response.status,
                                      reason.empty() ? "" : " ", reason, response.body.empty() ? "" : ": ",
                                      shown(response.body)));
  }
  if (auto decode_err = records::DecodeJson(response.body, items)) {
    return core::NewError(fmt::format("Cannot parse: {}: \"{}\"", shown(response.body), shown(decode_err.Message())));
  }
  return {};
}

namespace internal {

std::pair<records::Units, core::Error> getUnitsFrom(std::string_view url) {
  records::Units units;
  auto err = getItems(units, url);
  if (!err) units.CalculateTree();
  return {std::move(units), err};
}

}  // namespace internal

std::pair<records::Units, core::Error> GetUnits() {
  const std::string_view asked = host.empty() ? BuiltInHost() : host;
  if (asked.empty()) {
    return {records::Units{}, core::NewError("no unit directory host: none was set and this build has none built in")};
  }
  return internal::getUnitsFrom(fmt::format("https://{}/api/1/units.json", asked));
}

}  // namespace unitDirectory
