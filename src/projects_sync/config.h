// projects_sync::Config: the tool's INI configuration, parsed once and read
// for the whole run.
//
// Syntax, line by line (a line ends at a line feed; a carriage return just
// before it is dropped; a line holds at most 65,536 bytes with its line feed):
//  - a line whose first character is "[" is a section header; its name is the
//    line without every leading and trailing " ", "[" and "]";
//  - every other line is an option, comments ("#", ";") and blank lines
//    included: it is split at its first "=", or, when it holds none, at its
//    first ":"; key and value lose leading and trailing spaces (spaces only).
//    A line with neither delimiter is a key (the whole line) with no value;
//  - lines before the first header belong to the section "global";
//  - a repeated key replaces the earlier value; a repeated section name opens a
//    second section, which lookups never reach.
// Values are literal: no quotes, escapes or trailing comments are interpreted.
// A UTF-8 byte order mark at the very start of the text is skipped; a NUL
// byte in a header, key or value (comments aside) is an error.
// A Config is immutable once parsed and may be read from several threads.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace projects_sync {

// The longest line, its line feed included.
inline constexpr std::size_t kMaxConfigLineBytes = 64 * 1024;

struct ConfigOption {
  std::string key;
  std::string value;
};

class ConfigSection {
 public:
  explicit ConfigSection(std::string name) : name_(std::move(name)) {}

  const std::string& Name() const { return name_; }

  // The value of the key, or "" when the section has no such key. Keys are
  // compared exactly, letter case included.
  std::string Key(std::string_view key) const;

  // Every option in the order its key first appeared, with its last value.
  const std::vector<ConfigOption>& Options() const { return options_; }

  // Adds the option, or replaces the value of an option with that key.
  void Set(std::string key, std::string value);

 private:
  std::string name_;
  std::vector<ConfigOption> options_;
  std::map<std::string, std::size_t, std::less<>> index_;  // key -> options_ position
};

class Config {
 public:
  // An empty configuration: only the section "global", with no options.
  Config();

  // The first section of that name (compared exactly), owned by this Config.
  // Fails with "Unable to find " followed by the name, and nullptr.
  std::pair<const ConfigSection*, core::Error> Section(std::string_view name) const;

  // Every section in file order, "global" first, repeated names included.
  const std::vector<ConfigSection>& Sections() const { return sections_; }

  // Adds one line (without its line feed) to the configuration. Fails,
  // adding nothing, for a NUL byte outside a comment, naming the section, the
  // key or the key whose value holds it.
  core::Error AddLine(std::string_view line);

 private:
  std::vector<ConfigSection> sections_;
};

// Parses configuration text. Fails when a line is too long or holds a NUL
// byte, naming its number ("line 3: the value of password holds a NUL byte").
std::pair<Config, core::Error> ParseConfig(std::string_view text);

// Reads and parses the regular file at path (anything else, a FIFO say, is
// refused before it is opened, naming it). Fails with the file system's error
// ("open PATH: ..." or "read PATH: ...") or with "read PATH: " and
// ParseConfig's error; the file is read line by line, never more than one
// line held at once.
std::pair<Config, core::Error> ReadConfigFile(const std::string& path);

}  // namespace projects_sync
