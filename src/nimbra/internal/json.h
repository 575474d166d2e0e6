// Parsing of answer bodies into JSON values, with a bound on nesting.
//
// Every answer the identity client decodes goes through ParseJSON, so that
// the values it hands on nest at most kMaxJSONDepth levels: copying, writing
// or comparing a JSON value recurses once per level, and an answer nested a
// hundred thousand levels deep would otherwise end the process with a stack
// overflow. The parse itself keeps its own stack. Pure function; thread-safe.
#pragma once

#include <cstddef>
#include <functional>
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

// ParseJSON that asks `keep` of every value as the parse meets it (the
// library's parser callback: depth, event, value) and leaves out of the
// result each value it answers false for, at once. So a long list can be
// read one element at a time, each handled and dropped as soon as it is
// closed, without the whole tree ever being built. Fails as ParseJSON.
std::pair<nlohmann::json, core::Error> ParseJSON(std::string_view text, const nlohmann::json::parser_callback_t& keep);

// What ParseJSONList read.
struct ListRead {
  nlohmann::json rest;  // the value, the list's elements left out
  bool found = false;   // the value is an object whose member is a list, read element by element
  core::Error elementErr;  // the first error of `element`; no element after it was handed over
};

// Parses `text` as ParseJSON does, except that when it is an object whose
// member `member` is a list, each element of that list is handed to
// `element` as soon as the parser closes it, then dropped: a long list is
// read without its tree ever being built. A repeated member replaces the
// first, as it does in a tree: `restart` is called as it begins, and the
// first's `found` and `elementErr` are forgotten. Fails as ParseJSON, and a
// failed parse wins over an element's error.
std::pair<ListRead, core::Error> ParseJSONList(std::string_view text, std::string_view member,
                                               const std::function<void()>& restart,
                                               const std::function<core::Error(const nlohmann::json&)>& element);

}  // namespace nimbra::internal
