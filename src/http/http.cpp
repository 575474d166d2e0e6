#include "http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <random>
#include <thread>

#include <fmt/core.h>

#include "core/text.h"

namespace http {
namespace {

// The first of the variables that is set, even to "".
std::optional<std::string> FirstSet(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (const char* value = std::getenv(name)) return value;
  }
  return std::nullopt;
}

// The proxies the environment names, as libcurl reads them: the scheme's own
// variable (http_proxy, of which the upper-case form is not read, since a
// CGI program's HTTP_PROXY is the client's Proxy header; https_proxy or
// HTTPS_PROXY), else all_proxy or ALL_PROXY, each set to "" meaning none;
// and the hosts that no_proxy or NO_PROXY exempts.
struct Proxies {
  std::string http;
  std::string https;
  std::string exempt;

  static Proxies FromEnvironment() {
    const std::string all = FirstSet({"all_proxy", "ALL_PROXY"}).value_or("");
    return {FirstSet({"http_proxy"}).value_or(all), FirstSet({"https_proxy", "HTTPS_PROXY"}).value_or(all),
            FirstSet({"no_proxy", "NO_PROXY"}).value_or("")};
  }
  // The proxy for the URL's scheme, "" for none.
  const std::string& For(std::string_view url) const {
    return core::EqualFoldAscii(url.substr(0, 8), "https://") ? https : http;
  }
};

// What the process's first request sets up for all: libcurl's global state,
// the CA bundle named by CURL_CA_BUNDLE ("" for the system store) and the
// proxies. The environment is read here only, so that Send never calls
// getenv while another thread might change the environment; the proxies are
// handed to libcurl, which would otherwise read them at every request.
struct Global {
  std::string ca_bundle;
  Proxies proxies;
};

const Global& InitCurlOnce() {
  static const Global global = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return Global{FirstSet({"CURL_CA_BUNDLE"}).value_or(""), Proxies::FromEnvironment()};
  }();
  return global;
}

std::atomic<long> connections_opened{0};

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The most of an announced Content-Length reserved before the bytes come:
// enough for any answer the tools read, and a peer that announces more than
// it sends cannot make a request take gigabytes. A longer body grows past it.
constexpr curl_off_t kMaxReserved = curl_off_t{256} << 20;

// Where a try's body goes: the answer's text, sized at its first bytes to
// the announced length, so that a long body is never copied as it grows.
struct BodyTarget {
  CURL* handle;
  std::string* body;
  bool sized = false;
};

size_t AppendBody(char* data, size_t size, size_t count, void* target) {
  auto* to = static_cast<BodyTarget*>(target);
  if (!to->sized) {
    to->sized = true;
    curl_off_t announced = -1;
    if (curl_easy_getinfo(to->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0) {
      to->body->reserve(static_cast<std::size_t>(std::min(announced, kMaxReserved)));
    }
  }
  to->body->append(data, size * count);
  return size * count;
}

// Collects the header lines of the final answer: a new status line (after an
// interim "100 Continue", say) starts the list afresh.
size_t AppendHeader(char* data, size_t size, size_t count, void* target) {
  auto* headers = static_cast<std::vector<Header>*>(target);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    headers->clear();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    headers->push_back(
        {std::string(core::Trim(line.substr(0, colon))), std::string(core::Trim(line.substr(colon + 1)))});
  }
  return size * count;
}

// The settings a handle keeps from one request to the next: the same for
// every request of a run, so set once rather than per request.
struct HandleSettings {
  std::string ca_file;
  std::chrono::seconds connect_timeout{};
  std::chrono::seconds stall_timeout{};
  std::chrono::seconds overall_timeout{};

  bool Match(std::string_view ca, const Options& options) const {
    return ca == ca_file && connect_timeout == options.connect_timeout && stall_timeout == options.stall_timeout &&
           overall_timeout == options.overall_timeout;
  }
};

