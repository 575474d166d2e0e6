#include "unit_directory/unit_directory.h"

#include <fmt/core.h>

#include "http/http.h"
#include "http/shown_text.h"
#include "http/url.h"
#include "records/json.h"

namespace unitDirectory {
namespace {

std::string apiKey;
std::string host;

}  // namespace

void SetApiKey(std::string newApiKey) { apiKey = std::move(newApiKey); }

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
  auto [response, err] = http::Send(request, options);
  if (err) return err;

  if (auto decode_err = records::DecodeJson(response.body, items)) {
    // The body may be huge, span lines or echo the key of the request; the
    // message shows its start on one line with the key masked in any form.
    return core::NewError(fmt::format("Cannot parse: {}: \"{}\"", http::ShownText(response.body, {apiKey}),
                                      http::ShownText(decode_err.Message(), {apiKey})));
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
