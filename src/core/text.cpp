/*
 * Folds ASCII case, trims views and finds where JSON values end without parsing them. The
 * container scan hands each string to the string scan, so brackets inside quotes don't count as
 * nesting. No state is kept between calls.
 */
#include "core/text.h"

#include <algorithm>
#include <cstring>

namespace core {

std::string AsciiLowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

std::string AsciiUpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

std::string_view Trim(std::string_view text, std::string_view chars) {
  const auto first = text.find_first_not_of(chars);
  // Empty or wholly trimmed text must leave here, since substr(npos) would throw.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(chars);
  return text.substr(first, last - first + 1);
}

std::size_t JsonStringEnd(std::string_view text, std::size_t at) {
  // To the closing quote: one preceded by an even run of backslashes.
  for (;;) {
    const void* quote = std::memchr(text.data() + at + 1, '"', text.size() - at - 1);
    if (quote == nullptr) return std::string_view::npos;
    const std::size_t found = static_cast<const char*>(quote) - text.data();
    // The count stops at the quote at `at` at the latest, so it needs no bound. After two
    // backslashes the quote closes the string; after one it is escaped and the search resumes from
    // it.
    std::size_t backslashes = 0;
    while (text[found - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return found + 1;
    at = found;
  }
}

std::size_t JsonContainerEnd(std::string_view text, std::size_t at) {
  std::size_t depth = 0;
  while (at < text.size()) {
    switch (text[at]) {
      case '"':
        at = JsonStringEnd(text, at);
        if (at == std::string_view::npos) return at;
        continue;
      case '{':
      case '[':
        ++depth;
        break;
      case '}':
      case ']':
        // Starting on an opening bracket keeps depth above zero here: `[{}]` goes 1, 2, 1, 0 and
        // returns 4.
        if (--depth == 0) return at + 1;
        break;
      default:
        break;
    }
    ++at;
  }
  return std::string_view::npos;
}

std::size_t SkipJsonSpace(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t')) ++at;
  return at;
}

}  // namespace core
