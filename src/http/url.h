// http::Url: an absolute URL split into its parts, and back.
//
// Parsing follows libcurl's URL parser (RFC 3986 with the usual leniency); a
// URL without a scheme is refused rather than guessed. A Url is a plain value.
#pragma once

#include <string>
#include <string_view>
#include <utility>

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

// Splits an absolute URL. Fails with a plain error naming the text when it is
// not a URL libcurl would accept.
std::pair<Url, core::Error> ParseUrl(std::string_view text);

}  // namespace http
