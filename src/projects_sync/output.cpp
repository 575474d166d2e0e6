#include "projects_sync/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/core.h>

#include "core/fatal.h"
#include "core/unicode.h"

namespace projects_sync {
namespace {

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Opens /dev/null on `fd`; the open takes the lowest free number, which is
// `fd` when every lower one is open (the caller goes in ascending order).
core::Error OpenDevNullOn(int fd, int flags) {
  const int opened = open("/dev/null", flags);
  if (opened < 0) return core::Errorf("open /dev/null: {}", std::strerror(errno));
  if (opened != fd) {
    const bool moved = dup2(opened, fd) == fd;
    close(opened);
    if (!moved) return core::Errorf("dup2 /dev/null: {}", std::strerror(errno));
  }
  return {};
}

}  // namespace

void Output::Line(std::string_view line) {
  // Printable ASCII goes out as it is, the runs of other bytes through
  // EscapeControls: an ASCII byte is always a character of its own, so the
  // runs escape as the whole line would, without decoding every character.
  const auto printable = [](char c) { return c >= 0x20 && c < 0x7F; };
  std::string& bytes = line_;
  bytes.clear();
  for (auto at = line.begin(); at != line.end();) {
    const auto plainEnd = std::find_if_not(at, line.end(), printable);
    bytes.append(at, plainEnd);
    at = std::find_if(plainEnd, line.end(), printable);
    if (plainEnd != at) bytes += core::EscapeControls(std::string_view(plainEnd, at));
  }
  bytes.push_back('\n');
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t n = write(fd_, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw core::Fatal(fmt::format("writing to {}: {}", name_, std::strerror(errno)));
    }
    written += static_cast<std::size_t>(n);
  }
}

core::Error PrepareStandardStreams() {
  if (!IsOpen(STDIN_FILENO)) {
    if (auto err = OpenDevNullOn(STDIN_FILENO, O_RDONLY)) return err;
  }
  if (!IsOpen(STDOUT_FILENO)) return core::Errorf("writing to standard output: {}", std::strerror(EBADF));
  if (!IsOpen(STDERR_FILENO)) {
    if (auto err = OpenDevNullOn(STDERR_FILENO, O_WRONLY)) return err;
  }
  return {};
}

}  // namespace projects_sync
