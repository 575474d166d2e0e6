// Querier: the read statements (selects and finds).
#include <fmt/core.h>

#include "core/fatal.h"
#include "quarn/querier.h"
#include "quarn/read_rows.h"
#include "quarn/strings.h"

namespace quarn {

// Composes the SELECT text used by both single-row and multi-row reads. An empty fieldNames
// selects all the view's columns; otherwise field names are translated to column names in the
// given order. tail and tableOverride are inserted verbatim, so the override must already be
// quoted as needed.
std::string Querier::buildSelect(const View& view, std::string_view tail, bool singleRow,
                                 const std::optional<std::string>& tableOverride,
                                 const std::vector<std::string>& fieldNames) const {
  std::string command = head("SELECT");
  // Only the TOP form can be added here, because it follows SELECT directly. A LIMIT belongs at
  // the end, so findTail adds it; a caller's own tail gets none.
  if (singleRow && SelectLimitMethod() == TopClause) command += " TOP 1";
  std::vector<std::string> columns;
  if (fieldNames.empty()) {
    columns = QualifiedColumns(view);
  } else {
    for (const std::string& name : fieldNames) {
      std::string column = view.ColumnNameByFieldName(name);
      // An unknown field name is treated as a programming mistake and throws, instead of being
      // returned as a core::Error.
      if (column.empty()) throw core::Fatal("Unknown field:" + name);
      columns.push_back(QuoteIdentifier(column));
    }
  }
  return fmt::format("{} {} FROM {} {}", command, Join(columns, ", "),
                     tableOverride ? *tableOverride : QualifiedView(view), tail);
}

// Reads the next row into a record owned by the caller, who can call this repeatedly on the same
// rows until it returns ErrNoRows.
core::Error Querier::NextRow(Struct& record, sql::Rows& rows) const {
  if (!rows.Next()) {
    // Next() returns false both at the end and on failure. The cursor's own error goes first, so
    // that ErrNoRows means a normal end.
    core::Error err = rows.Err();
    return err ? err : ErrNoRows;
  }
  if (core::Error err = rows.Scan(record.Pointers())) return err;
  return callStructMethod(record, "AfterFind");
}

// Base of the single-row reads: SelectOneTo and the finders built on it end up here. Scan targets
// are looked up from the same fieldNames as the columns, so both follow one order.
core::Error Querier::FlexSelectOneTo(Struct& record, const std::optional<std::string>& tableOverride,
                                     const std::vector<std::string>& fieldNames, std::string_view tail,
                                     const sql::Args& args) const {
  std::string query = buildSelect(record.View(), tail, true, tableOverride, fieldNames);
  std::vector<sql::Dest> targets = record.FieldPointersByNames(fieldNames);
  core::Error err = QueryRow(query, args).Scan(targets);
  // Only ErrInvalidConn leads to another attempt, with the same query and arguments, at most
  // kMaxReissues times after the first. Any other error ends the loop at once, and AfterFind runs
  // once, after a successful scan.
  for (int reissued = 0; err.Is(sql::ErrInvalidConn) && reissued < kMaxReissues; ++reissued) {
    err = QueryRow(query, args).Scan(targets);
  }
  if (err) return err;
  return callStructMethod(record, "AfterFind");
}

core::Error Querier::SelectOneTo(Struct& record, std::string_view tail, const sql::Args& args) const {
  return FlexSelectOneTo(record, std::nullopt, {}, tail, args);
}

// Allocates the record itself and hands it to the caller. On any error, including one from
// AfterFind, the pointer is null and the partly filled record is destroyed.
std::pair<std::unique_ptr<Struct>, core::Error> Querier::SelectOneFrom(const View& view, std::string_view tail,
                                                                       const sql::Args& args) const {
  std::unique_ptr<Struct> record = view.NewStruct();
  if (core::Error err = SelectOneTo(*record, tail, args)) return {nullptr, err};
  return {std::move(record), core::Error()};
}

// Returns the open cursor without reading from it; rows can then be read with NextRow. AfterFind
// runs there, not here.
std::pair<sql::Rows, core::Error> Querier::FlexSelectRows(const View& view,
                                                          const std::optional<std::string>& tableOverride,
                                                          const std::vector<std::string>& fieldNames,
                                                          std::string_view tail, const sql::Args& args) const {
  return Query(buildSelect(view, tail, false, tableOverride, fieldNames), args);
}

std::pair<sql::Rows, core::Error> Querier::SelectRows(const View& view, std::string_view tail,
                                                      const sql::Args& args) const {
  return FlexSelectRows(view, std::nullopt, {}, tail, args);
}

// Reads all matching rows into new records. If a row fails, the records read before it are
// returned together with the error, so check the error before using the list.
std::pair<Structs, core::Error> Querier::SelectAllFrom(const View& view, std::string_view tail,
                                                       const sql::Args& args) const {
  auto [rows, err] = SelectRows(view, tail, args);
  if (err) return {Structs(), err};
  Structs records;
  err = ReadAllRows(rows, records, [&](sql::Rows& current, std::unique_ptr<Struct>& record) {
    // ReadAllRows appends an empty pointer, so the struct has to be created before its field
    // pointers can be scanned into.
    record = view.NewStruct();
    if (core::Error scanErr = current.Scan(record->Pointers())) return scanErr;
    return callStructMethod(*record, "AfterFind");
  });
  return {std::move(records), err};
}

// Builds the WHERE clause and its arguments for the finders that compare one column with one
// value. For a column named id it yields a test on the quoted view.id against the first
// placeholder.
std::pair<std::string, sql::Args> Querier::findTail(std::string_view viewName, std::string_view column,
                                                    const core::Value& value, bool singleRow) const {
  std::string target = QuoteIdentifier(viewName) + "." + QuoteIdentifier(column);
  std::pair<std::string, sql::Args> tail;
  // In SQL a comparison "= NULL" is never true, so a null value needs IS NULL. That form has no
  // placeholder, and the argument list must then stay empty.
  if (std::holds_alternative<core::Null>(value)) {
    tail.first = fmt::format("WHERE {} IS NULL", target);
  } else {
    tail.first = fmt::format("WHERE {} = {}", target, Placeholder(1));
    tail.second.push_back(value);
  }
  // Complements buildSelect, which adds TOP 1 for dialects of that kind, so a single-row find
  // carries one limit and not both.
  if (singleRow && SelectLimitMethod() == LimitClause) tail.first += " LIMIT 1";
  return tail;
}

core::Error Querier::FindOneTo(Struct& record, std::string_view column, const core::Value& value) const {
  auto [tail, args] = findTail(record.View().Name(), column, value, true);
  return SelectOneTo(record, tail, args);
}

std::pair<std::unique_ptr<Struct>, core::Error> Querier::FindOneFrom(const View& view, std::string_view column,
                                                                     const core::Value& value) const {
  auto [tail, args] = findTail(view.Name(), column, value, true);
  return SelectOneFrom(view, tail, args);
}

std::pair<sql::Rows, core::Error> Querier::FindRows(const View& view, std::string_view column,
                                                    const core::Value& value) const {
  auto [tail, args] = findTail(view.Name(), column, value, false);
  return SelectRows(view, tail, args);
}

// Matches any of several values with an IN list that has one placeholder per value, numbered from
// 1: three values give three placeholders, bound in the order of values.
std::pair<Structs, core::Error> Querier::FindAllFrom(const View& view, std::string_view column,
                                                     const sql::Args& values) const {
  std::string tail = fmt::format("WHERE {}.{} IN ({})", QualifiedView(view), QuoteIdentifier(column),
                                 Join(Placeholders(1, static_cast<int>(values.size())), ", "));
  return SelectAllFrom(view, tail, values);
}

core::Error Querier::FindByPrimaryKeyTo(Record& record, const core::Value& key) const {
  const Table& table = record.Table();
  return FindOneTo(record, table.Columns().at(table.PKColumnIndex()), key);
}

// Like FindByPrimaryKeyTo, but creates the record through the table, so the caller receives a
// Record and not just a Struct. The pointer is null on error.
std::pair<std::unique_ptr<Record>, core::Error> Querier::FindByPrimaryKeyFrom(const Table& table,
                                                                             const core::Value& key) const {
  std::unique_ptr<Record> record = table.NewRecord();
  if (core::Error err = FindOneTo(*record, table.Columns().at(table.PKColumnIndex()), key)) return {nullptr, err};
  return {std::move(record), core::Error()};
}

// Overwrites the record's fields with the stored row for its current key, so unsaved changes are
// lost. ErrNoPK is not checked for here.
core::Error Querier::Reload(Record& record) const { return FindByPrimaryKeyTo(record, record.PKValue()); }

}  // namespace quarn
