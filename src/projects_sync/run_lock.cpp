/*
 * Keeps runs apart with an exclusive flock on a file, polled for until a deadline. Acquire opens
 * the file, repeats TryLock, and writes its PID once it has the lock; when time runs out, Held
 * reads the holder's PID from the same file for the message. The lock lasts as long as the
 * descriptor, so the file itself is left in place.
 */
#include "projects_sync/run_lock.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace projects_sync {
namespace {

using Clock = std::chrono::steady_clock;

// flock has no timeout of its own, so a bounded wait has to poll.
constexpr auto kPollInterval = std::chrono::milliseconds(100);
// Keeps the deadline representable whatever the caller asks for.
constexpr double kLongestWaitSeconds = 1e9;

// True when the lock was taken, false when another open file holds it.
std::pair<bool, core::Error> TryLock(int fd, const std::string& path) {
  // A signal that interrupts the call is no answer, so it tries again; a lock held elsewhere comes
  // back as false with no error.
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {true, {}};
    if (errno == EWOULDBLOCK) return {false, {}};
    if (errno != EINTR) return {false, SystemError("lock", path)};
  }
}

// " (PID 1234)" when the file starts with a PID, else "".
std::string HolderOf(int fd) {
  char text[32];
  ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return "";
  std::string_view digits(text, static_cast<std::size_t>(got));
  digits = digits.substr(0, digits.find('\n'));
  // Only digits get into the message. A file that is empty, as between the holder's truncate and
  // its write, names no PID.
  bool isPid = !digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
  return isPid ? fmt::format(" (PID {})", digits) : "";
}

core::Error Held(int fd, const std::string& path, double waitSeconds) {
  std::string message = fmt::format("another run holds the lock {}{}", path, HolderOf(fd));
  if (waitSeconds > 0) message += fmt::format(" after waiting {} s", waitSeconds);
  return core::NewError(std::move(message));
}

core::Error WritePid(int fd, const std::string& path) {
  // Call only with the lock held, as this wipes the previous PID. Truncating first keeps the tail
  // of a longer old one from staying behind.
  if (::ftruncate(fd, 0) != 0) return SystemError("truncate", path);
  if (::lseek(fd, 0, SEEK_SET) != 0) return SystemError("seek", path);
  return WriteAll(fd, fmt::format("{}\n", ::getpid()), path);
}

}  // namespace

std::pair<RunLock, core::Error> RunLock::Acquire(const std::string& path, double waitSeconds) {
  // No O_TRUNC here: the lock is not yet taken, and truncating would erase the PID of the run that
  // holds it.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644));
  if (!fd) return {RunLock(), SystemError("open", path)};
  std::chrono::duration<double> wait(std::clamp(waitSeconds, 0.0, kLongestWaitSeconds));
  Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(wait);
  for (;;) {
    auto [taken, err] = TryLock(fd.get(), path);
    if (err) return {RunLock(), err};
    if (taken) break;
    Clock::time_point now = Clock::now();
    // Checked after a try, so a wait of 0 still tries once. A wait of 0.25 s tries at about 0,
    // 100, 200 and 250 ms, the last sleep being cut to the deadline.
    if (now >= deadline) return {RunLock(), Held(fd.get(), path, waitSeconds)};
    std::this_thread::sleep_until(std::min(now + kPollInterval, deadline));
  }
  if (auto err = WritePid(fd.get(), path)) return {RunLock(), err};
  return {RunLock(std::move(fd)), core::Error()};
}

std::string DefaultLockPath(const std::string& configPath, const std::string& runtimeDirectory) {
  // "/run/a:/run/b" gives "/run/a"; with no colon, find returns npos and the whole value is taken.
  std::string first = runtimeDirectory.substr(0, runtimeDirectory.find(':'));
  if (first.empty()) return configPath + ".lock";
  return first + "/projects_sync.lock";
}

std::string DefaultLockPath(const std::string& configPath) {
  // getenv returns null for an unset variable, which must not reach the std::string constructor.
  const char* directory = std::getenv("RUNTIME_DIRECTORY");
  return DefaultLockPath(configPath, directory ? directory : "");
}

}  // namespace projects_sync
