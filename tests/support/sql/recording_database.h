// A recording sql::Database for tests of the layers above the sql layer: it
// logs every call and answers from scripted queues, so that a test sees the
// statements sent and controls what comes back, errors included.
// Single-threaded: a test owns its database and everything it hands out.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sql/sql.h"

namespace test_support {

// One call that reached the recording database.
struct Call {
  std::string kind;  // "exec", "query", "begin", "commit", "rollback"
  std::string query;
  sql::Args args;
  friend bool operator==(const Call&, const Call&) = default;
};

// A scripted answer to Query: columns and rows, or an error instead of rows
// (`err`); `endErr` is what the rows report once they are read past the last.
struct QueryAnswer {
  std::vector<std::string> columns = {};
  std::vector<std::vector<core::Value>> rows = {};
  core::Error err = {};
  core::Error endErr = {};
};

// Records every call and answers from the queues, front first; with an empty
// queue Exec answers Result(0, 1) and Query answers no rows. Begin fails with
// `beginErr` when set. A transaction writes into the same log and queues;
// its Commit answers `commitErr`, and after Commit or Rollback it answers
// sql::ErrTxDone to everything. Transactions keep a reference to the
// database, which must outlive them.
class RecordingDatabase : public sql::Database {
 public:
  std::vector<Call> calls;
  std::deque<std::pair<sql::Result, core::Error>> execAnswers;
  std::deque<QueryAnswer> queryAnswers;
  core::Error beginErr;
  core::Error commitErr;

  std::pair<sql::Result, core::Error> Exec(std::string_view query, const sql::Args& args) override;
  std::pair<sql::Rows, core::Error> Query(std::string_view query, const sql::Args& args) override;
  sql::Row QueryRow(std::string_view query, const sql::Args& args) override;
  std::pair<std::unique_ptr<sql::Transaction>, core::Error> Begin() override;

  // The statements of the calls of one kind ("exec", "query"), in order.
  std::vector<std::string> Queries(std::string_view kind) const;
};

}  // namespace test_support
