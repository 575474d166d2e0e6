// Records that describe themselves: one field table per record type.
//
// An options or answer record declares, once, each field's name, its member
// and its attributes (json, required, xor, or, q):
//
//   struct AssignOpts {
//     std::string UserID, GroupID;
//     static const nimbra::RecordInfo& Fields();  // in the .cpp:
//   };
//   ... static const RecordInfo info{"AssignOpts", {
//         Field<&AssignOpts::UserID>("UserID", {.xor_ = "GroupID"}),
//         Field<&AssignOpts::GroupID>("GroupID", {.xor_ = "UserID"})}};
//
// The builders (params.h) validate and encode through the table; results.h
// decodes answers through it. Supported member types: std::string, bool,
// integers, double, Timestamp, nlohmann::json, other described records, and
// std::optional / std::vector / std::map<std::string, ...> of these. Tables are
// built once and read-only afterwards, so they are safe to share.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "http/url.h"
#include "nimbra/time.h"

namespace nimbra {

// The attributes of one field. `xor` and `or` are words C++ reserves, hence
// the trailing underscore of those two.
struct Attrs {
  std::string_view json = {};      // member name, optionally ",omitempty"; or "-"
  std::string_view required = {};  // "true": must not be zero
  std::string_view xor_ = {};      // partner field: exactly one of the two is given
  std::string_view or_ = {};       // partner field: at least one of the two is given
  std::string_view q = {};         // query parameter name, optionally followed by ","
};

// Query parameters by name; values of one name keep the order they were added.
using QueryValues = http::QueryValues;

struct RecordInfo;

// The operations on a value of one member type, shared by every field of that
// type: one table per type, not per member (the value is passed as void*,
// checked by the typed Field<> that pairs the table with its member).
struct ValueOps {
  // Zero by the builders' rule: an absent optional, an empty text or
  // container, 0, false, a record whose every field is zero.
  bool (*is_zero)(const void* value);
  // As is_zero, but a present optional is judged by the value it holds.
  bool (*is_zero_behind_reference)(const void* value);
  // Left out under ",omitempty".
  bool (*is_empty)(const void* value);
  nlohmann::json (*to_json)(const void* value);
  core::Error (*from_json)(void* value, const nlohmann::json& json);
  void (*add_query)(const void* value, const std::string& name, QueryValues& out);
  // The nested record (by value or in a present optional), else {nullptr, nullptr}.
  std::pair<const RecordInfo*, const void*> (*nested)(const void* value);
  std::string (*describe)(const void* value);
};

// One field of a record type: its name, attributes, the operations on its
// type and where its member lies in a record object of that type.
struct FieldInfo {
  std::string_view name;
  Attrs attrs;
  const ValueOps* ops;
  const void* (*member)(const void* record);

  // The member of a record object: ops->is_zero(f.Value(record)).
  const void* Value(const void* record) const { return member(record); }
  // The record object is not const, so neither is its member.
  void* Value(void* record) const { return const_cast<void*>(member(record)); }
  // The JSON member name: the json attribute before ",", or the field name.
  std::string_view JsonName() const;
  bool OmitEmpty() const;
  bool NeverWritten() const { return attrs.json == "-"; }
};

struct RecordInfo {
  std::string_view name;
  std::vector<FieldInfo> fields;

  // The field of that name, or nullptr.
  const FieldInfo* Find(std::string_view field_name) const;
};

// A described record type.
template <class T>
concept Record = requires {
  { T::Fields() } -> std::same_as<const RecordInfo&>;
};

namespace internal {

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;
template <class T>
inline constexpr bool kIsVector = false;
template <class T>
inline constexpr bool kIsVector<std::vector<T>> = true;
template <class T>
inline constexpr bool kIsMap = false;
template <class T>
inline constexpr bool kIsMap<std::map<std::string, T>> = true;
template <class T>
inline constexpr bool kUnsupported = false;

// A JSON value of the wrong kind for its target.
class DecodeError : public core::ErrorBase {
 public:
  DecodeError(std::string json_kind, std::string type_name, std::string where)
      : json_kind_(std::move(json_kind)), type_name_(std::move(type_name)), where_(std::move(where)) {}
  std::string Message() const override;
  // The same error placed at a record's field, unless it is placed already.
  core::Error At(std::string_view record, std::string_view member) const;

