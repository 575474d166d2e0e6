/*
 * Turns option records, described by a table of fields and their attributes, into request bodies
 * and query strings. A body is validated first, then built either as a JSON value through
 * EncodeRecord or directly as text, where BodyMembers settles which members appear and in what
 * order and the Append functions write them. The text has to equal what dump() gives for the
 * value, so a change to omission, order or escaping must hold on both paths. The Append functions
 * report failure as false, and the body builder then drops its partly written text.
 */
#include "nimbra/params.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include <fmt/core.h>

#include "core/fatal.h"
#include "core/text.h"
#include "http/url.h"

namespace nimbra {
namespace {

core::Error MissingInput(std::string argument, std::string info) {
  auto err = std::make_shared<ErrMissingInput>();
  err->Argument = std::move(argument);
  err->Info = std::move(info);
  return core::Error(std::move(err));
}

// A partner named in an xor or or attribute must be a field of the record.
const FieldInfo& Partner(const RecordInfo& info, const FieldInfo& field, std::string_view partner) {
  const FieldInfo* found = info.Find(partner);
  // An unknown partner is a mistake in the field table, not in the caller's input, so it throws
  // instead of returning an error.
  if (found == nullptr) {
    throw core::Fatal(fmt::format("nimbra: field {}.{} names the unknown partner field {}", info.name, field.name,
                                  partner));
  }
  return *found;
}

// The partner's value is zero, or it is a present optional holding a zero.
bool PartnerIsZero(const RecordInfo& info, const FieldInfo& field, std::string_view partner, const void* record) {
  const FieldInfo& other = Partner(info, field, partner);
  return other.ops->is_zero_behind_reference(other.Value(record));
}

core::Error Validate(const RecordInfo& info, const void* record) {
  for (const auto& f : info.fields) {
    const bool zero = f.ops->is_zero(f.Value(record));
    if (f.attrs.required == "true" && zero) return MissingInput(std::string(f.name), "");
    if (!f.attrs.xor_.empty()) {
      const bool partner_zero = PartnerIsZero(info, f, f.attrs.xor_, record);
      // Equal flags mean that both are set or both are zero, and either breaks the rule; with one
      // set and the other zero the flags differ and the check passes.
      if (zero == partner_zero) {
        return MissingInput(fmt::format("{}/{}", f.name, f.attrs.xor_),
                            fmt::format("Exactly one of {} and {} must be provided", f.name, f.attrs.xor_));
      }
    }
    if (!f.attrs.or_.empty() && zero && PartnerIsZero(info, f, f.attrs.or_, record)) {
      return MissingInput(fmt::format("{}/{}", f.name, f.attrs.or_),
                          fmt::format("At least one of {} and {} must be provided", f.name, f.attrs.or_));
    }
    // Rules inside a nested record apply only once that record is set: a required field within a
    // zero one raises no error.
    if (f.NeverWritten() || zero) continue;
    if (const auto [nested_info, nested] = f.ops->nested(f.Value(record)); nested_info != nullptr) {
      if (auto err = Validate(*nested_info, nested)) return err;
    }
  }
  return {};
}

// The escape of an ASCII character in a JSON string, "" for none: the short
// forms, \u00xx (lower-case digits) for the other controls.
std::string_view Escape(unsigned char c, char (&scratch)[7]) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default:
      if (c >= 0x20) return {};
      static constexpr char kHex[] = "0123456789abcdef";
      scratch[4] = kHex[c >> 4];
      scratch[5] = kHex[c & 15];
      return {scratch, 6};
  }
}

