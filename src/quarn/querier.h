// quarn::Querier: the execution core of the record mapper.
//
// A Querier binds a SQL executor (the database or an open transaction), a
// dialect, an optional logger and a comment tag. Every statement of the
// mapper runs through its Exec, Query or QueryRow, which report it to the
// logger before and after. DB and TX (db.h, tx.h) are Queriers over a
// database and a transaction. A Querier is immutable once made, so one over
// a database may be used from several threads at once; one over a
// transaction belongs to one thread at a time.
//
// Statement builders (the reads, writes and fragments) are operations of the
// Querier; QuarnDBTX is the part of them the records library works with.
//
// Record hooks (hooks.h): a record offers a hook ("BeforeInsert",
// "AfterFind", ...) through Struct::Method(name); the mapper calls it with
// nothing, the DB of the querier (HookFuncDB), this querier
// (HookFuncQuerier), or the DB as a std::any holding DB* (HookFuncAny), each
// with or without an error result.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/printf.h>

#include "core/error.h"
#include "quarn/base.h"
#include "quarn/dialect.h"
#include "quarn/hooks.h"
#include "quarn/logger.h"
#include "quarn/values.h"
#include "sql/sql.h"

namespace quarn {

class DB;
class Querier;

using HookFuncDB = HookWith<DB>;
using HookFuncQuerier = HookWith<const Querier>;
using HookFuncDBErr = HookWithErr<DB>;
using HookFuncQuerierErr = HookWithErr<const Querier>;

// Converts a field name to a column name.
using FieldNameConv = std::function<std::string(std::string_view)>;

// The condition text of a filter, its arguments, and the error of building it.
struct WhereTail {
  std::string tail;
  sql::Args args;
  core::Error err;
};

// Records returned by the multi-row reads; the caller owns them.
using Structs = std::vector<std::unique_ptr<Struct>>;

// The mapper's executor interface, through which the records library works
// with either a DB or a TX. Each operation is described on Querier.
class QuarnDBTX {
 public:
  virtual ~QuarnDBTX() = default;
  virtual core::Error Delete(Record& record) const = 0;
  virtual std::string EscapeTableName(std::string_view name) const = 0;
  virtual std::pair<sql::Result, core::Error> Exec(std::string_view query, const sql::Args& args) const = 0;
  virtual core::Error FlexSelectOneTo(Struct& record, const std::optional<std::string>& tableOverride,
                                      const std::vector<std::string>& fieldNames, std::string_view tail,
                                      const sql::Args& args) const = 0;
  virtual std::pair<sql::Rows, core::Error> FlexSelectRows(const View& view,
                                                           const std::optional<std::string>& tableOverride,
                                                           const std::vector<std::string>& fieldNames,
                                                           std::string_view tail, const sql::Args& args) const = 0;
  virtual const Dialect& GetDialect() const = 0;
  virtual WhereTail GetWhereTailForFilter(const Filter& filter, const FieldNameConv& fieldNameConv,
                                          std::string_view prefix, bool imitateOrm) const = 0;
  virtual core::Error Insert(Struct& record) const = 0;
  virtual std::string OperatorAndPlaceholderOfValueForSQL(const Arg& value, int n) const = 0;
  virtual std::string QualifiedView(const View& view) const = 0;
  virtual std::pair<sql::Rows, core::Error> Query(std::string_view query, const sql::Args& args) const = 0;
  virtual sql::Row QueryRow(std::string_view query, const sql::Args& args) const = 0;
  virtual core::Error Replace(Struct& record) const = 0;
  virtual core::Error Save(Record& record) const = 0;
  virtual std::vector<std::string> SplitConditionByPlaceholders(std::string_view condition) const = 0;
  virtual core::Error Update(Record& record) const = 0;
  virtual std::vector<core::Value> ValueForSQL(const Arg& value) const = 0;
};

class Querier : public QuarnDBTX {
 public:
  // How often Query and FlexSelectOneTo re-issue a statement that met the
  // invalid-connection error.
  static constexpr int kMaxReissues = 3;

  // A copy may outlive the DB its hooks receive (`Querier q = *db;`), so it
  // keeps that DB alive. There is no move: moving out of a DB's or TX's own
  // Querier would empty it, so a move copies. Not assignable: a Querier is
  // immutable once made.
  Querier(const Querier& other);
  Querier& operator=(const Querier&) = delete;

  // ---- Execution -----------------------------------------------------------

  // Runs a statement without rows; the executor's result and error.
  std::pair<sql::Result, core::Error> Exec(std::string_view query, const sql::Args& args) const override;
  // Runs a query, re-issuing it after the invalid-connection error (up to
  // kMaxReissues times, logged once). The caller closes the rows.
  std::pair<sql::Rows, core::Error> Query(std::string_view query, const sql::Args& args) const override;
  // Runs a query for one row; the logger sees no error (it shows on Scan).
  sql::Row QueryRow(std::string_view query, const sql::Args& args) const override;

