// records binding: the records' field tables (fields.h) seen through the
// record mapper's interfaces, so that every record kind is described once.
//
//   DescriptorOf<F>(name)    the mapper's descriptor of the fields F declares
//   FieldsStruct<R, F>       the Struct operations of record R over F's fields
//   LogRow<R, F>             R followed by the four log fields, as a Struct
//   BoundView<R>             a View over a descriptor whose records are R
//   FieldsFilter<F>          F's fields as the filter builder visits them
//
// F is a record kind's field struct (UnitFields, ...), R the record type
// deriving from it. Descriptors and views are immutable and safe to share
// between threads; a record belongs to one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/fatal.h"
#include "core/value.h"
#include "horal/horal.h"
#include "quarn/base.h"
#include "quarn/binding.h"
#include "quarn/values.h"
#include "records/fields.h"
#include "sql/dest.h"

// Calendar fields are written as TypeName(FieldKind) writes them.
template <>
struct quarn::TypeNameOf<horal::Time> {
  static constexpr std::string_view value = "horal.Time";
};
template <>
struct quarn::TypeNameOf<horal::Date> {
  static constexpr std::string_view value = "horal.Date";
};

namespace records {

// The field struct (UnitFields, ...) of a record type, as its table names it.
template <class R>
using FieldsOf = typename decltype(R::Table())::value_type::Record;

// The mapper's tags of a field.
inline quarn::Tags QuarnTags(const FieldTags& tags) {
  return {std::string(tags.quarn), std::string(tags.orm), std::string(tags.sql), std::string(tags.sql_size)};
}

// The descriptor of the view `sqlName` whose columns are F's fields, in
// table order: Type is F's record name, no schema, no key (PKFieldIndex -1).
template <class F>
quarn::StructInfo DescriptorOf(std::string_view sqlName) {
  quarn::StructInfo info;
  info.Type = std::string(F::kTypeName);
  info.SQLName = std::string(sqlName);
  for (const Field<F>& field : F::Table()) {
    quarn::FieldInfo entry;
    entry.Name = std::string(field.name);
    entry.Type = std::string(TypeName(field.Kind()));
    entry.ConsiderTag(false, field.name, QuarnTags(field.tags));
    info.Fields.push_back(std::move(entry));
  }
  return info;
}

// A writable reference to one field of `record`, which must outlive it.
template <class F>
sql::Dest DestOf(F& record, const Field<F>& field) {
  return std::visit([&](auto member) { return sql::Dest(&(record.*member)); }, field.member);
}

// The field named `name` of F's table; null for any other name.
template <class F>
const Field<F>* FieldNamed(std::string_view name) {
  for (const Field<F>& field : F::Table()) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

// FieldPointerByName of every name, in order; Pointers() for no names. A
// name the record does not map is fatal: "Invalid field name:<name>".
std::vector<sql::Dest> PointersByNames(quarn::Struct& record, const std::vector<std::string>& names);

// The Struct operations of R over the fields of F, in table order; R derives
// from F and from FieldsStruct<R, F>, and declares View() itself.
template <class R, class F>
class FieldsStruct : public quarn::Struct {
 public:
  std::optional<sql::Dest> FieldPointerByName(std::string_view name) override {
    const Field<F>* field = FieldNamed<F>(name);
    if (field == nullptr) return std::nullopt;
    return DestOf(fields(), *field);
  }
  std::vector<sql::Dest> FieldPointersByNames(const std::vector<std::string>& names) override {
    return PointersByNames(*this, names);
  }
  std::vector<sql::Dest> Pointers() override {
    std::vector<sql::Dest> pointers;
    pointers.reserve(F::Table().size());
    for (const Field<F>& field : F::Table()) pointers.push_back(DestOf(fields(), field));
    return pointers;
  }
  // "Name: <value> (<type>)" for every field, joined with ", ".
  std::string String() const override {
    std::string text;
    for (const Field<F>& field : F::Table()) {
      if (!text.empty()) text += ", ";
      text += std::string(field.name) + ": " +
              std::visit([&](auto member) { return quarn::Inspect(fields().*member, true); }, field.member);
    }
    return text;
  }
  sql::Args Values() const override {
    sql::Args values;
    values.reserve(F::Table().size());
    for (const Field<F>& field : F::Table()) {
      values.push_back(std::visit([&](auto member) { return quarn::ToValue(fields().*member); }, field.member));
    }
    return values;
  }

 private:
  F& fields() { return static_cast<F&>(static_cast<R&>(*this)); }
  const F& fields() const { return static_cast<const F&>(static_cast<const R&>(*this)); }
};

// The four fields a log table adds to its main table's columns.
struct LogFields {
  std::optional<std::string> LogAuthor;
  std::string LogAction;
  core::Timestamp LogDate;  // a plain date and time, not a horal::Time
  std::string LogComment;

  // Their bindings: columns "log_author", "log_action", "log_date",
  // "log_comment".
  static const quarn::FieldTable<LogFields>& Fields();
};

// A log row: the record R (whose own operations act on it) followed by the
// log fields; its Struct operations cover F's fields, then the log fields.
// The concrete log-row type declares View().
template <class R, class F>
class LogRow : public R, public LogFields {
 public:
  std::optional<sql::Dest> FieldPointerByName(std::string_view name) override {
    if (const Field<F>* field = FieldNamed<F>(name)) return DestOf(record(), *field);
    return LogFields::Fields().FieldPointerByName(log(), name);
  }
  std::vector<sql::Dest> FieldPointersByNames(const std::vector<std::string>& names) override {
    return PointersByNames(*this, names);
  }
  std::vector<sql::Dest> Pointers() override {
    std::vector<sql::Dest> pointers = R::Pointers();
    for (const sql::Dest& pointer : LogFields::Fields().Pointers(log())) pointers.push_back(pointer);
    return pointers;
  }
  std::string String() const override { return R::String() + ", " + LogFields::Fields().String(log()); }
  sql::Args Values() const override {
    sql::Args values = R::Values();
    for (core::Value& value : LogFields::Fields().Values(log())) values.push_back(std::move(value));
    return values;
  }

 private:
  F& record() { return static_cast<F&>(*this); }
  LogFields& log() { return static_cast<LogFields&>(*this); }
  const LogFields& log() const { return static_cast<const LogFields&>(*this); }
};

// A view over a fixed descriptor whose records are new R values. Column
// names are looked up by field name in the descriptor.
template <class R>
class BoundView : public quarn::View {
 public:
  explicit BoundView(quarn::StructInfo info) : info_(std::move(info)) {}

  std::string ColumnNameByFieldName(std::string_view fieldName) const override {
    for (const quarn::FieldInfo& field : info_.Fields) {
      if (field.Name == fieldName) return field.Column;
    }
    return {};
  }
  std::vector<std::string> Columns() const override { return info_.Columns(); }
  std::string Name() const override { return info_.SQLName; }
  std::unique_ptr<quarn::Struct> NewStruct() const override { return std::make_unique<R>(); }
  std::string Schema() const override { return info_.SQLSchema; }

 protected:
  const quarn::StructInfo& info() const { return info_; }

 private:
  quarn::StructInfo info_;
};

// F's fields, in table order, as GetWhereTailForFilter visits them. Holds a
// reference to `record`, which must outlive it.
template <class F>
class FieldsFilter final : public quarn::Filter {
 public:
  explicit FieldsFilter(const F& record) : record_(record) {}

  std::vector<quarn::FilterField> FilterFields() const override {
    std::vector<quarn::FilterField> visited;
    visited.reserve(F::Table().size());
    for (const Field<F>& field : F::Table()) {
      quarn::FilterField f;
      f.name = std::string(field.name);
      f.tags = QuarnTags(field.tags);
      std::visit(
          [&](auto member) {
            f.isZero = quarn::IsZero(record_.*member);
            f.value = quarn::ToValue(record_.*member);
          },
          field.member);
      f.typeName = std::string(TypeName(field.Kind()));
      visited.push_back(std::move(f));
    }
    return visited;
  }

 private:
  const F& record_;
};

}  // namespace records
