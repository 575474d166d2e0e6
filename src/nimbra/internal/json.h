// Parsing of answer bodies into JSON values, with a bound on nesting.
//
// Every answer the identity client decodes goes through ParseJSON, so that
// the values it hands on nest at most kMaxJSONDepth levels: copying, writing
// or comparing a JSON value recurses once per level, and an answer nested a
// hundred thousand levels deep would otherwise end the process with a stack
// overflow. The parse itself keeps its own stack. Pure function; thread-safe.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace nimbra::internal {

// Objects and lists nested in one another, the outermost counting as 1.
inline constexpr std::size_t kMaxJSONDepth = 512;

// The JSON value of `text`. Fails with the JSON reader's message for text
// that is no JSON, and with "JSON nested deeper than 512 levels" for text
// nested deeper than kMaxJSONDepth.
std::pair<nlohmann::json, core::Error> ParseJSON(std::string_view text);

}  // namespace nimbra::internal
