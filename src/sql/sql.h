// sql: the generic SQL database interface.
//
// Statements take "?" placeholders and a list of core::Value arguments; result
// columns are read into Dest targets (see dest.h). A Database is safe for use
// from several threads at once; a Transaction, a Rows cursor and a Row belong
// to one thread at a time. The MariaDB driver behind it is in mariadb.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/value.h"
#include "sql/dest.h"

namespace sql {

// Sentinels, compared by identity (err.Is(sql::ErrNoRows)).
// A single-row read found no row.
extern const core::Error ErrNoRows;
// Work on a transaction that was already committed or rolled back.
extern const core::Error ErrTxDone;
// The server connection broke ("server has gone away", "lost connection",
// killed); the connection is dropped and the next use gets a fresh one.
extern const core::Error ErrInvalidConn;

// An error reported by the database server (or the client library) for a
// statement: its number, SQL state and text.
class ServerError : public core::ErrorBase {
 public:
  ServerError(unsigned number, std::string sql_state, std::string text)
      : number_(number), sql_state_(std::move(sql_state)), text_(std::move(text)) {}
  // "Error 1062 (23000): Duplicate entry ..."
  std::string Message() const override;
  unsigned Number() const { return number_; }
  const std::string& SqlState() const { return sql_state_; }

 private:
  unsigned number_;
  std::string sql_state_;
  std::string text_;
};

using Args = std::vector<core::Value>;

// The outcome of a statement run by Exec.
class Result {
 public:
  Result() = default;
  Result(std::int64_t last_insert_id, std::int64_t rows_affected)
      : last_insert_id_(last_insert_id), rows_affected_(rows_affected) {}
  // The key the server assigned to the last inserted row (0 when none).
  std::int64_t LastInsertId() const { return last_insert_id_; }
  // Rows changed by the statement; MariaDB does not count rows whose values
  // stayed the same.
  std::int64_t RowsAffected() const { return rows_affected_; }

 private:
  std::int64_t last_insert_id_ = 0;
  std::int64_t rows_affected_ = 0;
};

// What a driver (or a test double) supplies behind a Rows cursor.
class RowSource {
 public:
  virtual ~RowSource() = default;
  virtual const std::vector<std::string>& Columns() const = 0;
  // Advances to the next row; false at the end or on failure (see Err).
  virtual bool Next() = 0;
  // The value of one column of the current row; may be taken only once.
  virtual core::Value Take(std::size_t column) = 0;
  // The failure that ended the iteration, if any.
  virtual core::Error Err() const = 0;
  // Releases the statement and its connection; idempotent.
  virtual core::Error Close() = 0;
};

// A cursor over the rows of a query. Move-only; closes itself when destroyed.
// Usage: while (rows.Next()) { err = rows.Scan({&a, &b}); } err = rows.Err();
class Rows {
 public:
  Rows() = default;
  explicit Rows(std::unique_ptr<RowSource> source) : source_(std::move(source)) {}
  Rows(Rows&&) noexcept = default;
  Rows& operator=(Rows&& other) noexcept;
  ~Rows();

  // The result's column names; empty for an empty or closed cursor.
  std::vector<std::string> Columns() const;
  // Advances; false at the end, on failure and after Close.
  bool Next();
  // Reads the current row into one target per column, in column order.
  // Fails on a count mismatch, before Next, after the end, and when a value
  // does not convert ("sql: Scan error on column index 2, name \"x\": ...").
  core::Error Scan(const std::vector<Dest>& dest);
  // The failure that ended the iteration; empty after a normal end.
  core::Error Err() const;
  // Releases the cursor; the error of releasing it, if any. Idempotent.
  core::Error Close();

 private:
  std::unique_ptr<RowSource> source_;
  bool on_row_ = false;
  bool closed_ = false;
};

// The handle QueryRow returns: its Scan reads the first row (or reports the
// query's error, or ErrNoRows) and closes the cursor.
class Row {
 public:
  explicit Row(core::Error err) : err_(std::move(err)) {}
  explicit Row(Rows rows) : rows_(std::move(rows)) {}
  core::Error Scan(const std::vector<Dest>& dest);

 private:
  core::Error err_;
  Rows rows_;
};

// Something that runs statements: a database or an open transaction.
class Executor {
 public:
  virtual ~Executor() = default;
  // Runs a statement that returns no rows. Without arguments it is sent as
  // plain text (several statements are then accepted when the connection
  // allows them); with arguments it is a prepared statement.
  virtual std::pair<Result, core::Error> Exec(std::string_view query, const Args& args) = 0;
  // Runs a query; the caller reads and closes the cursor.
  virtual std::pair<Rows, core::Error> Query(std::string_view query, const Args& args) = 0;
  // Runs a query for one row; errors show up in the Row's Scan.
  virtual Row QueryRow(std::string_view query, const Args& args) = 0;
};

// An open transaction. After Commit or Rollback every call answers ErrTxDone.
// Destroying an open transaction rolls it back.
class Transaction : public Executor {
 public:
  virtual core::Error Commit() = 0;
  virtual core::Error Rollback() = 0;
};

// A database: a thread-safe handle over a pool of connections.
class Database : public Executor {
 public:
  // Starts a transaction on a connection of its own; the caller owns it.
  virtual std::pair<std::unique_ptr<Transaction>, core::Error> Begin() = 0;
};

}  // namespace sql
