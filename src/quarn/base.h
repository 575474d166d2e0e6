// quarn base: descriptors of record types, the record interfaces, field tags
// and the mapper's shared error values.
//
// A record type is described once by a StructInfo (one FieldInfo per mapped
// field, in column order) and reached by the mapper only through View,
// Table, Struct and Record. Descriptors are plain values, shared read-only by
// all threads. A record instance belongs to one thread at a time. The one
// shared mutable state, toOrmFieldName's memo, is guarded by a lock.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/value.h"
#include "sql/sql.h"

namespace quarn {

class DB;
class Filter;
class Struct;
class Record;

// The single-row read that found no row (also: an update or delete by key
// that touched no row, the end of a row iteration). Same value as sql's.
inline const core::Error& ErrNoRows = sql::ErrNoRows;
// Work on a transaction already committed or rolled back. Same value as sql's.
inline const core::Error& ErrTxDone = sql::ErrTxDone;
// "quarn: no primary key": update or delete of a record whose key is zero.
extern const core::Error ErrNoPK;

// The tag texts of one field; a tag that is not present is empty.
struct Tags {
  std::string quarn = {};     // "column,pk,embedded:mode,file:name"
  std::string orm = {};       // "column:name;primary_key;embedded:mode;file:name"
  std::string sql = {};       // "index", "unique_index", or "-"
  std::string sql_size = {};  // decimal column size
};

// What a field tag says about its field.
struct ParsedTag {
  std::string column = {};
  bool isPK = false;
  std::string embedded = {};
  std::string structFile = {};
  friend bool operator==(const ParsedTag&, const ParsedTag&) = default;
};

// Reads a `quarn` tag: the column, then options up to the first unknown one.
ParsedTag ParseStructFieldTag(std::string_view tag);
// Reads the ORM-compatible tag; an empty column becomes toOrmFieldName(fieldName).
ParsedTag ParseStructFieldOrmTag(std::string_view tag, std::string_view fieldName);
// Reads an `sql` tag: (isUnique, hasIndex).
std::pair<bool, bool> parseStructFieldSQLTag(std::string_view tag);
// The lower-case, underscore-separated column name for a field name
// ("ParentId" -> "parent_id", "HTTPServer" -> "http_server"). Memoised.
std::string toOrmFieldName(std::string_view fieldName);
// How many conversions toOrmFieldName has computed (not served from its memo).
std::size_t toOrmFieldNameConversions();

struct FieldInfo {
  std::string Name = {};
  bool IsPK = false;
  bool IsUnique = false;
  bool HasIndex = false;
  std::string Type = {};    // as TypeNameOf writes it; "*" first for an optional
  std::string Column = {};  // empty for a field without a column
  std::vector<FieldInfo> FieldsPath = {};  // enclosing fields, outermost first
  int SQLSize = 0;
  std::string Embedded = {};    // "", "embedded" or "prefixed"
  std::string StructFile = {};  // carried, not interpreted

  // Names of the enclosing fields and this one, joined by ".".
  std::string FullName() const;
  // Fills Column, IsPK, Embedded, StructFile, IsUnique, HasIndex and SQLSize
  // from the tags. A sql_size that is not a decimal integer is fatal.
  void ConsiderTag(bool imitateOrm, std::string_view fieldName, const Tags& tags);

  friend bool operator==(const FieldInfo&, const FieldInfo&) = default;
};

struct StructInfo {
  std::string Type = {};       // record type name, e.g. "Unit"
  std::string SQLSchema = {};  // empty: the connection's default schema
  std::string SQLName = {};    // table or view name
  std::vector<FieldInfo> Fields = {};  // column order of every statement
  int PKFieldIndex = -1;          // -1: no primary key (a view)
  bool ImitateOrm = false;
  bool SkipMethodOrder = false;

