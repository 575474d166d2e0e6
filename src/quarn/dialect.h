// quarn dialects: the SQL texts that differ between database servers.
//
// A Dialect is immutable and shared by every Querier made from one DB; it is
// safe for use from several threads. MySQLDialect is the one this system
// uses, with MariaDB.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/base.h"

namespace quarn {

// How an insert without columns is written.
enum DefaultValuesKind : int {
  DefaultValuesClause = 0,  // " DEFAULT VALUES"
  EmptyColumnLists = 1,     // " () VALUES ()"
};

// How the key of an inserted row is obtained.
enum LastInsertIdKind : int {
  ByDriverResult = 0,     // from the executor's result
  ByReturningClause = 1,  // " RETURNING key", read from the returned row
  ByOutputClause = 2,     // " OUTPUT INSERTED.key" before the values
};

// How a single-row select is limited.
enum SelectLimitKind : int {
  LimitClause = 0,  // " LIMIT 1" after the tail
  TopClause = 1,    // " TOP 1" after the command word
};

class Dialect {
 public:
  virtual ~Dialect() = default;
  // The column definition of one field for CREATE TABLE.
  virtual std::string ColumnDefinitionForField(const FieldInfo& field) const = 0;
  // A statement to run after the table exists, for that field (an index);
  // empty when none.
  virtual std::string ColumnDefinitionPostQueryForField(const StructInfo& structInfo,
                                                        const FieldInfo& field) const = 0;
  virtual DefaultValuesKind DefaultValuesMethod() const = 0;
  virtual LastInsertIdKind LastInsertIdMethod() const = 0;
  // The n-th argument placeholder, n counting from 1.
  virtual std::string Placeholder(int n) const = 0;
  // count placeholders numbered from start on.
  virtual std::vector<std::string> Placeholders(int start, int count) const = 0;
  // The name quoted as an identifier; no name can end the quoting early.
  virtual std::string QuoteIdentifier(std::string_view name) const = 0;
  virtual SelectLimitKind SelectLimitMethod() const = 0;
  virtual std::string String() const = 0;
};

// MySQL as MariaDB accepts it: back-quoted identifiers (an embedded
// back-quote doubled), "?" placeholders, LIMIT 1, keys from the driver's
// result, empty column lists for inserts without columns.
//
// Column types by FieldInfo::Type ("*" first: NULL allowed, else NOT NULL):
// bool BOOL; int8 TINYINT; int16 SMALLINT; int, int32 INT; int64 BIGINT;
// uint8..uint64 the same UNSIGNED; float32 FLOAT; float64 DOUBLE; string
// VARCHAR(SQLSize, default 255); []byte VARBINARY(SQLSize) or BLOB;
// time.Time, horal.Time DATETIME; horal.Date DATE. An integer key is
// AUTO_INCREMENT PRIMARY KEY, any other key PRIMARY KEY. A type outside this
// list is a programming error (fatal). Indexes are made after the table:
// CREATE [UNIQUE] INDEX IF NOT EXISTS `<table>_<column>_[u]idx`.
class MySQLDialect final : public Dialect {
 public:
  std::string ColumnDefinitionForField(const FieldInfo& field) const override;
  std::string ColumnDefinitionPostQueryForField(const StructInfo& structInfo,
                                                const FieldInfo& field) const override;
  DefaultValuesKind DefaultValuesMethod() const override { return EmptyColumnLists; }
  LastInsertIdKind LastInsertIdMethod() const override { return ByDriverResult; }
  std::string Placeholder(int) const override { return "?"; }
  std::vector<std::string> Placeholders(int start, int count) const override;
  std::string QuoteIdentifier(std::string_view name) const override;
  SelectLimitKind SelectLimitMethod() const override { return LimitClause; }
  std::string String() const override { return "mysql"; }
};

}  // namespace quarn
