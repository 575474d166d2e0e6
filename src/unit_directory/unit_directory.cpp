#include "unit_directory/unit_directory.h"

#include <cctype>
#include <map>
#include <vector>

#include <fmt/core.h>

#include "http/http.h"
#include "http/url.h"
#include "records/json.h"

namespace unitDirectory {
namespace {

constexpr std::string_view kUnitsURL = "https://" UNIT_DIRECTORY_HOST "/api/1/units.json";

std::string apiKey;

// Query parameters by name; values of one name keep their order.
using Params = std::map<std::string, std::vector<std::string>>;

// Form encoding: space as "+", bytes other than letters, digits and "-_.~" as %XX.
std::string FormEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The decoded text, or false for a broken %XX escape.
bool FormUnescape(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] != '%') {
      out += text[i];
    } else {
      const int high = i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
      const int low = high >= 0 ? HexDigit(text[i + 2]) : -1;
      if (low < 0) return false;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return true;
}

// The parameters of a query; a pair with a broken escape is dropped.
Params ParseQuery(std::string_view query) {
  Params params;
  while (!query.empty()) {
    const std::string_view pair = query.substr(0, query.find('&'));
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    if (pair.empty()) continue;
    const auto equals = pair.find('=');
    std::string name, value;
    if (FormUnescape(pair.substr(0, equals), name) &&
        (equals == std::string_view::npos || FormUnescape(pair.substr(equals + 1), value))) {
      params[name].push_back(std::move(value));
    }
  }
  return params;
}

std::string EncodeQuery(const Params& params) {
  std::string query;
  for (const auto& [name, values] : params) {
    for (const auto& value : values) {
      if (!query.empty()) query += '&';
      query += FormEscape(name) + "=" + FormEscape(value);
    }
  }
  return query;
}

// The text with the API key, as written and as sent, masked.
std::string WithoutKey(std::string text) {
  if (apiKey.empty()) return text;
  for (const std::string& secret : {apiKey, FormEscape(apiKey)}) {
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 5)) {
      text.replace(at, secret.size(), "xxxxx");
    }
  }
  return text;
}

}  // namespace

void SetApiKey(std::string newApiKey) { apiKey = std::move(newApiKey); }

core::Error getItems(records::Units& items, std::string_view url) {
  auto [address, parse_err] = http::ParseUrl(url);
  if (parse_err) return parse_err;
  Params params = ParseQuery(address.query);
  params["api_key"].push_back(apiKey);
  address.query = EncodeQuery(params);

  http::Request request;
  request.method = "GET";
  request.url = address.String();
  http::Options options;
  options.hide_query_in_errors = true;
  auto [response, err] = http::Send(request, options);
  if (err) return err;

  if (auto decode_err = records::DecodeJson(response.body, items)) {
    // A service that echoes the request could show the key in its answer.
    return core::NewError(WithoutKey(fmt::format("Cannot parse: {}: \"{}\"", response.body, decode_err.Message())));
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

std::pair<records::Units, core::Error> GetUnits() { return internal::getUnitsFrom(kUnitsURL); }

}  // namespace unitDirectory
