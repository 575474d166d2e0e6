#include "nimbra/results.h"

#include "core/fatal.h"

namespace nimbra {

nlohmann::json BodyAsJSON(const Body& body) {
  if (const auto* json = std::get_if<nlohmann::json>(&body)) return *json;
  if (const auto* raw = std::get_if<RawBytes>(&body)) return raw->bytes;
  return nlohmann::json();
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

std::pair<nlohmann::json, core::Error> Result::Member(std::string_view label) const {
  const nlohmann::json whole = BodyAsJSON(Body);
  if (whole.is_null()) return {nlohmann::json(), core::Error()};
  if (!whole.is_object()) {
    return {nlohmann::json(), core::Errorf("json: cannot unmarshal {} into value of type map[string]any JSON value",
                                           internal::JsonKindName(whole))};
  }
  const auto it = whole.find(std::string(label));
  return {it == whole.end() ? nlohmann::json() : *it, core::Error()};
}

std::string Result::PrettyPrintJSON() const {
  try {
    return BodyAsJSON(Body).dump(2);
  } catch (const nlohmann::json::exception& e) {
    throw core::Fatal(e.what());
  }
}

}  // namespace nimbra