  // A new Querier like this one with the comment tag format, or, when args
  // are given, the printf-style substitution of args into format. A "*/" in
  // the tag is written "* /", so the tag cannot end its comment.
  template <class... A>
  Querier WithTag(std::string_view format, const A&... args) const {
    if constexpr (sizeof...(A) == 0) return Tagged(std::string(format));
    else return Tagged(fmt::sprintf(format, args...));
  }

  const Dialect& GetDialect() const override { return *dialect_; }
  // The dialect's name.
  std::string String() const { return dialect_->String(); }

  // The dialect's operations, unchanged.
  std::string ColumnDefinitionForField(const FieldInfo& field) const;
  std::string ColumnDefinitionPostQueryForField(const StructInfo& structInfo, const FieldInfo& field) const;
  DefaultValuesKind DefaultValuesMethod() const;
  LastInsertIdKind LastInsertIdMethod() const;
  std::string Placeholder(int n) const;
  std::vector<std::string> Placeholders(int start, int count) const;
  std::string QuoteIdentifier(std::string_view name) const;
  SelectLimitKind SelectLimitMethod() const;

  // Calls the record's hook of that name (see hooks.h): success when there
  // is none, else what the hook's shape gives.
  core::Error callStructMethod(Struct& record, std::string_view name) const;

  // ---- SQL fragments, filters and table creation ----------------------------

  // The quoted view name, after the quoted schema and "." when there is one.
  std::string QualifiedView(const View& view) const override;
  // QualifiedView(view) + "." + quoted column, for each column of the view.
  std::vector<std::string> QualifiedColumns(const View& view) const;
  std::string EscapeTableName(std::string_view name) const override;
  // The statement arguments that stand for one value (see Arg).
  std::vector<core::Value> ValueForSQL(const Arg& value) const override;
  // " IS NULL" for an absent value, " IN (?)" for a list, else " = ?"; n is
  // the placeholder's number.
  std::string OperatorAndPlaceholderOfValueForSQL(const Arg& value, int n) const override;
  // The condition split at every "?" (k marks give k + 1 pieces).
  std::vector<std::string> SplitConditionByPlaceholders(std::string_view condition) const override;
  // The conditions (joined by " AND ") of every non-zero field of the filter,
  // with their arguments. fieldNameConv names columns when imitateOrm (it
  // defaults to toOrmFieldName); otherwise the `quarn` tag does. A nested
  // record with a nesting mode other than "embedded" or "prefixed" is fatal.
  WhereTail GetWhereTailForFilter(const Filter& filter, const FieldNameConv& fieldNameConv, std::string_view prefix,
                                  bool imitateOrm) const override;
  // The dialect's definition of every field that has a column.
  std::vector<std::string> ColumnDefinitionsOfStruct(const StructInfo& structInfo) const;
  // Runs CREATE TABLE IF NOT EXISTS and the fields' post statements in one
  // text; (false, the executor's error). Post statements need a connection
  // that accepts several statements.
  std::pair<bool, core::Error> CreateTableIfNotExists(const StructInfo& structInfo) const;

  // ---- Writes ---------------------------------------------------------------
  // Each runs "BeforeX" first and "AfterX" after success; a hook's error is
  // returned at once. Updates and deletes of a record without key value
  // return ErrNoPK and do nothing else.

  // Inserts the record; a Record without key value leaves the key column out
  // and receives the key the database assigned.
  core::Error Insert(Struct& record) const override;
  // As Insert, with REPLACE.
  core::Error Replace(Struct& record) const override;
  // Inserts only the named columns (in view order); unknown names fail.
  core::Error InsertColumns(Struct& record, const std::vector<std::string>& columns) const;
  // Inserts records of one view in one statement; no "AfterInsert" hooks,
  // no keys read back. The records stay the caller's.
  core::Error InsertMulti(const std::vector<Struct*>& records) const;
  // Updates every non-key column by key; ErrNoRows when no row changed.
  core::Error Update(Record& record) const override;
  // Updates only the named columns by key; the key column itself fails.
  core::Error UpdateColumns(Record& record, const std::vector<std::string>& columns) const;
  // Update when the record has a key value, else (or after ErrNoRows) Insert.
  core::Error Save(Record& record) const override;
  // Deletes the record's row; ErrNoRows when there was none.
  core::Error Delete(Record& record) const override;
  // DELETE FROM view + " " + tail; the number of deleted rows.
  std::pair<std::uint64_t, core::Error> DeleteFrom(const View& view, std::string_view tail,
                                                   const sql::Args& args) const;

