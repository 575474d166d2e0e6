// Querier: the write statements (insert, replace, update, save, delete).
#include <set>

#include <fmt/core.h>

#include "core/fatal.h"
#include "quarn/querier.h"
#include "quarn/strings.h"

namespace quarn {

namespace {

// Looks the key column's name up by its position, so the name comes from the same list that the
// erase calls in this file index with PKColumnIndex().
std::string KeyColumn(const Record& record) {
  const Table& table = record.Table();
  return table.Columns().at(table.PKColumnIndex());
}

// Fails with ErrNoPK when the record has no key value.
core::Error CheckPK(const Record& record) { return record.HasPK() ? core::Error() : ErrNoPK; }

}  // namespace

// Builds and runs one INSERT-like statement for insertRecord and InsertColumns. columns and values
// must match index by index, since placeholder n stands for column n and is bound to value n.
// Hooks are left to the callers.
core::Error Querier::insertOne(std::string_view command, Struct& record, const std::vector<std::string>& columns,
                               const sql::Args& values) const {
  // Null for a Struct that is not a Record. Such a row has no key, so no key clause is added below
  // and nothing is written back.
  Record* keyed = dynamic_cast<Record*>(&record);
  std::vector<std::string> quoted;
  for (const std::string& column : columns) quoted.push_back(QuoteIdentifier(column));
  std::vector<std::string> placeholders = Placeholders(1, static_cast<int>(columns.size()));
  // Decides how a row without any columns is written, for example a table whose only column is an
  // unset key: " () VALUES ()" when the dialect takes empty lists, otherwise " DEFAULT VALUES".
  const bool emptyLists = DefaultValuesMethod() == EmptyColumnLists;
  const LastInsertIdKind idMethod = LastInsertIdMethod();

  std::string query = head(command) + " INTO " + QualifiedView(record.View());
  if (!quoted.empty() || emptyLists) query += " (" + Join(quoted, ", ") + ")";
  // The position matters: OUTPUT has to stand between the column list and VALUES, while RETURNING
  // further down closes the statement.
  if (keyed != nullptr && idMethod == ByOutputClause) query += " OUTPUT INSERTED." + QuoteIdentifier(KeyColumn(*keyed));
  if (!placeholders.empty() || emptyLists) query += " VALUES (" + Join(placeholders, ", ") + ")";
  else query += " DEFAULT VALUES";
  if (keyed != nullptr && idMethod == ByReturningClause) query += " RETURNING " + QuoteIdentifier(KeyColumn(*keyed));

  switch (idMethod) {
    case ByDriverResult: {
      auto [result, err] = Exec(query, values);
      // The driver's id is taken only when the record had no key, so a key chosen by the caller is
      // kept.
      if (!err && keyed != nullptr && !keyed->HasPK()) keyed->SetPK(result.LastInsertId());
      return err;
    }
    case ByReturningClause:
    case ByOutputClause:
      // The statement itself yields the key as a one-column row, so it runs as a query and the key
      // is scanned straight into the record. Unlike the driver-result case, this also happens when
      // the key was already set.
      if (keyed != nullptr) return QueryRow(query, values).Scan({keyed->PKPointer()});
      return Exec(query, values).second;
  }
  // Each case above returns, so this is reached only if the dialect reports a kind that the switch
  // does not list.
  throw core::Fatal("quarn: Unhandled LastInsertIdMethod. Please report this bug.");
}

// Shared path of Insert and Replace, which differ only in the command word. A failing BeforeInsert
// stops before any SQL is run; an error from AfterInsert is returned although the statement has
// already been executed.
core::Error Querier::insertRecord(std::string_view command, Struct& record) const {
  if (core::Error err = callStructMethod(record, "BeforeInsert")) return err;
  // Columns and values are read after BeforeInsert, so changes the hook makes to the record,
  // including setting its key, reach the statement.
  std::vector<std::string> columns = record.View().Columns();
  sql::Args values = record.Values();
  if (auto* keyed = dynamic_cast<Record*>(&record); keyed != nullptr && !keyed->HasPK()) {
    // Without a key value the database assigns the key.
    auto at = static_cast<std::ptrdiff_t>(keyed->Table().PKColumnIndex());
    // The same index is erased from both lists to keep them paired. With columns id, name, age and
    // the key at 0, what remains is name, age and their two values.
    columns.erase(columns.begin() + at);
    values.erase(values.begin() + at);
  }
  if (core::Error err = insertOne(command, record, columns, values)) return err;
  return callStructMethod(record, "AfterInsert");
}

core::Error Querier::Insert(Struct& record) const { return insertRecord("INSERT", record); }

core::Error Querier::Replace(Struct& record) const { return insertRecord("REPLACE", record); }

// Appends the requested columns and their values to the two output lists, in the view's order
// rather than the request's. A request for age, name on a view of id, name, age yields name, age.
// With update set, naming the key column is an error; an insert may name it.
core::Error Querier::selectColumnsAndValues(Struct& record, const std::vector<std::string>& requested, bool update,
                                            std::vector<std::string>& columns, sql::Args& values) const {
  // The set folds repeated names into one, and it doubles as the checklist: names are struck off
  // as they are found, so whatever is left over is unknown to the view.
  std::set<std::string> wanted(requested.begin(), requested.end());
  const std::vector<std::string> all = record.View().Columns();
  sql::Args allValues = record.Values();
  const Record* keyed = update ? dynamic_cast<const Record*>(&record) : nullptr;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!wanted.contains(all[i])) continue;
    if (keyed != nullptr && i == keyed->Table().PKColumnIndex()) {
      return core::Errorf("quarn: will not update PK column: {}", all[i]);
    }
    wanted.erase(all[i]);
    columns.push_back(all[i]);
    values.push_back(std::move(allValues[i]));
  }
  if (!wanted.empty()) {
    return core::Errorf("quarn: unexpected columns: [{}]",
                        Join(std::vector<std::string>(wanted.begin(), wanted.end()), " "));
  }
  return {};
}

