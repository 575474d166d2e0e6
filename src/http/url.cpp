/*
 * Splits absolute URLs into parts and joins them again, and encodes or decodes query and path text
 * byte by byte. ParseUrl lets libcurl do the parsing and copies the parts into a plain Url, so no
 * libcurl memory outlives the call. SameOrigin parses both texts that way and compares a
 * normalised scheme, host and port. The escaping functions share one table of unreserved bytes and
 * keep no mutable state.
 */
#include "http/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>

#include <fmt/core.h>

#include "core/text.h"
#include "http/http.h"

namespace http {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string Part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string value(text);
  curl_free(text);
  return value;
}

// The byte must be unsigned: a negative char would shift to a negative index. 0xE9 gives digits 14
// and 9, so "%E9".
void AppendEscaped(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// ASCII letters and digits whatever the locale, and "-_.~", by byte.
constexpr auto kUnreserved = [] {
  std::array<bool, 256> unreserved{};
  for (int c = 0; c < 256; ++c) {
    unreserved[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.' || c == '~';
  }
  return unreserved;
}();

bool IsUnreserved(unsigned char c) { return kUnreserved[c]; }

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
      // Both digits must exist before they are read: "%4" has size 2, so 0 + 2 < 2 fails and the
      // text is refused. "%41" gives 4 * 16 + 1 = 65, "A".
      const int high = i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
      const int low = high >= 0 ? HexDigit(text[i + 2]) : -1;
      if (low < 0) return false;
      out += static_cast<char>(high * 16 + low);
      // Skips the two digits; the loop's own increment passes the "%".
      i += 2;
    }
  }
  return true;
}

}  // namespace

std::string QueryEscape(std::string_view text) {
  std::string out;
  for (const unsigned char c : text) {
    if (IsUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

std::string EncodeQuery(const QueryValues& values) {
  std::string out;
  for (const auto& [name, list] : values) {
    for (const auto& value : list) {
      // A written pair holds at least "=", so an empty output means no pair came before. A name
      // with an empty list writes nothing.
      if (!out.empty()) out += '&';
      out += QueryEscape(name) + "=" + QueryEscape(value);
    }
  }
  return out;
}

QueryValues ParseQuery(std::string_view query) {
  QueryValues values;
  while (!query.empty()) {
    const std::string_view pair = query.substr(0, query.find('&'));
    // Removes the pair and its "&"; the last pair has none, so the count is capped. For "a=1&b=2"
    // it removes 4 bytes, then min(3, 4) = 3.
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    if (pair.empty()) continue;
    // Only the first "=" separates, so "a=b=c" has the value "b=c". Without "=" the whole pair is
    // the name and the value stays empty; the npos test must come first, as npos + 1 wraps to 0.
    const auto equals = pair.find('=');
    std::string name, value;
    if (FormUnescape(pair.substr(0, equals), name) &&
        (equals == std::string_view::npos || FormUnescape(pair.substr(equals + 1), value))) {
      values[name].push_back(std::move(value));
    }
  }
  return values;
}

std::string PathEscape(std::string_view segment) {
  // Dots are unreserved, so these two segments need their own test: ".." becomes "%2E%2E", while
  // "a.b" stays as it is.
  const bool dots = segment == "." || segment == "..";
  // Identifiers, the usual segment, need no escape.
  if (!dots && std::ranges::all_of(segment, [](unsigned char c) { return IsUnreserved(c); })) {
    return std::string(segment);
  }
  std::string out;
  for (const unsigned char c : segment) {
    if (IsUnreserved(c) && !dots) {
      out += static_cast<char>(c);
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

// Joins the parts as stored and escapes nothing, so they must already be in URL form.
std::string Url::String() const {
  std::string text = scheme + "://";
  if (!userinfo.empty()) text += userinfo + "@";
  text += host;
  if (!port.empty()) text += ":" + port;
  text += path;
  if (!query.empty()) text += "?" + query;
  if (!fragment.empty()) text += "#" + fragment;
  return text;
}

std::pair<Url, core::Error> ParseUrl(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return {Url{}, core::NewError("cannot create a libcurl URL handle")};
  // libcurl needs a terminating zero, which a string_view does not promise.
  const std::string input(text);
  // PATH_AS_IS keeps "." and ".." segments as written instead of resolving them.
  if (const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, input.c_str(), CURLU_PATH_AS_IS);
      rc != CURLUE_OK) {
    return {Url{}, core::Errorf("parse \"{}\": {}", Redacted(text, false), curl_url_strerror(rc))};
  }
  CURLU* h = handle.get();
  Url url;
  url.scheme = Part(h, CURLUPART_SCHEME);
  url.userinfo = Part(h, CURLUPART_USER);
  if (const std::string password = Part(h, CURLUPART_PASSWORD); !password.empty()) {
    url.userinfo += ":" + password;
  }
  url.host = Part(h, CURLUPART_HOST);
  url.port = Part(h, CURLUPART_PORT);
  url.path = Part(h, CURLUPART_PATH);
  url.query = Part(h, CURLUPART_QUERY);
  url.fragment = Part(h, CURLUPART_FRAGMENT);
  return {std::move(url), core::Error()};
}

namespace {

// "https://host:443": the scheme, host and port of a URL, in one form.
std::string Origin(const Url& url) {
  const std::string scheme = core::AsciiLowerCase(url.scheme);
  std::string port = url.port;
  if (port.empty()) port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
  return scheme + "://" + core::AsciiLowerCase(url.host) + ":" + port;
}

}  // namespace

bool SameOrigin(std::string_view a, std::string_view b) {
  auto [first, first_err] = ParseUrl(a);
  auto [second, second_err] = ParseUrl(b);
  return !first_err && !second_err && Origin(first) == Origin(second);
}

}  // namespace http
