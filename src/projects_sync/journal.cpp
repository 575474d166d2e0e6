/*
 * Recognises a journal stream by comparing the device and inode in the variable with those of the
 * descriptor, and maps log levels to prefixes.
 */
#include "projects_sync/journal.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace projects_sync {
namespace {

// The whole of `text` as an unsigned decimal number, or nothing.
std::optional<std::uintmax_t> Decimal(std::string_view text) {
  std::uintmax_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing stops at the first non-digit, so "12a" yields 12 with the end short of the text and is
  // refused; overflow sets ec.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

bool IsJournalStream(int fd, const char* journalStream) {
  if (journalStream == nullptr) return false;
  std::string_view value(journalStream);
  // Only the first colon splits: "8:1:2" leaves "1:2" as the inode, which Decimal refuses.
  std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) return false;
  std::optional<std::uintmax_t> device = Decimal(value.substr(0, colon));
  std::optional<std::uintmax_t> inode = Decimal(value.substr(colon + 1));
  struct stat st {};
  if (!device || !inode || ::fstat(fd, &st) != 0) return false;
  return *device == st.st_dev && *inode == st.st_ino;
}

bool IsJournalStream(int fd) { return IsJournalStream(fd, std::getenv("JOURNAL_STREAM")); }

std::string_view SyslogPrefix(LogLevel level) {
  switch (level) {
    case LogLevel::kError:
      return "<3>";
    case LogLevel::kWarning:
      return "<4>";
    case LogLevel::kInfo:
      return "<6>";
  }
  // Reached only by a value outside the enumerators, which is then treated as info.
  return "<6>";
}

}  // namespace projects_sync
