// http: the HTTP transport of the system, over libcurl.
//
// A Request comes back as a Response with the whole body read, its text sized
// up front to the announced Content-Length (at most 256 MiB of it), so that a
// long body is not copied as it grows. Each thread sends on a libcurl handle
// of its own, kept for the thread's life, whose connections stay open for the
// next request to the same peer (unless the request asks to close), and whose
// settings (TLS trust, time-outs) stay set while the next request asks for the
// same; it also keeps the header lists of its last few requests for the next
// that lists the same headers. A request that may not be repeated (a POST)
// takes a new connection, since one that dies under it leaves unknown whether
// the request took effect. A request that meets a passing failure (refused or
// reset connection, 429, 502, 503, 504) is sent again after a back-off when
// that is safe (see RetryPolicy). TLS peers are always verified: against
// Options::ca_file when it names a bundle, else against the system trust
// store, or the bundle named by the CURL_CA_BUNDLE environment variable when
// it is set. Requests go through the proxies the environment names, as
// libcurl reads them (http_proxy; https_proxy or HTTPS_PROXY; all_proxy or
// ALL_PROXY; the hosts in no_proxy or NO_PROXY go direct). The environment
// is read once, at the process's first request.
// Three time-outs end a hung request: connect (no connection made), stall (no
// byte moved for a while) and overall (the whole exchange took too long, as
// with a peer dripping one byte a second). Send and ConnectionsOpened may be
// called from several threads at once; Options and Requests are plain values,
// each call reads its own.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace http {

struct Header {
  std::string name;
  std::string value;
};

// An ordered list of headers with case-insensitive names.
class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<Header> headers) : headers_(headers) {}
  explicit Headers(std::vector<Header> headers) : headers_(std::move(headers)) {}

  // Appends a header, keeping any others of the same name.
  void Add(std::string name, std::string value);
  // Replaces every header of that name by one with this value, at the place
  // of the first one (at the end when there was none).
  void Set(std::string_view name, std::string value);
  // Removes every header of that name.
  void Del(std::string_view name);

  // The first value of that name, or "" when there is none.
  std::string Get(std::string_view name) const;
  // Every value of that name, in order.
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;

  const std::vector<Header>& All() const { return headers_; }
  bool empty() const { return headers_.empty(); }

 private:
  std::vector<Header> headers_;
};

struct Request {
  std::string method;               // "GET", "POST", ...; sent as given
  std::string url;                  // absolute http:// or https:// URL
  Headers headers;                  // sent exactly as listed, in order
  std::optional<std::string> body;  // absent: no body
  bool close_connection = false;    // adds "Connection: close"
};

struct Response {
  int status = 0;
  Headers headers;   // of the final answer
  std::string body;  // read to its end
  std::string url;   // the URL of the request that produced it
  int tries = 1;     // how many times the request was sent
};

// When and how often Send repeats a request. A try is repeated when no
// connection was made (refused, or the connect time-out: nothing was sent),
// whatever the method, and, for GET, HEAD, PUT, PATCH and DELETE only (a POST
// may have taken effect), when the connection was reset or closed without an
// answer, or the answer is 429, 502, 503 or 504. The stall and overall
// time-outs are not repeated.
struct RetryPolicy {
  // Tries in all, the first included; 1 never repeats.
  int max_tries = 5;
  // The back-off before try n+1 is first_delay * 2^(n-1), at most max_delay,
  // of which a random part is waited: between half of it and all of it.
  std::chrono::milliseconds first_delay{500};
  std::chrono::milliseconds max_delay{8000};
  // A Retry-After of a 429 or 503 answer (seconds or an HTTP date) is waited
  // instead of the back-off, up to this long.
  std::chrono::seconds max_retry_after{60};
  // Waits between tries; empty: the calling thread sleeps. Tests pass their own.
  std::function<void(std::chrono::milliseconds)> sleep;
  // A number in [0, 1) for the random part; empty: drawn at random.
  std::function<double()> random;
};

struct Options {
  // Ends the request when no connection is made within this time.
  std::chrono::seconds connect_timeout{30};
  // Ends the request when not one byte moved in either direction for this time.
  std::chrono::seconds stall_timeout{60};
  // Ends the request when it is not done, answer read to its end, within
  // this time of its start, however steadily bytes move. A tool may take it
  // from its environment or configuration; it is the limit to raise for a
  // very large answer on a slow line.
  std::chrono::seconds overall_timeout{300};
  // The PEM bundle of the authorities that verify TLS peers, in place of the
  // system trust store (and of CURL_CA_BUNDLE); empty: those.
  std::string ca_file;
  // Error messages show the URL without its query (for URLs carrying secrets).
  bool hide_query_in_errors = false;
  RetryPolicy retry;
};

// A transport failure: no answer came back. The message names the method, the
// URL (its query left out when the options ask for it), the cause and, when
// the request was sent more than once, the number of tries.
class TransportError : public core::ErrorBase {
 public:
  TransportError(std::string method, std::string url, std::string cause, bool timed_out, int tries = 1)
      : method_(std::move(method)), url_(std::move(url)), cause_(std::move(cause)), timed_out_(timed_out),
        tries_(tries) {}
  std::string Message() const override;
  bool TimedOut() const { return timed_out_; }
  int Tries() const { return tries_; }

 protected:
  std::string method_;
  std::string url_;
  std::string cause_;
  bool timed_out_;
  int tries_;
};

// A transport failure after the request went out: the connection was closed
// or reset before the whole answer came. The request may have taken effect
// (a POST may have created what it asked for), so a caller looks the outcome
// up rather than sending it again. The message names the method and the URL:
// "METHOD URL failed: sent, but its answer was lost (CAUSE)".
class ErrAnswerLost : public TransportError {
 public:
  using TransportError::TransportError;
  std::string Message() const override;
};

// Sends the request and waits for the whole answer, trying again as
// options.retry says. Any status is an answer (after the last try, for one
// that is repeated); only a failure to get one (bad URL, connection, TLS,
// time-out) is an error, of kind TransportError (ErrAnswerLost when the
// request went out and the connection died before its answer), and then the
// Response is empty.
std::pair<Response, core::Error> Send(const Request& request, const Options& options = {});

// How many connections the process has opened so far, over all threads.
long ConnectionsOpened();

// Closes the connections the calling thread keeps open (a thread's are
// closed when it ends); its next request opens a new one. For a peer that
// waits for its clients to hang up, such as a server shutting down.
void CloseThreadConnections();

// The URL as messages show it: a password in its user part replaced by
// "xxxxx", and with hide_query its query and fragment left out.
std::string Redacted(std::string_view url, bool hide_query);

}  // namespace http
