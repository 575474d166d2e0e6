/*
 * Writes lines to two outputs and finds out once, at construction, whether each leads to the
 * journal. The printing methods hide the progress line before they write, so that text does not
 * land behind a half-drawn one.
 */
#include "projects_sync/terminal.h"

#include <unistd.h>

#include <fmt/core.h>

namespace projects_sync {

Terminal::Terminal()
    : out_(STDOUT_FILENO, "standard output"),
      err_(STDERR_FILENO, "standard error"),
      outJournal_(IsJournalStream(STDOUT_FILENO)),
      errJournal_(IsJournalStream(STDERR_FILENO)),
      progress_(Progress::OnStderr()) {}

Terminal::Terminal(int out, int err)
    : out_(out, "standard output"),
      err_(err, "standard error"),
      outJournal_(IsJournalStream(out)),
      errJournal_(IsJournalStream(err)),
      progress_(false, 0, nullptr, nullptr) {}

void Terminal::Line(std::string_view line) {
  progress_.Hide();
  if (outJournal_) {
    out_.Line(fmt::format("{}{}", SyslogPrefix(LogLevel::kInfo), line));
  } else {
    out_.Line(line);
  }
}

void Terminal::ErrorLine(std::string_view line) { errLine(LogLevel::kError, line); }

void Terminal::WarningLine(std::string_view line) { errLine(LogLevel::kWarning, line); }

// A warning reads "<4>projects_sync: TEXT" in the journal and "projects_sync: TEXT" elsewhere; the
// level matters only for the prefix.
void Terminal::errLine(LogLevel level, std::string_view line) {
  progress_.Hide();
  err_.Line(fmt::format("{}projects_sync: {}", errJournal_ ? SyslogPrefix(level) : "", line));
}

}  // namespace projects_sync