// Inserts just the named columns. Unlike insertRecord it does not drop an unset key: if the key
// column is requested, its current value is sent.
core::Error Querier::InsertColumns(Struct& record, const std::vector<std::string>& requested) const {
  if (core::Error err = callStructMethod(record, "BeforeInsert")) return err;
  std::vector<std::string> columns;
  sql::Args values;
  if (core::Error err = selectColumnsAndValues(record, requested, false, columns, values)) return err;
  if (core::Error err = insertOne("INSERT", record, columns, values)) return err;
  return callStructMethod(record, "AfterInsert");
}

// Inserts all records with a single statement. An empty list succeeds without touching the
// database. BeforeInsert runs for each record, but AfterInsert is not run, and generated keys are
// not written back into the records.
core::Error Querier::InsertMulti(const std::vector<Struct*>& records) const {
  if (records.empty()) return {};
  const View& view = records[0]->View();
  for (const Struct* record : records) {
    // Views are compared by address, so the records must share the very same View object, not just
    // an equal name.
    if (&record->View() != &view) {
      return core::Errorf("quarn: different tables in InsertMulti: {} and {}", view.Name(), record->View().Name());
    }
  }
  for (Struct* record : records) {
    if (core::Error err = callStructMethod(*record, "BeforeInsert")) return err;
  }
  // The key check comes after the hooks because BeforeInsert may set a key. One column list serves
  // all rows, so either every record carries a key or none does.
  const Record* first = dynamic_cast<const Record*>(records[0]);
  if (first != nullptr) {
    for (const Struct* record : records) {
      const Record* keyed = dynamic_cast<const Record*>(record);
      if ((keyed != nullptr && keyed->HasPK()) != first->HasPK()) {
        return core::Errorf("quarn: PK in present in one struct and absent in other: first: {}, second: {}",
                            first->String(), record->String());
      }
    }
  }
  std::vector<std::string> columns = view.Columns();
  const bool dropKey = first != nullptr && !first->HasPK();
  const auto keyAt = static_cast<std::ptrdiff_t>(first != nullptr ? first->Table().PKColumnIndex() : 0);
  if (dropKey) columns.erase(columns.begin() + keyAt);
  for (std::string& column : columns) column = QuoteIdentifier(column);

  const std::size_t c = columns.size();
  // Placeholders are numbered across the whole statement. With 2 records of 3 columns there are 6,
  // and the second row's last one is at index 1 * 3 + 2 = 5. The arguments are appended in the
  // same row-by-row order.
  std::vector<std::string> placeholders = Placeholders(1, static_cast<int>(records.size() * c));
  std::string query = fmt::format("{} INTO {} ({}) VALUES ", head("INSERT"), QualifiedView(view), Join(columns, ", "));
  sql::Args args;
  args.reserve(records.size() * c);
  for (std::size_t i = 0; i < records.size(); ++i) {
    query += "(";
    for (std::size_t j = 0; j < c; ++j) {
      if (j > 0) query += ", ";
      query += placeholders[i * c + j];
    }
    query += "), ";
    sql::Args values = records[i]->Values();
    if (dropKey) values.erase(values.begin() + keyAt);
    std::move(values.begin(), values.end(), std::back_inserter(args));
  }
  // Cuts off the ", " left behind the last row. The early return for an empty list guarantees that
  // there is at least one row here.
  query.resize(query.size() - 2);
  return Exec(query, args).second;
}

