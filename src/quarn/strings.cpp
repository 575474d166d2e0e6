/*
 * Cuts, joins and quotes strings for building SQL text, each function working on its arguments
 * alone.
 */
#include "quarn/strings.h"

namespace quarn {

// The pieces are views into text, which must outlive them. Empty pieces are kept: "a,,b" gives
// "a", "", "b", and empty text gives one empty piece.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::string Join(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined += separator;
    joined += pieces[i];
  }
  return joined;
}

// Doubles inner backquotes so they cannot end the identifier: a`b becomes `a``b`.
std::string BackQuote(std::string_view name) {
  std::string quoted = "`";
  for (char c : name) {
    if (c == '`') quoted += '`';
    quoted += c;
  }
  return quoted + "`";
}

}  // namespace quarn