 private:
  std::string json_kind_;
  std::string type_name_;
  std::string where_;
};

// "string", "number", "bool", "array", "object" or "null".
std::string JsonKindName(const nlohmann::json& value);
std::string Quote(std::string_view text);

bool RecordIsZero(const RecordInfo& info, const void* record);
nlohmann::json EncodeRecord(const RecordInfo& info, const void* record);
core::Error DecodeRecord(const RecordInfo& info, void* record, const nlohmann::json& value);
std::string DescribeRecord(const RecordInfo& info, const void* record);

template <class T>
std::string TypeName() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_integral_v<T>) {
    return (std::is_signed_v<T> ? "int" : "uint") + std::to_string(8 * sizeof(T));
  } else if constexpr (std::is_floating_point_v<T>) {
    return "float64";
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    return "timestamp";
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return "any JSON value";
  } else if constexpr (kIsOptional<T>) {
    return "*" + TypeName<typename T::value_type>();
  } else if constexpr (kIsVector<T>) {
    return "[]" + TypeName<typename T::value_type>();
  } else if constexpr (kIsMap<T>) {
    return "map[string]" + TypeName<typename T::mapped_type>();
  } else if constexpr (Record<T>) {
    return std::string(T::Fields().name);
  } else {
    return "unsupported type";
  }
}

template <class T>
bool IsZero(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return v.empty();
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    return v == Timestamp{};
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return v.is_null();
  } else if constexpr (kIsOptional<T>) {
    return !v.has_value();
  } else if constexpr (kIsVector<T> || kIsMap<T>) {
    // A C++ container has no "absent" state; empty stands for it.
    return v.empty();
  } else if constexpr (Record<T>) {
    return RecordIsZero(T::Fields(), &v);
  } else {
    static_assert(kUnsupported<T>, "field type not supported by the record tables");
  }
}

template <class T>
bool IsEmpty(const T& v) {
  if constexpr (Record<T> || std::is_same_v<T, Timestamp>) {
    return false;  // records and instants are never left out
  } else {
    return IsZero(v);
  }
}

template <class T>
nlohmann::json ToJSON(const T& v) {
  if constexpr (std::is_same_v<T, Timestamp>) {
    return FormatRFC3339(v);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T> ||
                       std::is_same_v<T, nlohmann::json>) {
    return v;
  } else if constexpr (kIsOptional<T>) {
    return v ? ToJSON(*v) : nlohmann::json();
  } else if constexpr (kIsVector<T>) {
    auto list = nlohmann::json::array();
    for (const auto& item : v) list.push_back(ToJSON(item));
    return list;
  } else if constexpr (kIsMap<T>) {
    auto object = nlohmann::json::object();
    for (const auto& [key, item] : v) object[key] = ToJSON(item);
    return object;
  } else if constexpr (Record<T>) {
    return EncodeRecord(T::Fields(), &v);
  } else {
    static_assert(kUnsupported<T>, "field type not supported by the record tables");
  }
}

template <class T>
core::Error Mismatch(const nlohmann::json& j) {
  return core::Error::Make<DecodeError>(JsonKindName(j), TypeName<T>(), "");
}

// Decodes a JSON value into `out`. A null leaves `out` as it was (an optional
// becomes absent); members of a record are matched by name, exactly first,
// otherwise ignoring letter case; unknown members are ignored. Fails with
// DecodeError on a value of the wrong kind, or with the time reader's error.
template <class T>
core::Error FromJSON(const nlohmann::json& j, T& out) {
  if constexpr (kIsOptional<T>) {
    if (j.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type value = out ? *out : typename T::value_type{};
    if (auto err = FromJSON(j, value)) return err;
    out = std::move(value);
    return {};
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    out = j;
    return {};
  } else {
    if (j.is_null()) return {};
    if constexpr (std::is_same_v<T, std::string>) {
      if (!j.is_string()) return Mismatch<T>(j);
      out = j.get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!j.is_boolean()) return Mismatch<T>(j);
      out = j.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
      if (j.is_number_unsigned()) {
        const auto n = j.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return Mismatch<T>(j);
        out = static_cast<T>(n);
      } else if (j.is_number_integer()) {
        const auto n = j.get<std::int64_t>();
        if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            (n > 0 && static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
          return Mismatch<T>(j);
        }
        out = static_cast<T>(n);
      } else {
        return Mismatch<T>(j);
      }
    } else if constexpr (std::is_floating_point_v<T>) {
      if (!j.is_number()) return Mismatch<T>(j);
      out = j.get<double>();
    } else if constexpr (std::is_same_v<T, Timestamp>) {
      if (!j.is_string()) return Mismatch<T>(j);
      auto [t, err] = ParseRFC3339(j.get<std::string>());
      if (err) return err;
      out = t;
    } else if constexpr (kIsVector<T>) {
      if (!j.is_array()) return Mismatch<T>(j);
      out.clear();
      for (const auto& item : j) {
        typename T::value_type value{};
        if (auto err = FromJSON(item, value)) return err;
        out.push_back(std::move(value));
      }
    } else if constexpr (kIsMap<T>) {
      if (!j.is_object()) return Mismatch<T>(j);
      for (const auto& [key, item] : j.items()) {
        typename T::mapped_type value{};
        if (auto err = FromJSON(item, value)) return err;
        out[key] = std::move(value);
      }
    } else if constexpr (Record<T>) {
      if (!j.is_object()) return Mismatch<T>(j);
      return DecodeRecord(T::Fields(), &out, j);
    } else {
      static_assert(kUnsupported<T>, "field type not supported by the record tables");
    }
    return {};
  }
}

