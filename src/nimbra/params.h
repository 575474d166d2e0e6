// The option builders: request bodies and query strings from described records.
//
// BuildRequestBody validates an options record by the attributes of its field
// table (required, xor, or; nested records too) and encodes it by its json
// attributes, as a JSON value or straight as its text (BuildRequestBodyText,
// for the requests sent one after another: no JSON tree in between);
// BuildQueryString collects the fields that carry a q attribute. The first
// violated rule, in field declaration order, decides the error. Pure
// functions; thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "http/url.h"
#include "nimbra/errors.h"
#include "nimbra/record.h"

namespace nimbra {

// A URL that holds only a query.
struct QueryURL {
  QueryValues values;

  void Add(const std::string& name, std::string value) { values[name].push_back(std::move(value)); }
  // name=value pairs sorted by name, joined by "&", names and values
  // form-encoded (space as "+", bytes other than letters, digits and "-_.~"
  // as %XX).
  std::string Encode() const;
  // "?" and Encode(), or "" when there is no parameter.
  std::string String() const;
};

// The query and path escapes of the shared transport.
using http::PathEscape;
using http::QueryEscape;

// The members written over a record's own in a body: name to value.
using ExtraMembers = std::map<std::string, nlohmann::json>;

namespace internal {
// The bytes a JSON string holds as they are, unescaped: printable ASCII (and
// DEL) but the quote and the backslash.
inline constexpr auto kPlainInString = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();
// The length of the well-formed UTF-8 sequence at text[at] (no overlong
// form, no surrogate, nothing above U+10FFFF; 1 for ASCII), or 0: what the
// JSON library accepts in a string.
std::size_t SequenceLength(std::string_view text, std::size_t at);
core::Error ValidateRecord(const RecordInfo& info, const void* record);
std::pair<nlohmann::json, core::Error> BuildRequestBody(const RecordInfo& info, const void* record,
                                                        std::string_view parent);
std::pair<std::string, core::Error> BuildRequestBodyText(const RecordInfo& info, const void* record,
                                                         std::string_view parent, const ExtraMembers& extra);
std::pair<QueryURL, core::Error> BuildQueryString(const RecordInfo& info, const void* record);
core::Error NotAStruct();
// "nimbra: the JSON request body holds text that is not UTF-8": the JSON
// library's own message would quote a byte of the body, which may hold a
// password.
core::Error BodyNotUTF8();

template <class T>
std::pair<const RecordInfo*, const void*> RecordOf(const T& opts) {
  if constexpr (Record<T>) {
    return {&T::Fields(), &opts};
  } else if constexpr (std::is_pointer_v<T> && Record<std::remove_cv_t<std::remove_pointer_t<T>>>) {
    if (opts == nullptr) return {nullptr, nullptr};
    return {&std::remove_cv_t<std::remove_pointer_t<T>>::Fields(), opts};
  } else {
    return {nullptr, nullptr};
  }
}
}  // namespace internal

// The JSON object of a record (or a pointer to one) after validation, wrapped
// as the only member `parent` of an outer object when parent is not empty.
// Fails with ErrMissingInput for a violated attribute, or with the plain error
// "Options type is not a struct." for anything but a record.
template <class T>
std::pair<nlohmann::json, core::Error> BuildRequestBody(const T& opts, std::string_view parent) {
  const auto [info, record] = internal::RecordOf(opts);
  if (info == nullptr) return {nlohmann::json(), internal::NotAStruct()};
  return internal::BuildRequestBody(*info, record, parent);
}

// Checks the record as BuildRequestBody does, encoding nothing: for options
// that only say what goes into a URL.
template <class T>
core::Error ValidateOpts(const T& opts) {
  const auto [info, record] = internal::RecordOf(opts);
  if (info == nullptr) return internal::NotAStruct();
  return internal::ValidateRecord(*info, record);
}

// The compact JSON text of BuildRequestBody's value with `extra` set as
// members of the record's object (over its own of the same name), byte for
// byte what dump() writes of that value: members sorted by name, text escaped
// alike. Fails like BuildRequestBody, or with "nimbra: the JSON request body
// holds text that is not UTF-8" where dump() would throw.
template <class T>
std::pair<std::string, core::Error> BuildRequestBodyText(const T& opts, std::string_view parent,
                                                         const ExtraMembers& extra = {}) {
  const auto [info, record] = internal::RecordOf(opts);
  if (info == nullptr) return {"", internal::NotAStruct()};
  return internal::BuildRequestBodyText(*info, record, parent, extra);
}

// Appends the compact JSON text of `value`, as value.dump() writes it. False
// (and `out` left partly written) where dump() would throw: text that is not
// UTF-8.
bool AppendJSON(std::string& out, const nlohmann::json& value);

// Appends `text` as a JSON string, escaped as the JSON library escapes it
// (non-ASCII text as it is). False (and `out` left partly written) for text
// that is not UTF-8.
bool AppendJSONString(std::string& out, std::string_view text);

// The query of the fields with a q attribute. Fails with "Required query
// parameter [Field] not set." for a zero required field, or like
// BuildRequestBody for anything but a record.
template <class T>
std::pair<QueryURL, core::Error> BuildQueryString(const T& opts) {
  const auto [info, record] = internal::RecordOf(opts);
  if (info == nullptr) return {QueryURL{}, internal::NotAStruct()};
  return internal::BuildQueryString(*info, record);
}

// The members of `object` that the record type does not declare: every field
// removes its name in lower case and its whole json attribute text. A value
// that is not an object gives an empty object.
nlohmann::json RemainingKeys(const RecordInfo& info, const nlohmann::json& object);

template <Record T>
nlohmann::json RemainingKeys(const nlohmann::json& object) {
  return RemainingKeys(T::Fields(), object);
}

// The URL with "/" appended unless it ends in one already.
std::string NormalizeURL(std::string url);

}  // namespace nimbra
