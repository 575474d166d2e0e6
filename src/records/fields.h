// Field tables: each record kind describes its persisted fields once.
//
// A row names the field, carries its tags (the column is the first element of
// the `quarn` tag; `json` overrides the JSON member name, which otherwise is
// the field name) and points at the member. JSON encoding and decoding,
// equality and the table bindings all read these rows, so a new field is one
// new row. Tables are immutable static data, safe to read from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "horal/horal.h"

namespace records {

template <class... T>
struct TypeList {};

// The value types a persisted field may have, in FieldKind order. An
// optional type is a nullable field: absent means NULL.
using FieldValueTypes =
    TypeList<std::int64_t, std::optional<std::int64_t>, double, std::optional<double>, float, std::optional<float>,
             bool, std::optional<bool>, std::string, std::optional<std::string>, horal::Time,
             std::optional<horal::Time>, horal::Date, std::optional<horal::Date>>;

enum class FieldKind {
  Int64,
  OptionalInt64,
  Float64,
  OptionalFloat64,
  Float32,
  OptionalFloat32,
  Bool,
  OptionalBool,
  Text,
  OptionalText,
  Time,
  OptionalTime,
  Date,
  OptionalDate,
};

// The kind's type name as descriptors and display texts write it: "int64",
// "float64", "float32", "bool", "string", "horal.Time", "horal.Date", with a
// leading "*" for the optional kinds ("*string").
std::string_view TypeName(FieldKind kind);

namespace detail {
template <class R, class Types>
struct MemberOf;
template <class R, class... T>
struct MemberOf<R, TypeList<T...>> {
  using type = std::variant<T R::*...>;
};
template <class Types>
struct RefsOf;
template <class... T>
struct RefsOf<TypeList<T...>> {
  using type = std::variant<T*...>;
  using const_type = std::variant<const T*...>;
};
}  // namespace detail

// A writable or read-only reference to one field of one record; the
// alternative's index is the field's FieldKind.
using FieldRef = detail::RefsOf<FieldValueTypes>::type;
using ConstFieldRef = detail::RefsOf<FieldValueTypes>::const_type;

// The tag texts of a field, by tag key; an absent tag is empty.
struct FieldTags {
  std::string_view quarn;
  std::string_view json = {};
  std::string_view orm = {};
  std::string_view sql = {};
  std::string_view sql_size = {};
};

// One persisted field of record type R.
template <class R>
struct Field {
  using Record = R;
  using Member = typename detail::MemberOf<R, FieldValueTypes>::type;

  std::string_view name;
  FieldTags tags;
  Member member;

  constexpr FieldKind Kind() const { return static_cast<FieldKind>(member.index()); }
  // The first element of the `quarn` tag.
  constexpr std::string_view Column() const { return tags.quarn.substr(0, tags.quarn.find(',')); }
  constexpr std::string_view JsonKey() const { return tags.json.empty() ? name : tags.json; }

  // References into `record`, which must outlive them.
  FieldRef Ref(R& record) const {
    return std::visit([&](auto m) -> FieldRef { return &(record.*m); }, member);
  }
  ConstFieldRef Ref(const R& record) const {
    return std::visit([&](auto m) -> ConstFieldRef { return &(record.*m); }, member);
  }
};

template <class R>
using FieldTable = std::span<const Field<R>>;

// True when every field of the table is equal in `a` and `b`: numbers by
// value, texts byte for byte, optionals both absent or both equal, calendar
// values the same instant in the same zone.
template <class R>
bool FieldsEqual(FieldTable<R> table, const std::type_identity_t<R>& a, const std::type_identity_t<R>& b) {
  for (const Field<R>& field : table) {
    bool equal = std::visit([&](auto m) { return a.*m == b.*m; }, field.member);
    if (!equal) return false;
  }
  return true;
}

}  // namespace records