// The calling thread's libcurl handle. Its connection cache keeps
// connections open between the thread's requests. The handle keeps the
// settings it was given; each request sets every other option it uses (see
// SetMethod), so that nothing of the last request carries over, and only a
// change of settings takes a curl_easy_reset (which keeps the connections).
struct OwnedHandle {
  CURL* handle = nullptr;
  std::optional<HandleSettings> settings;  // absent: the options are libcurl's defaults
  CURLU* url = nullptr;                    // the URL of the handle's last request, parsed
  std::string origin;                      // its scheme and authority as given; "" when `url` holds none
  std::string pathAndQuery;                // the last path and query set alone, a NUL between them
  const std::string* proxy = nullptr;      // the proxy set on the handle (one of Global's)
  ~OwnedHandle() { Close(); }
  void Close() {
    if (handle != nullptr) curl_easy_cleanup(handle);
    handle = nullptr;
    settings.reset();
    proxy = nullptr;
    if (url != nullptr) curl_url_cleanup(url);
    url = nullptr;
    origin.clear();
  }
};
thread_local OwnedHandle thread_handle;

void ApplySettings(CURL* h, const HandleSettings& s, const Proxies& proxies) {
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOPROXY, proxies.exempt.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, AppendHeader);
  // libcurl reuses a kept connection only for a request of the same TLS
  // settings, so these hold for every request whichever connection it takes.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!s.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, s.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count() * 1000));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(s.stall_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(s.overall_timeout.count() * 1000));
}

// The thread's handle, holding the settings of `options`.
CURL* ThreadHandle(const Options& options, const Global& global) {
  const std::string& ca_file = options.ca_file.empty() ? global.ca_bundle : options.ca_file;
  OwnedHandle& owned = thread_handle;
  if (owned.handle == nullptr) owned.handle = curl_easy_init();
  if (owned.handle == nullptr || (owned.settings && owned.settings->Match(ca_file, options))) return owned.handle;
  if (owned.settings) curl_easy_reset(owned.handle);
  owned.settings = HandleSettings{ca_file, options.connect_timeout, options.stall_timeout, options.overall_timeout};
  owned.proxy = nullptr;
  ApplySettings(owned.handle, *owned.settings, global.proxies);
  return owned.handle;
}

// Sets the proxy of the URL's scheme unless the handle holds it already
// (libcurl copies the text at every set). An empty one, for none, keeps
// libcurl from reading the environment's.
void SetProxy(CURL* h, const std::string& url, const Proxies& proxies) {
  const std::string& proxy = proxies.For(url);
  OwnedHandle& owned = thread_handle;
  if (owned.proxy == &proxy) return;
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  owned.proxy = &proxy;
}

// The scheme and authority of an absolute URL as written ("http://h:1"), or
// "" for a URL without "://". Compared as text, user part included (not as
// SameOrigin compares), so that a parsed URL is kept only for its own text.
std::string_view originOf(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  return url.substr(0, std::min(url.find_first_of("/?#", scheme_end + 3), url.size()));
}

// Sets the path and query of a parsed URL to those of `rest`, what follows
// its origin, when libcurl's parse would take them as they are: a path from
// "/", of characters that need no escape, without dot segments (which the
// parse removes) or a fragment. False for any other, which then takes the
// whole parse.
bool setPathAndQuery(OwnedHandle& owned, std::string_view rest) {
  const auto plain = [](char c) {
    return core::IsAsciiUpper(c) || core::IsAsciiLower(c) || (c >= '0' && c <= '9') ||
           std::string_view("-._~!$&'()*+,;=:@/?").find(c) != std::string_view::npos;
  };
  if (!rest.starts_with('/') || rest.find("/.") != std::string_view::npos || !std::ranges::all_of(rest, plain)) {
    return false;
  }
  const auto mark = rest.find('?');
  std::string& text = owned.pathAndQuery;
  text.assign(rest);
  if (mark != std::string_view::npos) text[mark] = '\0';
  return curl_url_set(owned.url, CURLUPART_PATH, text.c_str(), 0) == CURLUE_OK &&
         curl_url_set(owned.url, CURLUPART_QUERY, mark == std::string_view::npos ? nullptr : text.c_str() + mark + 1,
                      0) == CURLUE_OK;
}

