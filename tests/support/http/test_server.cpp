#include "support/http/test_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/text.h"
#include "http/http.h"

namespace test_support {

std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (core::EqualFoldAscii(key, name)) return value;
  }
  return {};
}

bool RecordedRequest::HasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return core::EqualFoldAscii(h.first, name); });
}

struct HttpServer::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  std::string scheme;
  int port = 0;
  mutable std::mutex mutex;
  Handler handler;
  std::vector<RecordedRequest> requests;

  void Serve(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest recorded;
    recorded.method = req.method;
    recorded.target = req.target;
    recorded.path = req.target.substr(0, req.target.find('?'));
    recorded.body = req.body;
    recorded.client_port = req.remote_port;
    for (const auto& [key, value] : req.headers) {
      // cpp-httplib adds these for its own bookkeeping; they did not come over the wire.
      if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" || key == "LOCAL_PORT") continue;
      recorded.headers.emplace_back(key, value);
    }
    Handler current;
    {
      std::lock_guard lock(mutex);
      requests.push_back(recorded);
      current = handler;
    }
    const Reply reply = current ? current(recorded) : Reply{};
    res.status = reply.status;
    for (const auto& [key, value] : reply.headers) res.headers.emplace(key, value);
    if (reply.content_type.empty()) {
      res.body = reply.body;
    } else {
      res.set_content(reply.body, reply.content_type.c_str());
    }
  }
};

namespace {
constexpr size_t kServerThreads = 48;
}  // namespace

HttpServer::HttpServer(Handler handler, std::optional<Tls> tls) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  if (tls) {
    impl_->server = std::make_unique<httplib::SSLServer>(tls->cert_file.c_str(), tls->key_file.c_str());
    impl_->scheme = "https";
  } else {
    impl_->server = std::make_unique<httplib::Server>();
    impl_->scheme = "http";
  }
  auto& server = *impl_->server;
  if (!server.is_valid()) {
    std::fprintf(stderr, "test server: cannot set up (TLS files?)\n");
    std::abort();
  }
  // Clients keep their connections open: each holds a server thread while it
  // does, and is not cut off after a few requests, so that parallel clients
  // and connection counts behave as against a production service.
  server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  server.set_keep_alive_max_count(100000);
  // Without it a kept-alive answer written in two pieces waits for the
  // client's delayed acknowledgement (some 40 ms) each time.
  server.set_tcp_nodelay(true);
  auto serve = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) { impl->Serve(req, res); };
  server.Get(".*", serve);
  server.Post(".*", serve);
  server.Put(".*", serve);
  server.Patch(".*", serve);
  server.Delete(".*", serve);
  server.Options(".*", serve);
  // The library listens with a queue of 5 connections: a burst of new ones
  // (each POST takes one) would wait out TCP's back-off of a second. A second
  // listen() on the socket gives it the queue of a production server.
  int listener = -1;
  server.set_socket_options([&listener](int sock) {
    httplib::default_socket_options(sock);
    listener = sock;
  });
  impl_->port = server.bind_to_any_port("127.0.0.1");
  server.set_socket_options(httplib::default_socket_options);  // `listener` is gone after this
  if (impl_->port > 0 && listen(listener, 128) != 0) impl_->port = -1;
  if (impl_->port <= 0) {
    std::fprintf(stderr, "test server: cannot bind 127.0.0.1\n");
    std::abort();
  }
  impl_->thread = std::thread([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();
}

HttpServer::~HttpServer() {
  // The server's threads wait for kept-alive clients to hang up (up to its
  // keep-alive time-out); this thread's are the ones still open.
  http::CloseThreadConnections();
  impl_->server->stop();
  impl_->thread.join();
}

std::string HttpServer::Url() const {
  return impl_->scheme + "://127.0.0.1:" + std::to_string(impl_->port) + "/";
}

int HttpServer::Port() const { return impl_->port; }

void HttpServer::SetHandler(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

std::vector<RecordedRequest> HttpServer::Requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

void HttpServer::ClearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

}  // namespace test_support
