/*
 * Owns descriptors and wraps POSIX calls so that failures come back as errors naming the operation
 * and the path. An fd_ of -1 means nothing is owned, which keeps a moved-from or closed object
 * from closing again.
 */
#include "projects_sync/file_descriptor.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace projects_sync {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test, self-assignment would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

core::Error UniqueFd::Close(std::string_view path) {
  // Linux releases the descriptor even when close fails: never close twice.
  if (::close(std::exchange(fd_, -1)) != 0) return SystemError("close", path);
  return {};
}

core::Error SystemError(std::string_view what, std::string_view path) {
  // errno must still be that of the failed call, so nothing may run in between.
  return core::Errorf("{} {}: {}", what, path, std::strerror(errno));
}

std::pair<std::string, core::Error> ReadAll(int fd, std::string_view path) {
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      return {std::move(text), core::Error()};
    } else if (errno != EINTR) {
      // Text read before the failure is dropped.
      return {{}, SystemError("read", path)};
    }
  }
}

core::Error WriteAll(int fd, std::string_view text, std::string_view path) {
  while (!text.empty()) {
    ssize_t put = ::write(fd, text.data(), text.size());
    if (put >= 0) {
      // After 4 of 10 bytes are written, the next round offers the remaining 6.
      text.remove_prefix(static_cast<std::size_t>(put));
    } else if (errno != EINTR) {
      return SystemError("write", path);
    }
  }
  return {};
}

}  // namespace projects_sync
