// quarn binding: describe a record type's fields once, in one static table,
// and get its descriptor and every record interface from it.
//
//   struct Item : quarn::BoundRecord<Item> {
//     std::int64_t Id = 0;
//     std::optional<std::string> Name;
//     static const quarn::FieldTable<Item>& Fields() {
//       static const quarn::FieldTable<Item> fields({
//           quarn::BindField<Item, &Item::Id>("Id", {.quarn = "id,pk"}),
//           quarn::BindField<Item, &Item::Name>("Name", {.quarn = "name"}),
//       });
//       return fields;
//     }
//     static const quarn::Table& TheTable();  // a StructTable<Item> over Fields()
//   };
//
// A field is reached through a member pointer or a captureless lambda that
// returns a reference to it (for fields of embedded records). Tables are
// immutable after construction and safe to share between threads; a record
// belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/fatal.h"
#include "quarn/base.h"
#include "quarn/db.h"
#include "quarn/values.h"

namespace quarn {

// One mapped field of record type R: its descriptor entry, its tags and its
// accessors.
template <class R>
struct FieldBinding {
  FieldInfo info;
  Tags tags;
  sql::Dest (*pointer)(R&);
  core::Value (*value)(const R&);
  bool (*isZero)(const R&);
  std::string (*inspect)(const R&);  // Inspect with the type suffix
};

// The binding of the field Access reaches, named name; the descriptor entry
// comes from the tags (ConsiderTag) and the field's C++ type (TypeNameOf).
template <class R, auto Access>
FieldBinding<R> BindField(std::string name, Tags tags, bool imitateOrm = false) {
  using T = std::remove_cvref_t<std::invoke_result_t<decltype(Access), R&>>;
  // Accessors take R&; reading through a const record does not modify it.
  FieldBinding<R> binding;
  binding.info.Name = name;
  binding.info.Type = TypeName<T>();
  binding.info.ConsiderTag(imitateOrm, name, tags);
  binding.tags = std::move(tags);
  binding.pointer = [](R& r) { return sql::Dest(&std::invoke(Access, r)); };
  binding.value = [](const R& r) { return ToValue(std::invoke(Access, const_cast<R&>(r))); };
  binding.isZero = [](const R& r) { return IsZero<T>(std::invoke(Access, const_cast<R&>(r))); };
  binding.inspect = [](const R& r) { return Inspect<T>(std::invoke(Access, const_cast<R&>(r)), true); };
  return binding;
}

// The static field table of record type R, in column order.
template <class R>
class FieldTable {
 public:
  explicit FieldTable(std::vector<FieldBinding<R>> fields) : fields_(std::move(fields)) {}

  // The descriptor; PKFieldIndex is the first field whose tag marks it key.
  StructInfo Info(std::string type, std::string schema, std::string name, bool imitateOrm = false) const {
    StructInfo info;
    info.Type = std::move(type);
    info.SQLSchema = std::move(schema);
    info.SQLName = std::move(name);
    info.ImitateOrm = imitateOrm;
    for (const FieldBinding<R>& field : fields_) {
      if (field.info.IsPK && info.PKFieldIndex < 0) info.PKFieldIndex = static_cast<int>(info.Fields.size());
      info.Fields.push_back(field.info);
    }
    return info;
  }

  std::string ColumnNameByFieldName(std::string_view name) const {
    const FieldBinding<R>* field = Find(name);
    return field ? field->info.Column : std::string();
  }

  std::vector<std::string> Columns() const {
    std::vector<std::string> columns;
    columns.reserve(fields_.size());
    for (const FieldBinding<R>& field : fields_) columns.push_back(field.info.Column);
    return columns;
  }

  std::optional<sql::Dest> FieldPointerByName(R& record, std::string_view name) const {
    const FieldBinding<R>* field = Find(name);
    if (field == nullptr) return std::nullopt;
    return field->pointer(record);
  }

  // Fatal "Invalid field name:<name>" for a name the table lacks.
  std::vector<sql::Dest> FieldPointersByNames(R& record, const std::vector<std::string>& names) const {
    if (names.empty()) return Pointers(record);
    std::vector<sql::Dest> pointers;
    pointers.reserve(names.size());
    for (const std::string& name : names) {
      const FieldBinding<R>* field = Find(name);
      if (field == nullptr) throw core::Fatal("Invalid field name:" + name);
      pointers.push_back(field->pointer(record));
    }
    return pointers;
  }

