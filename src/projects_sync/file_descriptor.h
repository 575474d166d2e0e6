// projects_sync::UniqueFd and whole reads and writes on a descriptor: the
// small POSIX layer under the secret file reader, the metrics writer and the
// run lock.
//
// A UniqueFd owns one descriptor and closes it when it dies; it moves but
// does not copy. Like any value it belongs to one thread at a time; the free
// functions keep no state.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace projects_sync {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  // Gives the descriptor up to a new owner (a FILE stream): it is not closed here.
  int Release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

  // Closes the descriptor now and reports close's failure, which for a file
  // just written can be the first sign of a full disk.
  core::Error Close(std::string_view path);

 private:
  int fd_ = -1;
};

// "WHAT PATH: REASON" with the text of the current errno.
core::Error SystemError(std::string_view what, std::string_view path);

// Everything from the descriptor's current offset to its end; `path` names
// it in the error ("read PATH: REASON"). Interrupted reads are resumed.
std::pair<std::string, core::Error> ReadAll(int fd, std::string_view path);

// Writes all of `text`, resuming after interruptions and short writes
// ("write PATH: REASON").
core::Error WriteAll(int fd, std::string_view text, std::string_view path);

}  // namespace projects_sync
