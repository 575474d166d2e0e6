// e2e::LocalDirectory: a stand-in for the organisation's unit directory web
// service, serving one unit list over HTTPS on 127.0.0.1, at a port the
// kernel hands out or at a fixed one (the demo's and the benchmark's).
//
// GET /api/1/units.json whose query holds exactly one "api_key" equal to the
// configured key answers 200 (or the status SetStatus gives) with the list; any other key, or none, answers
// 403 with an HTML page; other paths 404. On a fixed port a lock file per
// user and port serialises every LocalDirectory there: the constructor waits
// for it. The server answers on
// its own threads; every method may be called from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

class LocalDirectory {
 public:
  struct Options {
    int port = 0;  // 0: any free port
    std::string cert_file;  // PEM certificate for 127.0.0.1
    std::string key_file;   // its PEM private key
    std::string api_key;
    std::string units = "[]";  // the body answered to the right key
    bool log = false;          // one line per request on stdout, query left out
    std::chrono::seconds lock_wait{600};
  };

  // Takes a fixed port's lock (waiting up to lock_wait), then listens. Throws
  // std::runtime_error naming the cause when it cannot.
  explicit LocalDirectory(Options options);
  ~LocalDirectory();
  LocalDirectory(const LocalDirectory&) = delete;
  LocalDirectory& operator=(const LocalDirectory&) = delete;

  int Port() const;
  // "127.0.0.1:PORT": the name of its section in the tool's configuration.
  std::string Section() const;

  void SetUnits(std::string body);
  // The status answered with the units to the right key (200 at first).
  void SetStatus(int status);
  // The target (path and query) of every request received, in order.
  std::vector<std::string> Targets() const;

  // Blocks until Stop is called (from another thread or a signal handler's
  // thread); returns at once when already stopped.
  void Wait();
  void Stop();

  // The path of the lock file that serialises the servers on `port`.
  static std::string LockPath(int port);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace e2e