  std::vector<sql::Dest> Pointers(R& record) const {
    std::vector<sql::Dest> pointers;
    pointers.reserve(fields_.size());
    for (const FieldBinding<R>& field : fields_) pointers.push_back(field.pointer(record));
    return pointers;
  }

  sql::Args Values(const R& record) const {
    sql::Args values;
    values.reserve(fields_.size());
    for (const FieldBinding<R>& field : fields_) values.push_back(field.value(record));
    return values;
  }

  // "Name: <Inspect with type>" for every field, joined with ", ".
  std::string String(const R& record) const {
    std::string text;
    for (const FieldBinding<R>& field : fields_) {
      if (!text.empty()) text += ", ";
      text += field.info.Name + ": " + field.inspect(record);
    }
    return text;
  }

  // The fields as GetWhereTailForFilter visits them.
  std::vector<FilterField> FilterFields(const R& record) const {
    std::vector<FilterField> visited;
    visited.reserve(fields_.size());
    for (const FieldBinding<R>& field : fields_) {
      FilterField f;
      f.name = field.info.Name;
      f.tags = field.tags;
      f.isZero = field.isZero(record);
      f.value = field.value(record);
      f.typeName = field.info.Type;
      visited.push_back(std::move(f));
    }
    return visited;
  }

  const std::vector<FieldBinding<R>>& fields() const { return fields_; }

 private:
  const FieldBinding<R>* Find(std::string_view name) const {
    for (const FieldBinding<R>& field : fields_) {
      if (field.info.Name == name) return &field;
    }
    return nullptr;
  }

  std::vector<FieldBinding<R>> fields_;
};

// A View over R's field table. R derives from Struct and is default-constructible.
template <class R, class Base = View>
class StructView : public Base {
 public:
  explicit StructView(StructInfo info) : info_(std::move(info)) {}
  std::string ColumnNameByFieldName(std::string_view name) const override {
    return R::Fields().ColumnNameByFieldName(name);
  }
  std::vector<std::string> Columns() const override { return info_.Columns(); }
  std::string Name() const override { return info_.SQLName; }
  std::unique_ptr<Struct> NewStruct() const override { return std::make_unique<R>(); }
  std::string Schema() const override { return info_.SQLSchema; }
  const StructInfo& Info() const { return info_; }

 private:
  StructInfo info_;
};

// A Table over R's field table; its descriptor must have a key field.
template <class R>
class StructTable final : public StructView<R, Table> {
 public:
  explicit StructTable(StructInfo info) : StructView<R, Table>(std::move(info)) {
    (void)this->Info().PKField();  // fatal "quarn: not a table" without a key
  }
  std::pair<bool, core::Error> CreateTableIfNotExists(DB& db) const override {
    return db.CreateTableIfNotExists(this->Info());
  }
  std::unique_ptr<Record> NewRecord() const override { return std::make_unique<R>(); }
  std::size_t PKColumnIndex() const override { return static_cast<std::size_t>(this->Info().PKFieldIndex); }
};

// The Struct operations of R from R::Fields() and R::TheView().
template <class R, class Base = Struct>
class BoundStruct : public Base {
 public:
  std::optional<sql::Dest> FieldPointerByName(std::string_view name) override {
    return R::Fields().FieldPointerByName(self(), name);
  }
  std::vector<sql::Dest> FieldPointersByNames(const std::vector<std::string>& names) override {
    return R::Fields().FieldPointersByNames(self(), names);
  }
  std::vector<sql::Dest> Pointers() override { return R::Fields().Pointers(self()); }
  std::string String() const override { return R::Fields().String(self()); }
  sql::Args Values() const override { return R::Fields().Values(self()); }

 protected:
  R& self() { return static_cast<R&>(*this); }
  const R& self() const { return static_cast<const R&>(*this); }
};

// The Struct and Record operations of R from R::Fields() and R::TheTable();
// the key is the field at the table's PKColumnIndex().
template <class R>
class BoundRecord : public BoundStruct<R, Record> {
 public:
  const quarn::View& View() const override { return R::TheTable(); }
  const quarn::Table& Table() const override { return R::TheTable(); }
  bool HasPK() const override { return !Key().isZero(this->self()); }
  sql::Dest PKPointer() override { return Key().pointer(this->self()); }
  core::Value PKValue() const override { return Key().value(this->self()); }
  void SetPK(std::int64_t pk) override { (void)Key().pointer(this->self()).Assign(pk); }

 private:
  static const FieldBinding<R>& Key() { return R::Fields().fields().at(R::TheTable().PKColumnIndex()); }
};

}  // namespace quarn
