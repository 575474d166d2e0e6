/*
 * Stands in for a real database by logging calls and replaying queued answers. Statements run
 * inside a transaction are forwarded to the database object, so they share its log and queues with
 * those run outside. Query results are served from memory by a row source that owns its answer.
 */
#include "support/sql/recording_database.h"

namespace test_support {

namespace {

class ScriptedRows : public sql::RowSource {
 public:
  explicit ScriptedRows(QueryAnswer answer) : answer_(std::move(answer)) {}
  const std::vector<std::string>& Columns() const override { return answer_.columns; }
  bool Next() override { return ++at_ < answer_.rows.size(); }
  // Needs a preceding Next that returned true; neither index is checked.
  core::Value Take(std::size_t i) override { return answer_.rows[at_][i]; }
  core::Error Err() const override { return at_ >= answer_.rows.size() ? answer_.endErr : core::Error(); }
  core::Error Close() override { return {}; }

 private:
  QueryAnswer answer_;
  // The largest value, so that the first increment wraps to 0. With two rows, Next moves to 0 and
  // 1, then returns false at 2, where Err starts to report endErr.
  std::size_t at_ = static_cast<std::size_t>(-1);
};

class RecordingTransaction : public sql::Transaction {
 public:
  explicit RecordingTransaction(RecordingDatabase& db) : db_(db) {}
  std::pair<sql::Result, core::Error> Exec(std::string_view query, const sql::Args& args) override {
    // Refused before forwarding, so a late statement is not logged and uses up no answer; a late
    // Commit or Rollback is logged.
    if (done_) return {{}, sql::ErrTxDone};
    return db_.Exec(query, args);
  }
  std::pair<sql::Rows, core::Error> Query(std::string_view query, const sql::Args& args) override {
    if (done_) return {sql::Rows(), sql::ErrTxDone};
    return db_.Query(query, args);
  }
  sql::Row QueryRow(std::string_view query, const sql::Args& args) override {
    if (done_) return sql::Row(sql::ErrTxDone);
    return db_.QueryRow(query, args);
  }
  core::Error Commit() override {
    db_.calls.push_back({"commit", "", {}});
    if (done_) return sql::ErrTxDone;
    // Set even when commitErr is returned: a Rollback after a failed Commit gets ErrTxDone.
    done_ = true;
    return db_.commitErr;
  }
  core::Error Rollback() override {
    db_.calls.push_back({"rollback", "", {}});
    if (done_) return sql::ErrTxDone;
    done_ = true;
    return {};
  }

 private:
  RecordingDatabase& db_;
  bool done_ = false;
};

}  // namespace

std::pair<sql::Result, core::Error> RecordingDatabase::Exec(std::string_view query, const sql::Args& args) {
  calls.push_back({"exec", std::string(query), args});
  if (execAnswers.empty()) return {sql::Result(0, 1), core::Error()};
  // Copied before the pop, which destroys the front element.
  auto answer = execAnswers.front();
  execAnswers.pop_front();
  return answer;
}

std::pair<sql::Rows, core::Error> RecordingDatabase::Query(std::string_view query, const sql::Args& args) {
  calls.push_back({"query", std::string(query), args});
  QueryAnswer answer;
  if (!queryAnswers.empty()) {
    answer = std::move(queryAnswers.front());
    queryAnswers.pop_front();
  }
  // With err set, the answer's rows and endErr are never seen.
  if (answer.err) return {sql::Rows(), answer.err};
  return {sql::Rows(std::make_unique<ScriptedRows>(std::move(answer))), core::Error()};
}

sql::Row RecordingDatabase::QueryRow(std::string_view query, const sql::Args& args) {
  // Going through Query, a single-row read is logged as "query" and takes its answer from
  // queryAnswers.
  auto [rows, err] = Query(query, args);
  return err ? sql::Row(err) : sql::Row(std::move(rows));
}

std::pair<std::unique_ptr<sql::Transaction>, core::Error> RecordingDatabase::Begin() {
  calls.push_back({"begin", "", {}});
  // The attempt is already logged, and beginErr stays set, so later calls fail too until the test
  // clears it.
  if (beginErr) return {nullptr, beginErr};
  return {std::make_unique<RecordingTransaction>(*this), core::Error()};
}

std::vector<std::string> RecordingDatabase::Queries(std::string_view kind) const {
  std::vector<std::string> queries;
  for (const Call& call : calls) {
    if (call.kind == kind) queries.push_back(call.query);
  }
  return queries;
}

}  // namespace test_support