template <class Integer>
void AppendInteger(std::string& out, Integer n) {
  // The longest 64-bit integers take 20 characters, -9223372036854775808 for one, so to_chars
  // cannot run out of room and its error code is not read.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

// A member of a body as it is written: by name, from the record's field or
// from the extra members.
struct BodyMember {
  // BodyMembers sets exactly one of field and extra. They point into the field table and the extra
  // map, which must outlive this entry.
  std::string_view name;
  const FieldInfo* field = nullptr;
  const nlohmann::json* extra = nullptr;
};

// The field's value as JSON text: texts and booleans straight from the
// member, other types through their JSON value.
bool AppendField(std::string& out, const FieldInfo& f, const void* record) {
  const void* value = f.Value(record);
  // The address of the operations table identifies the member's type, which is what makes the cast
  // in As valid.
  if (f.ops == &internal::kValueOps<std::string>) return AppendJSONString(out, internal::As<std::string>(value));
  if (f.ops == &internal::kValueOps<bool>) {
    out += internal::As<bool>(value) ? "true" : "false";
    return true;
  }
  if (f.ops == &internal::kValueOps<std::optional<bool>>) {
    const auto& flag = internal::As<std::optional<bool>>(value);
    out += !flag ? "null" : *flag ? "true" : "false";
    return true;
  }
  return AppendJSON(out, f.ops->to_json(value));
}

// The members of the record's object in the order dump() writes them: by
// name, and of two of one name the later (an extra member over a field).
std::vector<BodyMember> BodyMembers(const RecordInfo& info, const void* record, const ExtraMembers& extra) {
  std::vector<BodyMember> members;
  members.reserve(info.fields.size() + extra.size());
  for (const auto& f : info.fields) {
    // An empty field is left out only if its attributes allow it; otherwise it is written with its
    // empty value.
    if (f.NeverWritten() || (f.OmitEmpty() && f.ops->is_empty(f.Value(record)))) continue;
    members.push_back({.name = f.JsonName(), .field = &f});
  }
  for (const auto& [name, value] : extra) members.push_back({.name = name, .extra = &value});
  // The sort must be stable: fields were pushed before extra members, so where both are called
  // "name" the extra one stays second and replaces the field below.
  std::ranges::stable_sort(members, {}, &BodyMember::name);
  // Of each run of one name the last stays, at the place of the first.
  std::vector<BodyMember> kept;
  kept.reserve(members.size());
  for (const BodyMember& m : members) {
    if (!kept.empty() && kept.back().name == m.name) {
      kept.back() = m;
    } else {
      kept.push_back(m);
    }
  }
  return kept;
}

}  // namespace

bool AppendJSONString(std::string& out, std::string_view text) {
  char scratch[7] = {'\\', 'u', '0', '0'};
  out += '"';
  std::size_t plain = 0;  // the start of the run not yet appended
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (internal::kPlainInString[c]) {
      ++at;
      continue;
    }
    if (c >= 0x80) {
      // A well-formed sequence is skipped as a whole and stays in the pending run, so it is copied
      // unescaped.
      const std::size_t length = internal::SequenceLength(text, at);
      if (length == 0) return false;
      at += length;
      continue;
    }
    if (const std::string_view escaped = Escape(c, scratch); !escaped.empty()) {
      // The pending run goes out before the escape. For the text ab"c this appends ab, then the
      // escaped quote, and plain moves to 3, so that c is appended after the loop.
      out.append(text.substr(plain, at - plain));
      out += escaped;
      plain = at + 1;
    }
    ++at;
  }
  out.append(text.substr(plain));
  out += '"';
  return true;
}

bool AppendJSON(std::string& out, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      out += "null";
      return true;
    case nlohmann::json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return true;
    case nlohmann::json::value_t::string:
      return AppendJSONString(out, value.get_ref<const std::string&>());
    case nlohmann::json::value_t::number_integer:
      AppendInteger(out, value.get<std::int64_t>());
      return true;
    case nlohmann::json::value_t::number_unsigned:
      // Unsigned values keep their own case because those above 9223372036854775807 do not fit the
      // signed type.
      AppendInteger(out, value.get<std::uint64_t>());
      return true;
    default:
      // Numbers with a fraction, lists and objects: the library writes them.
      try {
        // dump() finishes its own string before anything is appended, so a throw here leaves out
        // as it was.
        out += value.dump();
        return true;
      } catch (const nlohmann::json::exception&) {
        return false;
      }
  }
}

std::string QueryURL::Encode() const { return http::EncodeQuery(values); }