// Gives the thread's handle the request's URL parsed, with the flags of
// libcurl's own parse: handed the text, libcurl parses it and then writes it
// out again at every request (some 14,000 instructions, a tenth of a
// request's). A URL of the origin of the last one only has its path and query
// set: the parse of the whole would give the same, for some 3,000
// instructions more. A URL that parse rejects goes as text, so that the
// failure stays libcurl's own.
void SetURL(CURL* h, const std::string& url) {
  OwnedHandle& owned = thread_handle;
  const std::string_view origin = originOf(url);
  if (!owned.origin.empty() && origin == owned.origin &&
      setPathAndQuery(owned, std::string_view(url).substr(origin.size()))) {
    curl_easy_setopt(h, CURLOPT_CURLU, owned.url);
    return;
  }
  owned.origin.clear();
  CURLU*& parsed = owned.url;
  if (parsed == nullptr) parsed = curl_url();
  // Cleared first: set on a handle that holds a URL, a relative one would
  // be taken relative to the last request's.
  if (parsed != nullptr && curl_url_set(parsed, CURLUPART_URL, nullptr, 0) == CURLUE_OK &&
      curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    owned.origin = origin;
    curl_easy_setopt(h, CURLOPT_CURLU, parsed);
    return;
  }
  curl_easy_setopt(h, CURLOPT_CURLU, nullptr);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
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

// The header lines of the thread's last requests, kept for the next that
// list the same headers (most do: one token, one content type), so that each
// request does not build its list anew, an allocation or two per line.
// libcurl only reads a list, and only during the transfer it is set for.
struct KeptLines {
  std::vector<Header> headers;
  bool close_connection = false;
  bool sends_body = false;
  std::unique_ptr<curl_slist, SlistDeleter> lines;
};
thread_local std::array<KeptLines, 4> kept_lines;
thread_local std::size_t next_kept = 0;

bool SameHeaders(const std::vector<Header>& a, const std::vector<Header>& b) {
  return std::ranges::equal(a, b, [](const Header& x, const Header& y) { return x.name == y.name && x.value == y.value; });
}

const curl_slist* LinesFor(const Request& request, bool sends_body) {
  for (const KeptLines& kept : kept_lines) {
    if (kept.lines && kept.close_connection == request.close_connection && kept.sends_body == sends_body &&
        SameHeaders(kept.headers, request.headers.All())) {
      return kept.lines.get();
    }
  }
  KeptLines& slot = kept_lines[next_kept++ % kept_lines.size()];
  slot = {request.headers.All(), request.close_connection, sends_body, HeaderLines(request, sends_body)};
  return slot.lines.get();
}

bool CarriesBodyByDefault(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

// How a try failed, as far as the retry rule and the caller care.
enum class Failure {
  kNone,        // an answer came
  kNotSent,     // no connection was made (refused, or the connect time-out): nothing went out
  kAnswerLost,  // the connection was closed or reset before an answer came: it may have taken effect
  kOther,       // a bad URL, TLS, a stall or overall time-out...
};

// What one try came to: an answer, or the failure and its cause.
struct Attempt {
  Response response;
  Failure failure = Failure::kNone;
  std::string cause;  // when it failed
  bool timed_out = false;
};

bool Repeatable(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

bool WorthRetrying(const Attempt& a, std::string_view method) {
  if (a.failure == Failure::kNotSent) return true;
  if (!Repeatable(method)) return false;
  if (a.failure == Failure::kAnswerLost) return true;
  const int status = a.response.status;
  return a.failure == Failure::kNone && (status == 429 || status == 502 || status == 503 || status == 504);
}

// The wait a 429 or 503 asks for in Retry-After (seconds or an HTTP date),
// if it names one.
std::optional<std::chrono::seconds> RetryAfter(const Response& response) {
  if (response.status != 429 && response.status != 503) return std::nullopt;
  const std::string value = response.headers.Get("Retry-After");
  if (value.empty()) return std::nullopt;
  if (std::ranges::all_of(value, [](unsigned char c) { return std::isdigit(c); })) {
    return std::chrono::seconds(value.size() > 9 ? 999999999 : std::stol(value));
  }
  const std::time_t at = curl_getdate(value.c_str(), nullptr);
  if (at < 0) return std::nullopt;
  return std::chrono::seconds(std::max<std::time_t>(0, at - std::time(nullptr)));
}

double RandomFraction() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

// The wait before try `next` (2 for the first repeat).
std::chrono::milliseconds WaitBefore(int next, const Attempt& last, const RetryPolicy& policy) {
  if (const auto asked = RetryAfter(last.response)) {
    return std::min<std::chrono::milliseconds>(*asked, policy.max_retry_after);
  }
  std::chrono::milliseconds backoff = policy.max_delay;
  if (next - 2 < 20) backoff = std::min(policy.max_delay, policy.first_delay * (1L << (next - 2)));
  const double fraction = policy.random ? policy.random() : RandomFraction();
  return backoff / 2 + std::chrono::milliseconds(static_cast<long>(static_cast<double>(backoff.count()) / 2 * fraction));
}

}  // namespace

void Headers::Add(std::string name, std::string value) { headers_.push_back({std::move(name), std::move(value)}); }

void Headers::Set(std::string_view name, std::string value) {
  auto first = std::ranges::find_if(headers_, [&](const Header& h) { return core::EqualFoldAscii(h.name, name); });
  if (first == headers_.end()) {
    headers_.push_back({std::string(name), std::move(value)});
    return;
  }
  first->value = std::move(value);
  const auto index = first - headers_.begin();
  std::erase_if(headers_, [&, i = std::ptrdiff_t{0}](const Header& h) mutable {
    return i++ > index && core::EqualFoldAscii(h.name, name);
  });
}

void Headers::Del(std::string_view name) {
  std::erase_if(headers_, [&](const Header& h) { return core::EqualFoldAscii(h.name, name); });
}

std::string Headers::Get(std::string_view name) const {
  for (const auto& h : headers_) {
    if (core::EqualFoldAscii(h.name, name)) return h.value;
  }
  return {};
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& h : headers_) {
    if (core::EqualFoldAscii(h.name, name)) values.push_back(h.value);
  }
  return values;
}

bool Headers::Has(std::string_view name) const {
  return std::ranges::any_of(headers_, [&](const Header& h) { return core::EqualFoldAscii(h.name, name); });
}

std::string TransportError::Message() const {
  if (tries_ > 1) return fmt::format("{} {} failed after {} tries: {}", method_, url_, tries_, cause_);
  return fmt::format("{} {} failed: {}", method_, url_, cause_);
}

std::string ErrAnswerLost::Message() const {
  const std::string tried = tries_ > 1 ? fmt::format(" after {} tries", tries_) : "";
  return fmt::format("{} {} failed{}: sent, but its answer was lost ({})", method_, url_, tried, cause_);
}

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

namespace {

// Sets the method, the body (which must outlive the transfer) and which
// connection the request may take. Every option a request may set is set
// here, to its default when the request does not use it, since the handle
// keeps the last request's: the body cleared first (setting it makes a POST),
// then HTTPGET, which makes a plain GET of whatever came before.
void SetMethod(CURL* h, const Request& request, bool sends_body) {
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{-1});
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  const bool plain_get = request.method == "GET" && !sends_body;
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method == "HEAD" || plain_get ? nullptr : request.method.c_str());
  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (!plain_get && sends_body) {
    const std::string_view body = request.body ? std::string_view(*request.body) : std::string_view("");
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  }

  // On a kept-alive connection that dies without an answer, libcurl sends the
  // request again on a new one by itself, a POST included. A request that may
  // not be repeated takes a connection of its own, where it never does so,
  // and closes it after the answer rather than pile up idle ones.
  const bool own_connection = !Repeatable(request.method);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, own_connection ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, own_connection || request.close_connection ? 1L : 0L);
}

