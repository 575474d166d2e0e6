#include "http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <fmt/core.h>

namespace http {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

// What the process's first request sets up for all: libcurl's global state
// and the CA bundle named by CURL_CA_BUNDLE ("" for the system store). The
// environment is read here only, so that Send never calls getenv while
// another thread might change the environment.
struct Global {
  std::string ca_bundle;
};

const Global& InitCurlOnce() {
  static const Global global = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const char* bundle = std::getenv("CURL_CA_BUNDLE");
    return Global{bundle != nullptr ? bundle : ""};
  }();
  return global;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

size_t AppendBody(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Collects the header lines of the final answer: a new status line (after an
// interim "100 Continue", say) starts the list afresh.
size_t AppendHeader(char* data, size_t size, size_t count, void* target) {
  auto* headers = static_cast<Headers*>(target);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    *headers = Headers();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    headers->Add(std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1))));
  }
  return size * count;
}

// The header lines for libcurl. libcurl adds "Accept: */*" and, for a body,
// a form content type and "Expect: 100-continue" of its own; a line "Name:"
// suppresses each, so the wire carries only what the caller listed.
std::unique_ptr<curl_slist, SlistDeleter> HeaderLines(const Request& request, bool sends_body) {
  curl_slist* list = nullptr;
  auto add = [&list](const std::string& line) {
    if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
  };
  for (const auto& h : request.headers.All()) {
    // "Name;" is libcurl's way to send a header with an empty value.
    add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  if (request.close_connection && !request.headers.Has("Connection")) add("Connection: close");
  if (!request.headers.Has("Accept")) add("Accept:");
  if (!request.headers.Has("Expect")) add("Expect:");
  if (sends_body && !request.headers.Has("Content-Type")) add("Content-Type:");
  return std::unique_ptr<curl_slist, SlistDeleter>(list);
}

bool CarriesBodyByDefault(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

}  // namespace

void Headers::Add(std::string name, std::string value) { headers_.push_back({std::move(name), std::move(value)}); }

void Headers::Set(std::string_view name, std::string value) {
  auto first = std::ranges::find_if(headers_, [&](const Header& h) { return SameName(h.name, name); });
  if (first == headers_.end()) {
    headers_.push_back({std::string(name), std::move(value)});
    return;
  }
  first->value = std::move(value);
  const auto index = first - headers_.begin();
  std::erase_if(headers_, [&, i = std::ptrdiff_t{0}](const Header& h) mutable {
    return i++ > index && SameName(h.name, name);
  });
}

void Headers::Del(std::string_view name) {
  std::erase_if(headers_, [&](const Header& h) { return SameName(h.name, name); });
}

std::string Headers::Get(std::string_view name) const {
  for (const auto& h : headers_) {
    if (SameName(h.name, name)) return h.value;
  }
  return {};
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& h : headers_) {
    if (SameName(h.name, name)) values.push_back(h.value);
  }
  return values;
}

bool Headers::Has(std::string_view name) const {
  return std::ranges::any_of(headers_, [&](const Header& h) { return SameName(h.name, name); });
}

std::string TransportError::Message() const { return fmt::format("{} {} failed: {}", method_, url_, cause_); }

std::string Redacted(std::string_view url, bool hide_query) {
  std::string text(url);
  if (hide_query) text = text.substr(0, text.find_first_of("?#"));
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string::npos) return text;
  const auto authority = scheme_end + 3;
  const auto authority_end = std::min(text.find_first_of("/?#", authority), text.size());
  const auto at = text.rfind('@', authority_end - 1);
  if (at == std::string::npos || at < authority) return text;
  const auto colon = text.find(':', authority);
  if (colon == std::string::npos || colon > at) return text;
  return text.replace(colon + 1, at - colon - 1, "xxxxx");
}

std::pair<Response, core::Error> Send(const Request& request, const Options& options) {
  const Global& global = InitCurlOnce();
  const auto fail = [&](std::string cause, bool timed_out) {
    return std::pair{Response{}, core::Error::Make<TransportError>(
                                     request.method, Redacted(request.url, options.hide_query_in_errors),
                                     std::move(cause), timed_out)};
  };
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail("cannot create a libcurl handle", false);
  CURL* h = easy.get();

  Response response;
  char error_text[CURL_ERROR_SIZE] = {};
  // A POST, PUT or PATCH without a body still says "Content-Length: 0".
  const bool sends_body = request.body || CarriesBodyByDefault(request.method);
  const auto header_lines = HeaderLines(request, sends_body);

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_lines.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, AppendHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.headers);
  if (request.close_connection) curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);

  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!global.ca_bundle.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, global.ca_bundle.c_str());

  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count() * 1000));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.overall_timeout.count() * 1000));

  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method == "GET" && !sends_body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (sends_body) {
      const std::string_view body = request.body ? std::string_view(*request.body) : std::string_view("");
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    }
  }

  const auto start = std::chrono::steady_clock::now();
  const CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    // libcurl reports the three limits alike; which one struck shows in the
    // times (give or take libcurl's rounding of its own clock to milliseconds).
    if (std::chrono::steady_clock::now() - start + std::chrono::milliseconds(100) >= options.overall_timeout) {
      return fail(fmt::format("not done within {} s (overall time-out)", options.overall_timeout.count()), true);
    }
    double connect_time = 0;
    curl_easy_getinfo(h, CURLINFO_CONNECT_TIME, &connect_time);
    if (connect_time <= 0) {
      return fail(fmt::format("no connection within {} s (connect time-out)", options.connect_timeout.count()), true);
    }
    return fail(fmt::format("no byte moved for {} s (stall time-out)", options.stall_timeout.count()), true);
  }
  if (rc != CURLE_OK) return fail(error_text[0] != '\0' ? error_text : curl_easy_strerror(rc), false);

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  response.url = request.url;
  return {std::move(response), core::Error()};
}

}  // namespace http
