// Fixtures of the records tests: a dialect with numbered placeholders, a
// logger that keeps every statement, a guard that sets the four default
// handles, a DB over the recording database of tests/support/sql, and the
// real test server with the records' schema.
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "quarn/db.h"
#include "quarn/dialect.h"
#include "quarn/logger.h"
#include "quarn/tx.h"
#include "sql/sql.h"
#include "support/sql/recording_database.h"

namespace records_test {

// "$n" placeholders and double-quoted names, so that numbering and quoting
// show in the text.
class NumberedDialect : public quarn::Dialect {
 public:
  std::string ColumnDefinitionForField(const quarn::FieldInfo&) const override { return {}; }
  std::string ColumnDefinitionPostQueryForField(const quarn::StructInfo&, const quarn::FieldInfo&) const override {
    return {};
  }
  quarn::DefaultValuesKind DefaultValuesMethod() const override { return quarn::EmptyColumnLists; }
  quarn::LastInsertIdKind LastInsertIdMethod() const override { return quarn::ByDriverResult; }
  std::string Placeholder(int n) const override { return "$" + std::to_string(n); }
  std::vector<std::string> Placeholders(int start, int count) const override;
  std::string QuoteIdentifier(std::string_view name) const override { return "\"" + std::string(name) + "\""; }
  quarn::SelectLimitKind SelectLimitMethod() const override { return quarn::LimitClause; }
  std::string String() const override { return "numbered"; }
};

// Keeps the text of every statement it is told about, once per statement.
class StatementLog : public quarn::Logger {
 public:
  std::vector<std::string> statements;
  void Before(std::string_view query, const sql::Args&) override { statements.emplace_back(query); }
  void After(std::string_view, const sql::Args&, std::chrono::nanoseconds, const core::Error&) override {}
  std::size_t Count() const { return statements.size(); }
};

// Sets the default handle of every record kind to `db` for its lifetime,
// and back to none afterwards.
class DefaultHandles {
 public:
  explicit DefaultHandles(std::shared_ptr<quarn::DB> db);
  ~DefaultHandles();
  DefaultHandles(const DefaultHandles&) = delete;
  DefaultHandles& operator=(const DefaultHandles&) = delete;
};

// A DB over a fresh recording database with the MySQL dialect (or another)
// and a statement log, set as every kind's default handle.
struct Recorded {
  explicit Recorded(std::shared_ptr<const quarn::Dialect> dialect = std::make_shared<quarn::MySQLDialect>());
  std::shared_ptr<test_support::RecordingDatabase> sql = std::make_shared<test_support::RecordingDatabase>();
  std::shared_ptr<StatementLog> log = std::make_shared<StatementLog>();
  std::shared_ptr<quarn::DB> db;
  DefaultHandles defaults;
};

// The scratch database of the test server with the records' eight tables
// made afresh (schema.sql), a DB over it with a statement log, set as every
// kind's default handle. Throws, telling how to start the server, when it
// cannot be reached.
struct Served {
  Served();
  std::shared_ptr<StatementLog> log = std::make_shared<StatementLog>();
  std::shared_ptr<quarn::DB> db;
  DefaultHandles defaults;

  // Inserts the records into their views; a failure is thrown.
  template <class R>
  void InsertAll(std::vector<R> records) {
    for (R& record : records) {
      if (core::Error err = db->Insert(record)) throw std::runtime_error(err.Message());
    }
  }
  // Runs a statement without arguments; a failure is thrown.
  void Run(const std::string& statement) const;
};

}  // namespace records_test