std::string QueryURL::String() const {
  std::string query = Encode();
  return query.empty() ? query : "?" + query;
}

namespace internal {

std::size_t SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  // 0xC0 and 0xC1 could only begin overlong forms, and 0x80 to 0xBF only continue a sequence; none
  // of them matches a branch, so they give 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    // Without this bound ED A0 80 would pass, which encodes the surrogate U+D800.
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The length is tested first, so the second byte is read only if it exists: E2 82 at the end of
  // the text needs three bytes and gives 0.
  if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = at + 2; i < at + length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

core::Error NotAStruct() { return core::NewError("Options type is not a struct."); }

core::Error BodyNotUTF8() { return core::NewError("nimbra: the JSON request body holds text that is not UTF-8"); }

core::Error ValidateRecord(const RecordInfo& info, const void* record) { return Validate(info, record); }

std::pair<nlohmann::json, core::Error> BuildRequestBody(const RecordInfo& info, const void* record,
                                                        std::string_view parent) {
  if (auto err = Validate(info, record)) return {nlohmann::json(), err};
  nlohmann::json body = EncodeRecord(info, record);
  // The object is built completely before it is assigned back, so body can be moved into it;
  // parent "user" gives {"user":{...}}.
  if (!parent.empty()) body = nlohmann::json{{std::string(parent), std::move(body)}};
  return {std::move(body), core::Error()};
}

std::pair<std::string, core::Error> BuildRequestBodyText(const RecordInfo& info, const void* record,
                                                         std::string_view parent, const ExtraMembers& extra) {
  if (auto err = Validate(info, record)) return {"", err};
  std::string text;
  text.reserve(256);
  if (!parent.empty()) {
    text += '{';
    if (!AppendJSONString(text, parent)) return {"", BodyNotUTF8()};
    text += ':';
  }
  text += '{';
  for (const BodyMember& m : BodyMembers(info, record, extra)) {
    // No written value ends in an opening brace, since strings close with a quote and objects with
    // a closing brace. A final opening brace therefore means that no member has been written yet.
    if (text.back() != '{') text += ',';
    if (!AppendJSONString(text, m.name)) return {"", BodyNotUTF8()};
    text += ':';
    if (!(m.field != nullptr ? AppendField(text, *m.field, record) : AppendJSON(text, *m.extra))) {
      return {"", BodyNotUTF8()};
    }
  }
  // The second brace closes the outer object opened for parent.
  text += parent.empty() ? "}" : "}}";
  return {std::move(text), core::Error()};
}

std::pair<QueryURL, core::Error> BuildQueryString(const RecordInfo& info, const void* record) {
  QueryURL query;
  for (const auto& f : info.fields) {
    if (f.attrs.q.empty()) continue;
    if (!f.ops->is_zero(f.Value(record))) {
      // The parameter's name is the q text up to its first comma, or all of it when there is none:
      // "limit,x" gives "limit".
      f.ops->add_query(f.Value(record), std::string(f.attrs.q.substr(0, f.attrs.q.find(','))), query.values);
    } else if (f.attrs.required == "true") {
      // Of the validation rules only required is checked here, and only for fields with a q
      // attribute; other zero fields are left out silently.
      return {QueryURL{}, core::Errorf("Required query parameter [{}] not set.", f.name)};
    }
  }
  return {std::move(query), core::Error()};
}

}  // namespace internal

nlohmann::json RemainingKeys(const RecordInfo& info, const nlohmann::json& object) {
  if (!object.is_object()) return nlohmann::json::object();
  nlohmann::json rest = object;
  for (const auto& f : info.fields) {
    // Erasing an absent key does nothing, so both spellings can be tried without a lookup; the
    // work is done on a copy.
    rest.erase(core::AsciiLowerCase(f.name));
    if (!f.attrs.json.empty() && !f.NeverWritten()) rest.erase(std::string(f.attrs.json));
  }
  return rest;
}

std::string NormalizeURL(std::string url) {
  // An empty URL becomes "/".
  if (!url.ends_with('/')) url += '/';
  return url;
}

}  // namespace nimbra
