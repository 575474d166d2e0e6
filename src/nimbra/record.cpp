/*
 * Walks a record's field table to test, encode, decode and print an object known only by a void
 * pointer. Each member goes through its ValueOps, whose templates in record.h call back here for a
 * nested record, so records recurse. Nothing checks the pointer: `info` must describe the object's
 * real type.
 */
#include "nimbra/record.h"

#include <algorithm>

#include <fmt/core.h>

#include "core/text.h"

namespace nimbra {

std::string_view FieldInfo::JsonName() const {
  // With no comma, find gives npos and the whole attribute is the name; ",omitempty" leaves an
  // empty name, so the field name is used.
  const std::string_view member = attrs.json.substr(0, attrs.json.find(','));
  return member.empty() ? name : member;
}

bool FieldInfo::OmitEmpty() const {
  const auto comma = attrs.json.find(',');
  return comma != std::string_view::npos && attrs.json.substr(comma + 1) == "omitempty";
}

const FieldInfo* RecordInfo::Find(std::string_view field_name) const {
  const auto it = std::ranges::find(fields, field_name, &FieldInfo::name);
  return it == fields.end() ? nullptr : &*it;
}

namespace internal {
std::string DecodeError::Message() const {
  return fmt::format("json: cannot unmarshal {} into {} of type {}", json_kind_, where_.empty() ? "value" : where_,
                     type_name_);
}

core::Error DecodeError::At(std::string_view record, std::string_view member) const {
  // Errors return from the inside out, so the innermost record's place is the one kept.
  if (!where_.empty()) return core::Error::Make<DecodeError>(*this);
  return core::Error::Make<DecodeError>(json_kind_, type_name_, fmt::format("field {}.{}", record, member));
}

std::string JsonKindName(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::boolean:
      return "bool";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return "number";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::object:
      return "object";
    default:
      return "null";
  }
}

std::string Quote(std::string_view text) { return nlohmann::json(text).dump(); }

bool RecordIsZero(const RecordInfo& info, const void* record) {
  return std::ranges::all_of(info.fields, [&](const FieldInfo& f) { return f.ops->is_zero(f.Value(record)); });
}

nlohmann::json EncodeRecord(const RecordInfo& info, const void* record) {
  auto object = nlohmann::json::object();
  for (const auto& f : info.fields) {
    // A present optional holding "" is still written, since is_empty only asks whether the
    // optional is absent.
    if (f.NeverWritten() || (f.OmitEmpty() && f.ops->is_empty(f.Value(record)))) continue;
    object[std::string(f.JsonName())] = f.ops->to_json(f.Value(record));
  }
  return object;
}

core::Error DecodeRecord(const RecordInfo& info, void* record, const nlohmann::json& value) {
  for (const auto& f : info.fields) {
    if (f.NeverWritten()) continue;
    const std::string name(f.JsonName());
    auto member = value.find(name);
    // Runs only when the exact name is missing, and stops at the first key that matches without
    // regard to case.
    for (auto it = value.begin(); member == value.end() && it != value.end(); ++it) {
      if (core::EqualFoldAscii(it.key(), name)) member = it;
    }
    if (member == value.end()) continue;
    // Fields decoded before a failure keep their new values.
    if (auto err = f.ops->from_json(f.Value(record), *member)) {
      // Only an error that is itself a DecodeError is replaced; one found inside another error
      // must not discard its wrapper.
      if (const auto* mismatch = err.As<DecodeError>(); mismatch != nullptr && mismatch == err.get()) {
        return mismatch->At(info.name, name);
      }
      return err;
    }
  }
  return {};
}

std::string DescribeRecord(const RecordInfo& info, const void* record) {
  std::string text = std::string(info.name) + "{";
  for (size_t i = 0; i < info.fields.size(); ++i) {
    const auto& f = info.fields[i];
    text += fmt::format("{}{}:{}", i ? ", " : "", f.name, f.ops->describe(f.Value(record)));
  }
  return text + "}";
}

}  // namespace internal
}  // namespace nimbra
