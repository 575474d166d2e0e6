// http: the HTTP transport of the system, over libcurl.
//
// A Request goes out on a connection of its own (one easy handle per request)
// and comes back as a Response with the whole body read. TLS peers are always
// verified against the system trust store, or against the bundle named by the
// CURL_CA_BUNDLE environment variable when it is set; the variable is read
// once, at the process's first request. Three time-outs end a hung request:
// connect (no connection made), stall (no byte moved for a while) and overall
// (the whole exchange took too long, as with a peer dripping one byte a
// second). Send may be called from several threads at once.
#pragma once

#include <chrono>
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
  // Error messages show the URL without its query (for URLs carrying secrets).
  bool hide_query_in_errors = false;
};

// A transport failure: no answer came back. The message names the method, the
// URL (its query left out when the options ask for it) and the cause.
class TransportError : public core::ErrorBase {
 public:
  TransportError(std::string method, std::string url, std::string cause, bool timed_out)
      : method_(std::move(method)), url_(std::move(url)), cause_(std::move(cause)), timed_out_(timed_out) {}
  std::string Message() const override;
  bool TimedOut() const { return timed_out_; }

 private:
  std::string method_;
  std::string url_;
  std::string cause_;
  bool timed_out_;
};

// Sends the request and waits for the whole answer. Any status is an answer;
// only a failure to get one (bad URL, connection, TLS, time-out) is an error,
// of kind TransportError, and then the Response is empty.
std::pair<Response, core::Error> Send(const Request& request, const Options& options = {});

// The URL as messages show it: a password in its user part replaced by
// "xxxxx", and with hide_query its query and fragment left out.
std::string Redacted(std::string_view url, bool hide_query);

}  // namespace http
