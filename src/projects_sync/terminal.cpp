#include "projects_sync/terminal.h"

#include <unistd.h>

#include <fmt/core.h>

namespace projects_sync {

Terminal::Terminal()
    : out_(STDOUT_FILENO, "standard output"), err_(STDERR_FILENO, "standard error"), progress_(Progress::OnStderr()) {}

Terminal::Terminal(int out, int err)
    : out_(out, "standard output"), err_(err, "standard error"), progress_(false, 0, nullptr, nullptr) {}

void Terminal::Line(std::string_view line) {
  progress_.Hide();
  out_.Line(line);
}

void Terminal::ErrorLine(std::string_view line) {
  progress_.Hide();
  err_.Line(fmt::format("projects_sync: {}", line));
}

}  // namespace projects_sync