// Which of the three limits ended a timed-out try: libcurl reports them
// alike, so it shows in the times (give or take libcurl's rounding of its own
// clock to milliseconds).
Attempt TimedOut(CURL* h, const Options& options, std::chrono::steady_clock::duration took) {
  Attempt attempt;
  attempt.timed_out = true;
  attempt.failure = Failure::kOther;
  double connect_time = 0;
  curl_easy_getinfo(h, CURLINFO_CONNECT_TIME, &connect_time);
  if (took + std::chrono::milliseconds(100) >= options.overall_timeout) {
    attempt.cause = fmt::format("not done within {} s (overall time-out)", options.overall_timeout.count());
  } else if (connect_time <= 0) {
    attempt.failure = Failure::kNotSent;
    attempt.cause = fmt::format("no connection within {} s (connect time-out)", options.connect_timeout.count());
  } else {
    attempt.cause = fmt::format("no byte moved for {} s (stall time-out)", options.stall_timeout.count());
  }
  return attempt;
}

Attempt Failed(CURLcode rc, const char* error_text) {
  Attempt attempt;
  attempt.cause = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
  switch (rc) {
    case CURLE_COULDNT_CONNECT: attempt.failure = Failure::kNotSent; break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING: attempt.failure = Failure::kAnswerLost; break;
    default: attempt.failure = Failure::kOther;
  }
  return attempt;
}