// Runs the UPDATE for Update and UpdateColumns, which have already checked the key and run
// BeforeUpdate. values is taken by value because the key is appended to it.
core::Error Querier::update(Record& record, const std::vector<std::string>& columns, sql::Args values) const {
  std::vector<std::string> placeholders = Placeholders(1, static_cast<int>(columns.size()));
  std::vector<std::string> assignments;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    assignments.push_back(QuoteIdentifier(columns[i]) + " = " + placeholders[i]);
  }
  // The key's placeholder follows those of the SET list: with 2 columns they take 1 and 2 and the
  // key takes 3, which is why the key value is pushed last.
  std::string query = fmt::format("{} {} SET {} WHERE {} = {}", head("UPDATE"), QualifiedView(record.Table()),
                                  Join(assignments, ", "), QuoteIdentifier(KeyColumn(record)),
                                  Placeholder(static_cast<int>(columns.size()) + 1));
  values.push_back(record.PKValue());
  auto [result, err] = Exec(query, values);
  if (err) return err;
  std::int64_t affected = result.RowsAffected();
  // No affected row is reported as ErrNoRows, and Save relies on this to fall back to an insert.
  if (affected == 0) return ErrNoRows;
  if (affected > 1) {
    throw core::Fatal(fmt::format("quarn: {} rows by UPDATE by primary key. Please report this bug.", affected));
  }
  return {};
}

// Writes all columns except the key, which serves only in the WHERE clause. The key is checked
// before the hook, so a record without one fails with ErrNoPK and BeforeUpdate does not run.
core::Error Querier::Update(Record& record) const {
  if (core::Error err = CheckPK(record)) return err;
  if (core::Error err = callStructMethod(record, "BeforeUpdate")) return err;
  std::vector<std::string> columns = record.Table().Columns();
  sql::Args values = record.Values();
  auto at = static_cast<std::ptrdiff_t>(record.Table().PKColumnIndex());
  columns.erase(columns.begin() + at);
  values.erase(values.begin() + at);
  if (core::Error err = update(record, columns, std::move(values))) return err;
  return callStructMethod(record, "AfterUpdate");
}

core::Error Querier::UpdateColumns(Record& record, const std::vector<std::string>& requested) const {
  if (core::Error err = CheckPK(record)) return err;
  if (core::Error err = callStructMethod(record, "BeforeUpdate")) return err;
  std::vector<std::string> columns;
  sql::Args values;
  if (core::Error err = selectColumnsAndValues(record, requested, true, columns, values)) return err;
  // Reached when the request was empty, since unknown names have already failed above. It avoids
  // an UPDATE with an empty SET list.
  if (values.empty()) return core::NewError("quarn: nothing to update");
  if (core::Error err = update(record, columns, std::move(values))) return err;
  return callStructMethod(record, "AfterUpdate");
}

// Updates a record that has a key and inserts it if the update reports ErrNoRows; a record without
// a key is inserted directly. On the fallback both BeforeUpdate and BeforeInsert run, and the
// insert keeps the existing key.
core::Error Querier::Save(Record& record) const {
  if (record.HasPK()) {
    core::Error err = Update(record);
    if (!err.Is(ErrNoRows)) return err;
  }
  return Insert(record);
}

// Deletes by key and returns ErrNoRows when nothing matched, in which case AfterDelete is not run.
core::Error Querier::Delete(Record& record) const {
  if (core::Error err = CheckPK(record)) return err;
  if (core::Error err = callStructMethod(record, "BeforeDelete")) return err;
  std::string query = fmt::format("{} FROM {} WHERE {} = {}", head("DELETE"), QualifiedView(record.Table()),
                                  QuoteIdentifier(KeyColumn(record)), Placeholder(1));
  auto [result, err] = Exec(query, {record.PKValue()});
  if (err) return err;
  std::int64_t affected = result.RowsAffected();
  if (affected == 0) return ErrNoRows;
  if (affected > 1) {
    throw core::Fatal(fmt::format("quarn: {} rows by DELETE by primary key. Please report this bug.", affected));
  }
  return callStructMethod(record, "AfterDelete");
}

// Deletes whatever the tail selects and returns the count. No hooks run, and zero rows is not an
// error here, unlike in Delete. The tail goes into the SQL verbatim, so values belong in args,
// matched by placeholders in the tail.
std::pair<std::uint64_t, core::Error> Querier::DeleteFrom(const View& view, std::string_view tail,
                                                          const sql::Args& args) const {
  auto [result, err] = Exec(fmt::format("{} FROM {} {}", head("DELETE"), QualifiedView(view), tail), args);
  if (err) return {0, err};
  return {static_cast<std::uint64_t>(result.RowsAffected()), core::Error()};
}

}  // namespace quarn
