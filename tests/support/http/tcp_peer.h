// test_support::TcpPeer: a TCP peer on 127.0.0.1 that plays a script on each
// connection it accepts, for wire behaviour no well-behaved server shows: an
// answer dripping one byte at a time, a connection reset, silence.
//
// Each connection's script runs on a thread of its own. A peer made to accept
// later listens with a queue of one connection and accepts nothing until
// StartAccepting(): a connection attempt beyond the queued one finds the
// queue full and waits, as on an overloaded server. A peer made to accept one
// at a time is a single-process server: it runs each connection's script on
// its one thread before it accepts the next, with a listen queue of 5
// connections. The destructor stops
// accepting, tells the scripts to stop (Connection::Stopping) and waits for
// them. Accepted() may be called from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace test_support {

class TcpPeer {
 public:
  // One accepted connection, as its script sees it.
  class Connection {
   public:
    struct Socket;
    Connection(std::shared_ptr<Socket> socket, const std::atomic<bool>& stopping)
        : socket_(std::move(socket)), stopping_(stopping) {}
    // Reads one request: its head up to the blank line, then as many body
    // bytes as Content-Length says. "" when the other side closed first.
    std::string ReadRequest();
    // Writes all of `bytes`; false when the other side is gone.
    bool Write(const std::string& bytes);
    // Closes the connection with a reset (RST) instead of an orderly close.
    void Reset();
    // True once the peer is being destroyed: long scripts end then.
    bool Stopping() const { return stopping_.load(); }

   private:
    std::shared_ptr<Socket> socket_;
    const std::atomic<bool>& stopping_;
  };
  using Script = std::function<void(Connection&)>;

  enum class Accepting { kNow, kLater, kOneAtATime };
  explicit TcpPeer(Script script, Accepting accepting = Accepting::kNow);
  ~TcpPeer();
  TcpPeer(const TcpPeer&) = delete;
  TcpPeer& operator=(const TcpPeer&) = delete;

  // Starts accepting (once) for a peer made with Accepting::kLater.
  void StartAccepting();

  // "http://127.0.0.1:PORT/".
  std::string Url() const;
  int Port() const;
  // Connections accepted so far.
  int Accepted() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace test_support
