#include "projects_sync/config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace projects_sync {
namespace {

std::string_view Trim(std::string_view text, std::string_view chars) {
  const auto first = text.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(chars);
  return text.substr(first, last - first + 1);
}

core::Error LineTooLong(std::size_t line_number) {
  return core::Errorf("line {} is longer than {} bytes", line_number, kMaxConfigLineBytes);
}

// Builds a Config from the bytes of a text in order; used by both the text and
// the file reader so that they agree on line ends and the length limit.
class LineSplitter {
 public:
  // Takes the next byte; fails when the current line grows too long.
  core::Error Put(char c) {
    if (c == '\n') {
      EndLine();
      return {};
    }
    // One byte of the limit belongs to the line feed.
    if (line_.size() + 1 >= kMaxConfigLineBytes) return LineTooLong(line_number_);
    line_.push_back(c);
    return {};
  }

  // Ends the text: a last line without a line feed still counts.
  Config Finish() && {
    if (!line_.empty()) EndLine();
    return std::move(config_);
  }

 private:
  void EndLine() {
    std::string_view line = line_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    config_.AddLine(line);
    line_.clear();
    ++line_number_;
  }

  Config config_;
  std::string line_;
  std::size_t line_number_ = 1;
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

void Config::AddLine(std::string_view line) {
  if (line.starts_with('[')) {
    sections_.emplace_back(std::string(Trim(line, " []")));
    return;
  }
  auto delimiter = line.find('=');
  if (delimiter == std::string_view::npos) delimiter = line.find(':');
  if (delimiter == std::string_view::npos) {
    sections_.back().Set(std::string(line), "");
    return;
  }
  sections_.back().Set(std::string(Trim(line.substr(0, delimiter), " ")),
                       std::string(Trim(line.substr(delimiter + 1), " ")));
}

std::pair<Config, core::Error> ParseConfig(std::string_view text) {
  LineSplitter splitter;
  for (char c : text) {
    if (auto err = splitter.Put(c)) return {Config(), err};
  }
  return {std::move(splitter).Finish(), {}};
}

std::pair<Config, core::Error> ReadConfigFile(const std::string& path) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return {Config(), core::Errorf("open {}: {}", path, std::strerror(errno))};
  LineSplitter splitter;
  int c;
  while ((c = std::getc(file.get())) != EOF) {
    if (auto err = splitter.Put(static_cast<char>(c))) {
      return {Config(), core::Errorf("read {}: {}", path, err.Message())};
    }
  }
  if (std::ferror(file.get())) return {Config(), core::Errorf("read {}: {}", path, std::strerror(errno))};
  return {std::move(splitter).Finish(), {}};
}

}  // namespace projects_sync
