#include "fixtures.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "records/formular_quarn.h"
#include "records/person_quarn.h"
#include "records/timesheet_row_quarn.h"
#include "records/unit_quarn.h"
#include "support/mariadb/mariadb_fixture.h"

namespace records_test {

namespace {

class ScriptedRows : public sql::RowSource {
 public:
  explicit ScriptedRows(QueryAnswer answer) : answer_(std::move(answer)) {}
  const std::vector<std::string>& Columns() const override { return answer_.columns; }
  bool Next() override { return ++at_ < answer_.rows.size(); }
  core::Value Take(std::size_t i) override { return answer_.rows[at_][i]; }
  core::Error Err() const override { return at_ >= answer_.rows.size() ? answer_.endErr : core::Error(); }
  core::Error Close() override { return {}; }

 private:
  QueryAnswer answer_;
  std::size_t at_ = static_cast<std::size_t>(-1);
};

class RecordingTransaction : public sql::Transaction {
 public:
  explicit RecordingTransaction(RecordingDatabase& db) : db_(db) {}
  std::pair<sql::Result, core::Error> Exec(std::string_view query, const sql::Args& args) override {
    return db_.Exec(query, args);
  }
  std::pair<sql::Rows, core::Error> Query(std::string_view query, const sql::Args& args) override {
    return db_.Query(query, args);
  }
  sql::Row QueryRow(std::string_view query, const sql::Args& args) override { return db_.QueryRow(query, args); }
  core::Error Commit() override {
    db_.calls.push_back({"commit", "", {}});
    return {};
  }
  core::Error Rollback() override {
    db_.calls.push_back({"rollback", "", {}});
    return {};
  }

 private:
  RecordingDatabase& db_;
};

std::string SchemaScript() {
  std::ifstream in(RECORDS_SCHEMA_SQL);
  if (!in) throw std::runtime_error("cannot read " RECORDS_SCHEMA_SQL);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::pair<sql::Result, core::Error> RecordingDatabase::Exec(std::string_view query, const sql::Args& args) {
  calls.push_back({"exec", std::string(query), args});
  return {sql::Result(0, 1), core::Error()};
}

std::pair<sql::Rows, core::Error> RecordingDatabase::Query(std::string_view query, const sql::Args& args) {
  calls.push_back({"query", std::string(query), args});
  QueryAnswer answer;
  if (!queryAnswers.empty()) {
    answer = std::move(queryAnswers.front());
    queryAnswers.pop_front();
  }
  if (answer.err) return {sql::Rows(), answer.err};
  return {sql::Rows(std::make_unique<ScriptedRows>(std::move(answer))), core::Error()};
}

sql::Row RecordingDatabase::QueryRow(std::string_view query, const sql::Args& args) {
  auto [rows, err] = Query(query, args);
  return err ? sql::Row(err) : sql::Row(std::move(rows));
}

std::pair<std::unique_ptr<sql::Transaction>, core::Error> RecordingDatabase::Begin() {
  calls.push_back({"begin", "", {}});
  return {std::make_unique<RecordingTransaction>(*this), core::Error()};
}

std::vector<std::string> RecordingDatabase::Queries() const {
  std::vector<std::string> queries;
  for (const Call& call : calls) {
    if (call.kind == "query") queries.push_back(call.query);
  }
  return queries;
}

std::vector<std::string> NumberedDialect::Placeholders(int start, int count) const {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(Placeholder(start + i));
  return out;
}

DefaultHandles::DefaultHandles(std::shared_ptr<quarn::DB> db) {
  records::defaultDB_Unit = db;
  records::defaultDB_Person = db;
  records::defaultDB_Formular = db;
  records::defaultDB_TimesheetRow = db;
}

DefaultHandles::~DefaultHandles() {
  records::defaultDB_Unit.reset();
  records::defaultDB_Person.reset();
  records::defaultDB_Formular.reset();
  records::defaultDB_TimesheetRow.reset();
}

Recorded::Recorded(std::shared_ptr<const quarn::Dialect> dialect)
    : db(quarn::DB::New(sql, std::move(dialect), log)), defaults(db) {}

namespace {

// The schema is made on a connection that accepts several statements; the
// records are served on an ordinary one.
std::shared_ptr<quarn::DB> ServedDB(const std::shared_ptr<StatementLog>& log) {
  auto schema = test_support::OpenScratch(true);
  if (auto [result, err] = schema->Exec(SchemaScript(), {}); err) {
    throw std::runtime_error("schema.sql: " + err.Message());
  }
  return quarn::DB::New(test_support::OpenScratch(), std::make_shared<quarn::MySQLDialect>(), log);
}

}  // namespace

Served::Served() : db(ServedDB(log)), defaults(db) {}

void Served::Run(const std::string& statement) const {
  if (auto [result, err] = db->Exec(statement, {}); err) throw std::runtime_error(statement + ": " + err.Message());
}

}  // namespace records_test