// Adds the query parameters of a value that is not zero: texts, 64-bit
// integers, booleans, lists of those two, and a text map in the form
// "{'k':'v', ...}". Values of other kinds add nothing.
template <class T>
void AddQuery(const T& v, const std::string& name, QueryValues& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    out[name].push_back(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    out[name].push_back(v ? "true" : "false");
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    out[name].push_back(std::to_string(v));
  } else if constexpr (kIsOptional<T>) {
    if (v) AddQuery(*v, name, out);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>> || std::is_same_v<T, std::vector<std::int64_t>>) {
    for (const auto& item : v) AddQuery(item, name, out);
  } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
    std::string entries;
    for (const auto& [key, value] : v) {
      if (!entries.empty()) entries += ", ";
      entries += "'" + key + "':'" + value + "'";
    }
    out[name].push_back("{" + entries + "}");
  }
}

// The value written out in full, records as Name{Field:value, ...}.
template <class T>
std::string Describe(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return Quote(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return nlohmann::json(v).dump();
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    return FormatRFC3339(v);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return v.dump();
  } else if constexpr (kIsOptional<T>) {
    if (!v) return "nil";
    // Appended rather than "&" + ...: g++ 12 at -O3 warns falsely (-Wrestrict) on the latter.
    std::string text = "&";
    return text += Describe(*v);
  } else if constexpr (kIsVector<T>) {
    std::string text = TypeName<T>() + "{";
    for (size_t i = 0; i < v.size(); ++i) text += (i ? ", " : "") + Describe(v[i]);
    return text + "}";
  } else if constexpr (kIsMap<T>) {
    std::string text = TypeName<T>() + "{";
    for (const auto& [key, item] : v) text += (text.back() == '{' ? "" : ", ") + Quote(key) + ":" + Describe(item);
    return text + "}";
  } else if constexpr (Record<T>) {
    return DescribeRecord(T::Fields(), &v);
  } else {
    static_assert(kUnsupported<T>, "field type not supported by the record tables");
  }
}

template <class>
struct MemberOf;
template <class R, class M>
struct MemberOf<M R::*> {
  using record = R;
  using member = M;
};

template <class M>
const M& As(const void* value) {
  return *static_cast<const M*>(value);
}

template <class M>
inline constexpr ValueOps kValueOps{
    .is_zero = [](const void* v) { return IsZero(As<M>(v)); },
    .is_zero_behind_reference =
        [](const void* v) {
          if constexpr (kIsOptional<M>) {
            return !As<M>(v) || IsZero(*As<M>(v));
          } else {
            return IsZero(As<M>(v));
          }
        },
    .is_empty = [](const void* v) { return IsEmpty(As<M>(v)); },
    .to_json = [](const void* v) { return ToJSON(As<M>(v)); },
    .from_json = [](void* v, const nlohmann::json& j) { return FromJSON(j, *static_cast<M*>(v)); },
    .add_query = [](const void* v, const std::string& n, QueryValues& out) { AddQuery(As<M>(v), n, out); },
    .nested = [](const void* v) -> std::pair<const RecordInfo*, const void*> {
      if constexpr (Record<M>) {
        return {&M::Fields(), v};
      } else if constexpr (kIsOptional<M>) {
        if constexpr (Record<typename M::value_type>) {
          if (As<M>(v)) return {&M::value_type::Fields(), &*As<M>(v)};
        }
        return {nullptr, nullptr};
      } else {
        return {nullptr, nullptr};
      }
    },
    .describe = [](const void* v) { return Describe(As<M>(v)); },
};

template <auto Member>
const void* MemberAt(const void* record) {
  using R = typename MemberOf<decltype(Member)>::record;
  return &(static_cast<const R*>(record)->*Member);
}

}  // namespace internal

// The table row of the member `Member` (a pointer to a data member), named
// `name` with the given attributes.
template <auto Member>
FieldInfo Field(std::string_view name, Attrs attrs = {}) {
  using M = typename internal::MemberOf<decltype(Member)>::member;
  return FieldInfo{name, attrs, &internal::kValueOps<M>, &internal::MemberAt<Member>};
}

}  // namespace nimbra