Attempt SendOnce(const Request& request, const Options& options, const Global& global) {
  CURL* h = ThreadHandle(options, global);
  if (h == nullptr) return Failed(CURLE_FAILED_INIT, "cannot create a libcurl handle");

  Attempt attempt;
  Response& response = attempt.response;
  char error_text[CURL_ERROR_SIZE] = {};
  // A POST, PUT or PATCH without a body still says "Content-Length: 0".
  const bool sends_body = request.body || CarriesBodyByDefault(request.method);
  const curl_slist* header_lines = LinesFor(request, sends_body);

  SetURL(h, request.url);
  SetProxy(h, request.url, global.proxies);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_lines);
  BodyTarget body{h, &response.body};
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  // Few answers carry more header lines than this: the list rarely grows.
  std::vector<Header> headers;
  headers.reserve(8);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &headers);
  SetMethod(h, request, sends_body);

  const auto start = std::chrono::steady_clock::now();
  const CURLcode rc = curl_easy_perform(h);
  long connects = 0;
  curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects);
  connections_opened += connects;
  // The handle outlives this call: no option may point into it afterwards.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  if (rc == CURLE_OPERATION_TIMEDOUT) return TimedOut(h, options, std::chrono::steady_clock::now() - start);
  if (rc != CURLE_OK) return Failed(rc, error_text);

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  response.headers = Headers(std::move(headers));
  response.url = request.url;
  return attempt;
}

core::Error TransportFailure(const Request& request, const Options& options, Attempt& attempt, int tries) {
  std::string url = Redacted(request.url, options.hide_query_in_errors);
  if (attempt.failure == Failure::kAnswerLost) {
    return core::Error::Make<ErrAnswerLost>(request.method, std::move(url), std::move(attempt.cause), false, tries);
  }
  return core::Error::Make<TransportError>(request.method, std::move(url), std::move(attempt.cause),
                                           attempt.timed_out, tries);
}

}  // namespace

std::pair<Response, core::Error> Send(const Request& request, const Options& options) {
  const Global& global = InitCurlOnce();
  const RetryPolicy& policy = options.retry;
  const int max_tries = std::max(1, policy.max_tries);
  for (int tries = 1;; ++tries) {
    Attempt attempt = SendOnce(request, options, global);
    if (tries < max_tries && WorthRetrying(attempt, request.method)) {
      const auto wait = WaitBefore(tries + 1, attempt, policy);
      if (policy.sleep) {
        policy.sleep(wait);
      } else {
        std::this_thread::sleep_for(wait);
      }
      continue;
    }
    if (attempt.failure != Failure::kNone) return {Response{}, TransportFailure(request, options, attempt, tries)};
    attempt.response.tries = tries;
    return {std::move(attempt.response), core::Error()};
  }
}

long ConnectionsOpened() { return connections_opened.load(); }

void CloseThreadConnections() { thread_handle.Close(); }

}  // namespace http