  // ---- Reads ----------------------------------------------------------------
  // Each record read runs its "AfterFind" hook, whose error is returned.

  // Reads the next row of rows into record; ErrNoRows after the last row.
  core::Error NextRow(Struct& record, sql::Rows& rows) const;
  // Reads one row (the first, when there are more) of a select over the
  // record's view into the named fields (all when none are named); FROM
  // tableOverride, unchanged, when given. ErrNoRows when no row matched; the
  // record is then unchanged. A field name without a column is fatal.
  core::Error FlexSelectOneTo(Struct& record, const std::optional<std::string>& tableOverride,
                              const std::vector<std::string>& fieldNames, std::string_view tail,
                              const sql::Args& args) const override;
  core::Error SelectOneTo(Struct& record, std::string_view tail, const sql::Args& args) const;
  // A new record of the view read by SelectOneTo; null with the error.
  std::pair<std::unique_ptr<Struct>, core::Error> SelectOneFrom(const View& view, std::string_view tail,
                                                                const sql::Args& args) const;
  // The rows of a select over the view; the caller reads and closes them.
  std::pair<sql::Rows, core::Error> FlexSelectRows(const View& view, const std::optional<std::string>& tableOverride,
                                                   const std::vector<std::string>& fieldNames, std::string_view tail,
                                                   const sql::Args& args) const override;
  std::pair<sql::Rows, core::Error> SelectRows(const View& view, std::string_view tail, const sql::Args& args) const;
  // Every record of a select; on failure the records read before it, with
  // the error. The rows are always closed.
  std::pair<Structs, core::Error> SelectAllFrom(const View& view, std::string_view tail,
                                                const sql::Args& args) const;
  // The find operations compare one column with a value; a NULL value makes
  // the condition IS NULL. The single-row ones add " LIMIT 1".
  core::Error FindOneTo(Struct& record, std::string_view column, const core::Value& value) const;
  std::pair<std::unique_ptr<Struct>, core::Error> FindOneFrom(const View& view, std::string_view column,
                                                              const core::Value& value) const;
  std::pair<sql::Rows, core::Error> FindRows(const View& view, std::string_view column,
                                             const core::Value& value) const;
  // Records whose column is one of values (an empty list is an SQL error).
  std::pair<Structs, core::Error> FindAllFrom(const View& view, std::string_view column,
                                              const sql::Args& values) const;
  core::Error FindByPrimaryKeyTo(Record& record, const core::Value& key) const;
  std::pair<std::unique_ptr<Record>, core::Error> FindByPrimaryKeyFrom(const Table& table,
                                                                       const core::Value& key) const;
  // Reads the record again by its own key; ErrNoRows leaves it unchanged.
  core::Error Reload(Record& record) const;

 protected:
  // dbForCallbacks is the DB handed to hooks; keepAlive, when set, keeps it
  // alive for a Querier that may outlive its owner (the DB's own Querier
  // leaves it empty, and every copy sets it).
  Querier(std::shared_ptr<sql::Executor> dbtx, std::shared_ptr<const Dialect> dialect,
          std::shared_ptr<Logger> logger, DB* dbForCallbacks, std::shared_ptr<const DB> keepAlive);

  void logBefore(std::string_view query, const sql::Args& args) const;
  void logAfter(std::string_view query, const sql::Args& args, std::chrono::nanoseconds duration,
                const core::Error& err) const;

  const std::shared_ptr<Logger>& logger() const { return logger_; }
  const std::shared_ptr<const Dialect>& dialect() const { return dialect_; }

 private:
  Querier Tagged(std::string tag) const;
  // The command word, with " /* tag */" when there is a tag.
  std::string head(std::string_view command) const;
  std::string buildSelect(const View& view, std::string_view tail, bool singleRow,
                          const std::optional<std::string>& tableOverride,
                          const std::vector<std::string>& fieldNames) const;
  std::pair<std::string, sql::Args> findTail(std::string_view viewName, std::string_view column,
                                             const core::Value& value, bool singleRow) const;
  core::Error insertRecord(std::string_view command, Struct& record) const;
  core::Error insertOne(std::string_view command, Struct& record, const std::vector<std::string>& columns,
                        const sql::Args& values) const;
  core::Error update(Record& record, const std::vector<std::string>& columns, sql::Args values) const;
  core::Error selectColumnsAndValues(Struct& record, const std::vector<std::string>& requested, bool update,
                                     std::vector<std::string>& columns, sql::Args& values) const;

  std::shared_ptr<sql::Executor> dbtx_;
  std::string tag_;
  std::shared_ptr<const Dialect> dialect_;
  std::shared_ptr<Logger> logger_;  // may be null
  DB* dbForCallbacks_;
  std::shared_ptr<const DB> keepAlive_;
};

}  // namespace quarn
