/*
 * Gives the different kinds of answer body one JSON view. Extraction and printing both go through
 * BodyAsJSON, which copies only raw bytes, and Member hands its find on as a pointer that the
 * templates in the header then decode.
 */
#include "nimbra/results.h"

#include "core/fatal.h"

namespace nimbra {

const nlohmann::json& BodyAsJSON(const Body& body, nlohmann::json& scratch) {
  if (const auto* json = std::get_if<nlohmann::json>(&body)) return *json;
  if (const auto* raw = std::get_if<RawBytes>(&body)) {
    scratch = raw->bytes;
  } else {
    scratch = nullptr;
  }
  return scratch;
}

std::string BodyKindName(const Body& body) {
  if (std::holds_alternative<RawBytes>(body)) return "byte string";
  const auto* json = std::get_if<nlohmann::json>(&body);
  if (json == nullptr) return "nothing";
  if (json->is_object()) return "JSON object";
  if (json->is_array()) return "JSON list";
  if (json->is_string()) return "string";
  if (json->is_number()) return "number";
  if (json->is_boolean()) return "boolean";
  return "null";
}

std::pair<const nlohmann::json*, core::Error> Result::Member(std::string_view label) const {
  // Static because the returned pointer must outlive this call. The local scratch may not be
  // pointed into: it holds null or a string, and both return before the lookup.
  static const nlohmann::json kNull;
  nlohmann::json scratch;
  const nlohmann::json& whole = BodyAsJSON(Body, scratch);
  // An absent body counts as an object without members, not as a type mismatch.
  if (whole.is_null()) return {&kNull, core::Error()};
  if (!whole.is_object()) {
    return {nullptr, core::Errorf("json: cannot unmarshal {} into value of type map[string]any JSON value",
                                  internal::JsonKindName(whole))};
  }
  const auto it = whole.find(label);
  return {it == whole.end() ? &kNull : &*it, core::Error()};
}

std::string Result::PrettyPrintJSON() const {
  try {
    nlohmann::json scratch;
    return BodyAsJSON(Body, scratch).dump(2);
  } catch (const nlohmann::json::exception& e) {
    throw core::Fatal(e.what());
  }
}

}  // namespace nimbra
