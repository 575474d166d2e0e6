/*
 * Runs an HTTPS server on a background thread that answers one JSON path and records the requests
 * reaching its handler. The constructor takes the port lock if the port is fixed, binds, starts
 * the thread and returns once the server is running. Handlers and the public setters share the
 * body, status and recorded targets under one mutex, so a test can change the answer between
 * requests. The destructor stops the server and joins the thread before the state goes away.
 */
#include "local_directory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <httplib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace e2e {
namespace {

constexpr const char* kUnitsPath = "/api/1/units.json";

std::string HtmlPage(int status, const char* title) {
  return "<!DOCTYPE html>\n<html><head><title>" + std::to_string(status) + " " + title +
         "</title></head><body><h1>" + title + "</h1></body></html>\n";
}

}  // namespace

// Outside the anonymous namespace: LocalDirectory::Impl holds one.
namespace local_directory {

// An exclusive flock on a file, held for the object's life.
class FileLock {
 public:
  FileLock(const std::string& path, std::chrono::seconds wait) {
    // O_CLOEXEC keeps the descriptor out of programs started by this process; an inherited copy
    // would hold the lock after this object is gone.
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw std::runtime_error("open " + path + ": " + std::strerror(errno));
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Polls without blocking so that the wait can be bounded. The deadline is checked after a
    // failed attempt, so even a wait of zero tries once.
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) Throw("flock " + path);
      if (std::chrono::steady_clock::now() > deadline) {
        // The last failure may have been EINTR and the clock call may touch errno, so it is set
        // again for the message Throw builds.
        errno = EWOULDBLOCK;
        Throw("another local unit directory has held " + path + " for too long");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // Closing the only descriptor releases the flock; the file itself stays for the next holder.
  ~FileLock() { close(fd_); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  // Called from the constructor, where a throw skips the destructor, so the descriptor is closed
  // here. The errno text is taken first because close may change it.
  [[noreturn]] void Throw(const std::string& what) {
    const std::string cause = std::strerror(errno);
    close(fd_);
    throw std::runtime_error(what + ": " + cause);
  }
  int fd_;
};

}  // namespace local_directory

struct LocalDirectory::Impl {
  Options options;
  // Declared before server, so it is destroyed after it: the next holder gets the lock only once
  // this server is gone.
  std::optional<local_directory::FileLock> lock;  // on a fixed port only
  httplib::SSLServer server;
  std::thread thread;
  // Guards units, status and targets. The options need no guard, since the port is settled before
  // the thread starts and nothing changes them afterwards.
  mutable std::mutex mutex;
  std::string units;
  int status = 200;
  std::vector<std::string> targets;

  explicit Impl(Options o)
      : options(std::move(o)), server(options.cert_file.c_str(), options.key_file.c_str()), units(options.units) {
    // Waits for the lock before the caller binds, so two servers never compete for the same fixed
    // port.
    if (options.port != 0) lock.emplace(LockPath(options.port), options.lock_wait);
  }

  void Serve(const httplib::Request& req, httplib::Response& res) {
    std::string body;
    int units_status = 200;
    {
      // Copies body and status together and lets go before answering. The target is recorded ahead
      // of any check, so requests answered with 403 or 404 are listed too.
      std::lock_guard guard(mutex);
      targets.push_back(req.target);
      body = units;
      units_status = status;
    }
    const auto keys = req.params.equal_range("api_key");
    // The count is tested first because keys.first must not be dereferenced when there is no
    // api_key; a repeated key is refused even if both values match.
    const bool key_ok = req.params.count("api_key") == 1 && keys.first->second == options.api_key;
    if (req.path != kUnitsPath) {
      res.status = 404;
      res.set_content(HtmlPage(404, "Not Found"), "text/html; charset=utf-8");
    } else if (!key_ok) {
      res.status = 403;
      res.set_content(HtmlPage(403, "Forbidden"), "text/html; charset=utf-8");
    } else {
      res.status = units_status;
      res.set_content(body, "application/json; charset=utf-8");
    }
    if (options.log) {
      // Prints the path and not the target, since the query carries the key.
      std::printf("local unit directory: %s %s -> %d\n", req.method.c_str(), req.path.c_str(), res.status);
      std::fflush(stdout);
    }
  }
};

LocalDirectory::LocalDirectory(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
  auto& server = impl_->server;
  if (!server.is_valid()) {
    throw std::runtime_error("local unit directory: cannot load " + impl_->options.cert_file + " and " +
                             impl_->options.key_file);
  }
  // The raw pointer stays valid because Impl lives on the heap and the destructor joins the thread
  // before freeing it.
  server.Get(".*", [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) { impl->Serve(req, res); });
  if (impl_->options.port == 0) {
    // Stores the port the kernel chose, or a negative number on failure, so Port and Section
    // report the real one.
    impl_->options.port = server.bind_to_any_port("127.0.0.1");
    if (impl_->options.port < 0) throw std::runtime_error("local unit directory: cannot listen on 127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", impl_->options.port)) {
    throw std::runtime_error("local unit directory: cannot listen on 127.0.0.1:" +
                             std::to_string(impl_->options.port) + " (is the port in use?)");
  }
  // Binding is already done, so a failure was thrown to the caller and not lost in the thread. The
  // loop below waits for the running state, because Stop does nothing to a server that is not
  // running yet and the join could then hang.
  impl_->thread = std::thread([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();
}

LocalDirectory::~LocalDirectory() {
  Stop();
  impl_->thread.join();
}

int LocalDirectory::Port() const { return impl_->options.port; }

std::string LocalDirectory::Section() const { return "127.0.0.1:" + std::to_string(Port()); }

void LocalDirectory::SetStatus(int status) {
  std::lock_guard guard(impl_->mutex);
  impl_->status = status;
}

void LocalDirectory::SetUnits(std::string body) {
  std::lock_guard guard(impl_->mutex);
  impl_->units = std::move(body);
}

std::vector<std::string> LocalDirectory::Targets() const {
  std::lock_guard guard(impl_->mutex);
  return impl_->targets;
}

void LocalDirectory::Wait() {
  while (impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void LocalDirectory::Stop() { impl_->server.stop(); }

// User 1000 on port 8443 gets projects_sync_local_directory.1000.8443.lock. The user id keeps
// users apart, as the file is created with mode 0600 and another user could not open it.
std::string LocalDirectory::LockPath(int port) {
  return (std::filesystem::temp_directory_path() /
          ("projects_sync_local_directory." + std::to_string(getuid()) + "." + std::to_string(port) + ".lock"))
      .string();
}

}  // namespace e2e
