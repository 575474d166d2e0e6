#include "nimbra/params.h"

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
      if (zero == partner_zero) {
        return MissingInput(fmt::format("{}/{}", f.name, f.attrs.xor_),
                            fmt::format("Exactly one of {} and {} must be provided", f.name, f.attrs.xor_));
      }
    }
    if (!f.attrs.or_.empty() && zero && PartnerIsZero(info, f, f.attrs.or_, record)) {
      return MissingInput(fmt::format("{}/{}", f.name, f.attrs.or_),
                          fmt::format("At least one of {} and {} must be provided", f.name, f.attrs.or_));
    }
    if (f.NeverWritten() || zero) continue;
    if (const auto [nested_info, nested] = f.ops->nested(f.Value(record)); nested_info != nullptr) {
      if (auto err = Validate(*nested_info, nested)) return err;
    }
  }
  return {};
}

}  // namespace

std::string QueryURL::Encode() const { return http::EncodeQuery(values); }

std::string QueryURL::String() const {
  std::string query = Encode();
  return query.empty() ? query : "?" + query;
}

namespace internal {

core::Error NotAStruct() { return core::NewError("Options type is not a struct."); }

std::pair<nlohmann::json, core::Error> BuildRequestBody(const RecordInfo& info, const void* record,
                                                        std::string_view parent) {
  if (auto err = Validate(info, record)) return {nlohmann::json(), err};
  nlohmann::json body = EncodeRecord(info, record);
  if (!parent.empty()) body = nlohmann::json{{std::string(parent), std::move(body)}};
  return {std::move(body), core::Error()};
}

std::pair<QueryURL, core::Error> BuildQueryString(const RecordInfo& info, const void* record) {
  QueryURL query;
  for (const auto& f : info.fields) {
    if (f.attrs.q.empty()) continue;
    if (!f.ops->is_zero(f.Value(record))) {
      f.ops->add_query(f.Value(record), std::string(f.attrs.q.substr(0, f.attrs.q.find(','))), query.values);
    } else if (f.attrs.required == "true") {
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
    rest.erase(core::AsciiLowerCase(f.name));
    if (!f.attrs.json.empty() && !f.NeverWritten()) rest.erase(std::string(f.attrs.json));
  }
  return rest;
}

std::string NormalizeURL(std::string url) {
  if (!url.ends_with('/')) url += '/';
  return url;
}

}  // namespace nimbra
