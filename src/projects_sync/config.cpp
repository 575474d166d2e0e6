#include "projects_sync/config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/text.h"
#include "core/unicode.h"
#include "projects_sync/secret_file.h"

namespace projects_sync {
namespace {

core::Error LineTooLong(std::size_t line_number) {
  return core::Errorf("line {} is longer than {} bytes", line_number, kMaxConfigLineBytes);
}

// The byte order mark some editors write at the start of a UTF-8 file.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

constexpr bool HoldsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Why a line cannot be taken: a NUL byte would cut the text short wherever
// it is handed on as a C string, silently.
core::Error NulByteIn(std::string_view line, std::string_view key) {
  if (line.starts_with('[')) {
    return core::Errorf("the section name {} holds a NUL byte", core::EscapeControls(line));
  }
  if (HoldsNul(key)) return core::Errorf("the key {} holds a NUL byte", core::EscapeControls(key));
  return core::Errorf("the value of {} holds a NUL byte", core::EscapeControls(key));
}

// Builds a Config from the bytes of a text in order; used by both the text and
// the file reader so that they agree on line ends, the length limit, the byte
// order mark and NUL bytes.
class LineSplitter {
 public:
  // Takes the next byte; fails when the current line grows too long or a
  // finished line cannot be taken.
  core::Error Put(char c) {
    if (c == '\n') return EndLine();
    // One byte of the limit belongs to the line feed.
    if (line_.size() + 1 >= kMaxConfigLineBytes) return LineTooLong(line_number_);
    line_.push_back(c);
    if (at_start_) SkipByteOrderMark();
    return {};
  }

  // Ends the text: a last line without a line feed still counts.
  std::pair<Config, core::Error> Finish() && {
    if (!line_.empty()) {
      if (auto err = EndLine()) return {Config(), err};
    }
    return {std::move(config_), core::Error()};
  }

 private:
  // Drops a byte order mark once it is whole at the start of the text; any
  // other first bytes end the watch for it.
  void SkipByteOrderMark() {
    if (!kByteOrderMark.starts_with(line_)) {
      at_start_ = false;
    } else if (line_.size() == kByteOrderMark.size()) {
      line_.clear();
      at_start_ = false;
    }
  }

  core::Error EndLine() {
    at_start_ = false;
    std::string_view line = line_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto err = config_.AddLine(line)) return core::Errorf("line {}: {}", line_number_, err.Message());
    line_.clear();
    ++line_number_;
    return {};
  }

  Config config_;
  std::string line_;
  std::size_t line_number_ = 1;
  bool at_start_ = true;
};

}  // namespace

std::string ConfigSection::Key(std::string_view key) const {
  const auto it = index_.find(key);
  return it == index_.end() ? std::string() : options_[it->second].value;
}

void ConfigSection::Set(std::string key, std::string value) {
  const auto it = index_.find(key);
  if (it != index_.end()) {
    options_[it->second].value = std::move(value);
    return;
  }
  index_.emplace(key, options_.size());
  options_.push_back({std::move(key), std::move(value)});
}

Config::Config() { sections_.emplace_back("global"); }

std::pair<const ConfigSection*, core::Error> Config::Section(std::string_view name) const {
  for (const ConfigSection& section : sections_) {
    if (section.Name() == name) return {&section, {}};
  }
  return {nullptr, core::NewError("Unable to find " + std::string(name))};
}

core::Error Config::AddLine(std::string_view line) {
  // Comments are never read, so a NUL byte there does no harm.
  const bool comment = line.starts_with('#') || line.starts_with(';');
  if (line.starts_with('[')) {
    if (HoldsNul(line)) return NulByteIn(line, {});
    sections_.emplace_back(std::string(core::Trim(line, " []")));
    return {};
  }
  auto delimiter = line.find('=');
  if (delimiter == std::string_view::npos) delimiter = line.find(':');
  const std::string_view key = delimiter == std::string_view::npos ? line : core::Trim(line.substr(0, delimiter), " ");
  const std::string_view value = delimiter == std::string_view::npos ? "" : core::Trim(line.substr(delimiter + 1), " ");
  if (!comment && HoldsNul(line)) return NulByteIn(line, key);
  sections_.back().Set(std::string(key), std::string(value));
  return {};
}

std::pair<Config, core::Error> ParseConfig(std::string_view text) {
  LineSplitter splitter;
  for (char c : text) {
    if (auto err = splitter.Put(c)) return {Config(), err};
  }
  return std::move(splitter).Finish();
}

std::pair<Config, core::Error> ReadConfigFile(const std::string& path) {
  // A FIFO without a writer would block the run for ever.
  auto [fd, open_err] = OpenRegularFile(path);
  if (open_err) return {Config(), open_err};
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(fdopen(fd.get(), "rb"), std::fclose);
  if (!file) return {Config(), core::Errorf("open {}: {}", path, std::strerror(errno))};
  fd.Release();
  LineSplitter splitter;
  int c;
  while ((c = std::getc(file.get())) != EOF) {
    if (auto err = splitter.Put(static_cast<char>(c))) {
      return {Config(), core::Errorf("read {}: {}", path, err.Message())};
    }
  }
  if (std::ferror(file.get())) return {Config(), core::Errorf("read {}: {}", path, std::strerror(errno))};
  auto [config, err] = std::move(splitter).Finish();
  if (err) return {Config(), core::Errorf("read {}: {}", path, err.Message())};
  return {std::move(config), core::Error()};
}

}  // namespace projects_sync
