#include "unit_directory/unit_directory.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <fmt/core.h>

#include "core/fatal.h"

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

namespace {

// One GET of `url` with the key added: the body of a 2xx answer.
std::pair<std::string, core::Error> fetch(std::string_view url) {
  auto [address, parse_err] = http::ParseUrl(url);
  if (parse_err) return {std::string(), parse_err};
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
  if (err) return {std::string(), err};

  // An error page may hold a list too ("[]"): read as units it would pass
  // for an empty directory.
  if (response.status < 200 || response.status > 299) {
    const std::string_view reason = reasonPhrase(response.status);
    return {std::string(), core::NewError(fmt::format("the unit directory answered {}{}{}{}{}", response.status,
                                                      reason.empty() ? "" : " ", reason,
                                                      response.body.empty() ? "" : ": ", shown(response.body)))};
  }
  return {std::move(response.body), core::Error()};
}

core::Error cannotParse(std::string_view body, const core::Error& decode_err) {
  if (!decode_err) return {};
  return core::NewError(fmt::format("Cannot parse: {}: \"{}\"", shown(body), shown(decode_err.Message())));
}

// What the unit tree needs of a list that is not kept: every Id, and every
// ParentId in list order.
class TreeCheck {
 public:
  void Add(const records::Unit& unit) {
    ids_.push_back(unit.Id);
    if (unit.ParentId) parents_.push_back(*unit.ParentId);
  }
  // Throws as Units::CalculateTree does for the first parent missing.
  void Check() {
    std::ranges::sort(ids_);
    for (const std::int64_t parent : parents_) {
      if (!std::ranges::binary_search(ids_, parent)) {
        throw core::Fatal(records::Units::MissingParentMessage(ids_.size(), parent));
      }
    }
  }

 private:
  std::vector<std::int64_t> ids_;
  std::vector<std::int64_t> parents_;
};

std::string unitsURL() { return fmt::format("https://{}/api/1/units.json", host.empty() ? BuiltInHost() : host); }

core::Error noHost() {
  return core::NewError("no unit directory host: none was set and this build has none built in");
}

}  // namespace

core::Error getItems(records::Units& items, std::string_view url) {
  auto [body, err] = fetch(url);
  if (err) return err;
  return cannotParse(body, records::DecodeJson(body, items));
}

namespace internal {

std::pair<records::Units, core::Error> getUnitsFrom(std::string_view url) {
  records::Units units;
  auto err = getItems(units, url);
  if (!err) units.CalculateTree();
  return {std::move(units), err};
}

core::Error eachUnitFrom(std::string_view url, const std::function<void(records::Unit&)>& each) {
  auto [body, err] = fetch(url);
  if (err) return err;
  TreeCheck tree;
  const core::Error decode_err = records::DecodeJsonEach(body, [&](records::Unit& unit) {
    tree.Add(unit);
    each(unit);
  });
  if (decode_err) return cannotParse(body, decode_err);
  tree.Check();
  return {};
}

}  // namespace internal

std::pair<records::Units, core::Error> GetUnits() {
  if (host.empty() && BuiltInHost().empty()) return {records::Units{}, noHost()};
  return internal::getUnitsFrom(unitsURL());
}

core::Error EachUnit(const std::function<void(records::Unit&)>& each) {
  if (host.empty() && BuiltInHost().empty()) return noHost();
  return internal::eachUnitFrom(unitsURL(), each);
}

}  // namespace unitDirectory
