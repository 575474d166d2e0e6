// Text helpers shared by the quarn sources. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// text split at every separator; n separators give n + 1 pieces (views into text).
std::vector<std::string_view> Split(std::string_view text, char separator);
// The pieces joined with separator.
std::string Join(const std::vector<std::string>& pieces, std::string_view separator);
// name between back-quotes, an embedded back-quote doubled.
std::string BackQuote(std::string_view name);

}  // namespace quarn
