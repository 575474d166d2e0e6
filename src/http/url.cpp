#include "http/url.h"

#include <curl/curl.h>

#include <memory>

#include <fmt/core.h>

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

}  // namespace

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

}  // namespace http
