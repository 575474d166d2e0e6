// test_support::HttpServer: an HTTP server on 127.0.0.1 inside the test process.
//
// It answers every request with the reply of one handler and records what it
// received, so tests can check the wire in both directions. Handlers run on
// the server's own threads, several at once (up to 48 connections, kept alive
// as long as the clients like); Requests() and SetHandler() may be
// called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as they came over the wire
  std::string path;    // target without the query
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // sorted by name, any letter case
  int client_port = 0;  // the peer's port: one per connection while it stays open

  // The value of the first header of that name (any letter case), or "".
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

struct Reply {
  int status = 200;
  std::string body = "{}";
  std::string content_type = "application/json";  // "" sends no Content-Type
  std::vector<std::pair<std::string, std::string>> headers = {};
};

class HttpServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  // With TLS files (PEM certificate and key) the server speaks HTTPS.
  struct Tls {
    std::string cert_file;
    std::string key_file;
  };

  // Starts listening on a free port; fails the process when it cannot.
  explicit HttpServer(Handler handler = nullptr, std::optional<Tls> tls = std::nullopt);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // "http://127.0.0.1:PORT/" (or https://), always ending in "/".
  std::string Url() const;
  int Port() const;

  void SetHandler(Handler handler);
  // Every request received so far, in arrival order.
  std::vector<RecordedRequest> Requests() const;
  void ClearRequests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace test_support
