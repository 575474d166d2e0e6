// projects_sync::RunLock: one run at a time. A run holds an exclusive flock
// on a lock file for as long as its RunLock lives; a second run (started by
// hand beside the timer's, say) fails at once or after waiting, naming the
// holder's PID, which the holder writes into the file.
//
// flock belongs to the open file description, so two Acquire calls in one
// process conflict as two processes do. The descriptor is close-on-exec: a
// program the run starts does not hold the lock on after the run ends.
// A RunLock moves but does not copy and belongs to one thread at a time;
// Acquire itself may be called from several threads.
#pragma once

#include <string>
#include <utility>

#include "core/error.h"
#include "projects_sync/file_descriptor.h"

namespace projects_sync {

class RunLock {
 public:
  // Holds no lock.
  RunLock() = default;

  // Opens (creating it 0644 when missing) the lock file at `path` and takes
  // an exclusive flock on it, trying every 100 ms for up to `waitSeconds`
  // (0 or less: once). Then writes this process's PID and a line feed into
  // the file. Fails with "another run holds the lock PATH (PID 1234)" (the
  // PID left out when the file holds none; " after waiting N s" added when
  // it waited) or with the system's error naming the path.
  static std::pair<RunLock, core::Error> Acquire(const std::string& path, double waitSeconds);

  bool held() const { return static_cast<bool>(fd_); }

 private:
  explicit RunLock(UniqueFd fd) : fd_(std::move(fd)) {}

  UniqueFd fd_;  // closing it releases the lock
};

// $RUNTIME_DIRECTORY/projects_sync.lock when `runtimeDirectory` (the
// variable's value, its first entry when colon-separated) is non-empty, else
// `configPath` with ".lock" added.
std::string DefaultLockPath(const std::string& configPath, const std::string& runtimeDirectory);

// The same with the process's RUNTIME_DIRECTORY (unset reads as empty).
std::string DefaultLockPath(const std::string& configPath);

}  // namespace projects_sync
