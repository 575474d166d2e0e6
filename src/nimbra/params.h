// The option builders: request bodies and query strings from described records.
//
// BuildRequestBody validates an options record by the attributes of its field
// table (required, xor, or; nested records too) and encodes it by its json
// attributes; BuildQueryString collects the fields that carry a q attribute.
// The first violated rule, in field declaration order, decides the error.
// Pure functions; thread-safe.
#pragma once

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

namespace internal {
std::pair<nlohmann::json, core::Error> BuildRequestBody(const RecordInfo& info, const void* record,
                                                        std::string_view parent);
std::pair<QueryURL, core::Error> BuildQueryString(const RecordInfo& info, const void* record);
core::Error NotAStruct();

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
