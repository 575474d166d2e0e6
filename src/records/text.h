// Small text helpers of the record display forms and load hooks. Pure
// functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace records {

// `text` with &, <, >, " and ' replaced by character references.
std::string HtmlEscape(std::string_view text);

// Removes leading and trailing U+0020 spaces (only those) from `text`.
void TrimSpaces(std::string& text);

// The text shown for a record that is not assigned.
inline constexpr std::string_view kNotAssigned = "Не назначено";

}  // namespace records