  // The Column of every field, in order, empty ones included.
  std::vector<std::string> Columns() const;
  bool IsTable() const { return PKFieldIndex >= 0; }
  // A copy of the key field; fatal "quarn: not a table" without one.
  FieldInfo PKField() const;
  StructInfo UnPointer() const { return *this; }
  // The descriptor of this table's log table: SQLName + "_log" and the four
  // log fields appended. This descriptor is unchanged.
  StructInfo ToLog() const;

  friend bool operator==(const StructInfo&, const StructInfo&) = default;
};

// A named set of columns with a record factory. Implementations are shared
// read-only objects.
class View {
 public:
  virtual ~View() = default;
  // The column of that field; empty when the type maps no such field.
  virtual std::string ColumnNameByFieldName(std::string_view fieldName) const = 0;
  // The column names in descriptor order; a new list on every call, which
  // the caller may change.
  virtual std::vector<std::string> Columns() const = 0;
  virtual std::string Name() const = 0;
  // A new zero-valued record of the view's type; the caller owns it.
  virtual std::unique_ptr<Struct> NewStruct() const = 0;
  // The schema, possibly empty.
  virtual std::string Schema() const = 0;
};

// A view with a primary key.
class Table : public View {
 public:
  // Creates the table when missing: (created flag, error); the flag carries
  // no information.
  virtual std::pair<bool, core::Error> CreateTableIfNotExists(DB& db) const = 0;
  virtual std::unique_ptr<Record> NewRecord() const = 0;
  // Index of the key column within Columns().
  virtual std::size_t PKColumnIndex() const = 0;
};

// One record instance bound to its view.
//
// Hooks: a record offers an operation by name through Method(), as a std::any
// holding a std::function of one of the eight shapes of querier.h (HookFunc
// ...). Method() answers an empty std::any for a name it does not offer; a
// std::any holding anything else is a programming error reported as
// "Unknown type of method: \"Name\"" when the hook is called.
class Struct {
 public:
  virtual ~Struct() = default;
  // A writable reference to the field of that name; absent for a name the
  // type does not map.
  virtual std::optional<sql::Dest> FieldPointerByName(std::string_view fieldName) = 0;
  // References to the named fields, in the order given; all fields for an
  // empty list. A name the type does not map is fatal.
  virtual std::vector<sql::Dest> FieldPointersByNames(const std::vector<std::string>& fieldNames) = 0;
  // References to all mapped fields in column order: the targets of a row.
  virtual std::vector<sql::Dest> Pointers() = 0;
  virtual std::string String() const = 0;
  // The current values of all mapped fields in column order (absent optional
  // values as NULL): the arguments of a statement.
  virtual sql::Args Values() const = 0;
  virtual const quarn::View& View() const = 0;
  // The hook of that name (see above); none by default.
  virtual std::any Method(std::string_view /*name*/) { return {}; }
};

// A record whose view is a table.
class Record : public Struct {
 public:
  // True when the key field holds a non-zero value.
  virtual bool HasPK() const = 0;
  virtual sql::Dest PKPointer() = 0;
  virtual core::Value PKValue() const = 0;
  // Stores the key the database reported for the last inserted row.
  virtual void SetPK(std::int64_t pk) = 0;
  virtual const quarn::Table& Table() const = 0;
};

// One field of a filter record, as GetWhereTailForFilter visits it.
struct FilterField {
  enum class Kind {
    kValue,   // numbers, truth values, text, references, lists, values of any type
    kNested,  // a nested record; see `nested`
  };
  std::string name = {};
  Tags tags = {};
  Kind kind = Kind::kValue;
  bool isZero = true;  // the value equals the zero value of its type
  core::Value value = {};  // the argument it binds (a reference: what it refers to)
  const Filter* nested = nullptr;  // for kNested: its fields
  std::string typeName = {};  // its declared type, for messages
};

// A record visited field by field, in declaration order.
class Filter {
 public:
  virtual ~Filter() = default;
  virtual std::vector<FilterField> FilterFields() const = 0;
};

}  // namespace quarn
