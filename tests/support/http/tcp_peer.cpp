#include "support/http/tcp_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "core/text.h"

namespace test_support {

// The descriptor of one connection. Only its script's thread closes it (by a
// Reset or at the script's end); the destructor may shut it down meanwhile to
// wake the script from a read.
struct TcpPeer::Connection::Socket {
  explicit Socket(int fd) : fd(fd) {}
  void Close(bool reset) {
    std::lock_guard lock(mutex);
    if (fd < 0) return;
    if (reset) {
      // With a zero linger time, close sends RST instead of FIN.
      const linger abort{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    close(fd);
    fd = -1;
  }
  void Wake() {
    std::lock_guard lock(mutex);
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
  }
  int fd;
  std::mutex mutex;
};

std::string TcpPeer::Connection::ReadRequest() {
  std::string data;
  char buffer[4096];
  size_t head_end = std::string::npos;
  size_t wanted = 0;
  while (head_end == std::string::npos || data.size() < wanted) {
    const ssize_t n = recv(socket_->fd, buffer, sizeof buffer, 0);
    if (n <= 0) return "";
    data.append(buffer, static_cast<size_t>(n));
    if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
      wanted = head_end + 4;
      // Header names in any letter case; a missing length means no body.
      const std::string head = core::AsciiLowerCase(std::string_view(data).substr(0, head_end));
      if (const auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
        wanted += std::strtoul(head.c_str() + at + 17, nullptr, 10);
      }
    }
  }
  return data;
}

bool TcpPeer::Connection::Write(const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = send(socket_->fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void TcpPeer::Connection::Reset() { socket_->Close(true); }

struct TcpPeer::Impl {
  Script script;
  int listener = -1;
  int port = 0;
  std::atomic<bool> stopping = false;
  std::atomic<int> accepted = 0;
  bool one_at_a_time = false;
  std::thread acceptor;
  // Touched by the acceptor thread only, until the destructor joins it.
  std::vector<std::thread> scripts;
  std::vector<std::shared_ptr<Connection::Socket>> sockets;

  void Accept() {
    while (true) {
      const int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) return;  // the listener was shut down
      ++accepted;
      auto socket = std::make_shared<Connection::Socket>(fd);
      const auto play = [this, socket] {
        Connection connection(socket, stopping);
        script(connection);
        socket->Close(false);
      };
      if (one_at_a_time) {
        play();
        continue;
      }
      sockets.push_back(socket);
      scripts.emplace_back(play);
    }
  }
};

namespace {

int Backlog(TcpPeer::Accepting accepting) {
  switch (accepting) {
    case TcpPeer::Accepting::kNow: return 16;
    case TcpPeer::Accepting::kLater: return 0;  // the kernel keeps one
    case TcpPeer::Accepting::kOneAtATime: return 5;
  }
  return 16;
}

}  // namespace

TcpPeer::TcpPeer(Script script, Accepting accepting) : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  impl_->one_at_a_time = accepting == Accepting::kOneAtATime;
  impl_->listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (impl_->listener < 0 || bind(impl_->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(impl_->listener, Backlog(accepting)) != 0 || getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::fprintf(stderr, "tcp peer: cannot listen on 127.0.0.1\n");
    std::abort();
  }
  impl_->port = ntohs(addr.sin_port);
  if (accepting != Accepting::kLater) StartAccepting();
}

void TcpPeer::StartAccepting() {
  if (impl_->acceptor.joinable()) return;
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->Accept(); });
}

TcpPeer::~TcpPeer() {
  impl_->stopping = true;
  shutdown(impl_->listener, SHUT_RDWR);
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  close(impl_->listener);
  // No new script starts now; wake the running ones from their reads.
  for (const auto& socket : impl_->sockets) socket->Wake();
  for (auto& t : impl_->scripts) t.join();
}

std::string TcpPeer::Url() const { return "http://127.0.0.1:" + std::to_string(impl_->port) + "/"; }

int TcpPeer::Port() const { return impl_->port; }

int TcpPeer::Accepted() const { return impl_->accepted.load(); }

}  // namespace test_support
