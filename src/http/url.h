// http::Url: an absolute URL split into its parts, and back.
//
// Parsing follows libcurl's URL parser (RFC 3986 with the usual leniency); a
// URL without a scheme is refused rather than guessed. A Url is a plain value.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace http {

struct Url {
  std::string scheme;    // "https"
  std::string userinfo;  // "user:password" or ""
  std::string host;      // "keystone.example.org", "[::1]"
  std::string port;      // "5000" or ""
  std::string path;      // "/identity/v3/" (at least "/")
  std::string query;     // without "?"
  std::string fragment;  // without "#"

  // The URL text: scheme://[userinfo@]host[:port]path[?query][#fragment].
  std::string String() const;
};

// Query parameters by name; the values of one name keep their order.
using QueryValues = std::map<std::string, std::vector<std::string>>;

// Form-encodes one name or value: space as "+", every byte other than
// letters, digits and "-_.~" as %XX.
std::string QueryEscape(std::string_view text);

// name=value pairs sorted by name, joined by "&", form-encoded.
std::string EncodeQuery(const QueryValues& values);

// The parameters of a form-encoded query ("+" and %XX decoded); a pair with a
// broken %XX escape is dropped.
QueryValues ParseQuery(std::string_view query);

// One URL path segment: every byte other than letters, digits and "-_.~" as
// %XX, and "." and ".." fully escaped, so that the text can neither add a
// segment nor climb out of the one it stands in. Identifiers made of those
// characters only (such as Keystone's hexadecimal ones) come back unchanged.
std::string PathEscape(std::string_view segment);

// Splits an absolute URL. Fails with a plain error naming the text when it is
// not a URL libcurl would accept.
std::pair<Url, core::Error> ParseUrl(std::string_view text);

// Whether both URLs name the same scheme, host and port (letter case aside,
// a missing port taken as the scheme's default: https://h and
// HTTPS://H:443/x are one). A URL that does not parse matches nothing.
bool SameOrigin(std::string_view a, std::string_view b);

}  // namespace http
