// The MariaDB driver against the real test server.
#include "sql/mariadb.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/mariadb/mariadb_fixture.h"

namespace mariadb_test {
namespace {

using core::Value;

// gtest builds a new fixture for each test, so each one starts with its own handle from SetUp.
class SqlMariaDbTest : public ::testing::Test {
 protected:
  void SetUp() override { db_ = test_support::OpenScratch(); }

  // ASSERT_FALSE returns only from this helper, so the calling test goes on after a failed
  // statement, although it is marked as failed.
  void MustExec(const std::string& statement, const sql::Args& args = {}) {
    auto [result, err] = db_->Exec(statement, args);
    ASSERT_FALSE(err) << statement << ": " << err.Message();
  }

  // The one value of a one-row, one-column query, as delivered.
  Value One(const std::string& query, const sql::Args& args = {}) {
    Value v;
    // A Value target takes what the driver delivers without converting it, so tests can check the
    // kind as well as the content. On failure the default Value is returned and the test
    // continues.
    core::Error err = db_->QueryRow(query, args).Scan({&v});
    EXPECT_FALSE(err) << query << ": " << err.Message();
    return v;
  }

  // Works on the database handle and on a transaction. With a transaction the id is that of the
  // connection it holds; with the handle it is the one the pool picked for this query.
  std::int64_t ConnectionId(sql::Executor& executor) {
    std::int64_t id = 0;
    EXPECT_FALSE(executor.QueryRow("SELECT CONNECTION_ID()", {}).Scan({&id}));
    return id;
  }

  void Kill(std::int64_t connection_id) {
    // A second handle runs the KILL, so the statement neither uses nor disturbs the pool of db_.
    auto other = test_support::OpenScratch();
    auto [result, err] = other->Exec("KILL CONNECTION " + std::to_string(connection_id), {});
    ASSERT_FALSE(err) << err.Message();
  }

  std::shared_ptr<sql::Database> db_;
};

std::int64_t Nanos(int y, unsigned m, unsigned d, int hh, int mm, int ss, std::int64_t micros = 0) {
  using namespace std::chrono;
  // sys_days counts in UTC without zones. The sum is in microseconds and only the last step
  // multiplies by 1000, so instants outside roughly 1677 to 2262 do not fit the result and must
  // not be passed in.
  auto t = sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss} + microseconds{micros};
  return duration_cast<nanoseconds>(t.time_since_epoch()).count();
}

TEST_F(SqlMariaDbTest, ColumnValuesRoundTripAsTheirKinds) {
  struct Case {
    std::string column_type;
    Value stored;
    Value read;  // as the driver delivers it
  };
  const std::string long_text(70'000, 'x');  // beyond the first read buffer
  // An unsigned column gives int64 when the number fits, as with 7, and uint64 only above that
  // range. DECIMAL comes as text, which keeps its scale: 12.5 reads as 12.50. The BLOB string gets
  // an explicit length of 3, since otherwise it would end at the zero byte. 0.5 is exact in
  // binary, so FLOAT loses nothing.
  const Case cases[] = {
      {"BIGINT", std::int64_t{std::numeric_limits<std::int64_t>::min()},
       std::int64_t{std::numeric_limits<std::int64_t>::min()}},
      {"BIGINT UNSIGNED", std::uint64_t{std::numeric_limits<std::uint64_t>::max()},
       std::uint64_t{std::numeric_limits<std::uint64_t>::max()}},
      {"BIGINT UNSIGNED", std::uint64_t{7}, std::int64_t{7}},
      {"TINYINT", true, std::int64_t{1}},
      {"INT", std::string("12"), std::int64_t{12}},
      {"DOUBLE", 0.1, 0.1},
      {"FLOAT", 0.5, 0.5},
      {"DECIMAL(10,2)", 12.5, std::string("12.50")},
      {"VARCHAR(20)", std::string("Привет, `мир`"), std::string("Привет, `мир`")},
      {"LONGTEXT", long_text, long_text},
      {"BLOB", core::Bytes{std::string("a\0b", 3)}, core::Bytes{std::string("a\0b", 3)}},
      {"VARBINARY(8)", std::string("bin"), core::Bytes{"bin"}},
      {"DATETIME(6)", core::Timestamp{Nanos(2023, 4, 5, 6, 7, 8, 123456)},
       core::Timestamp{Nanos(2023, 4, 5, 6, 7, 8, 123456)}},
      {"DATETIME", std::string("1999-12-31 23:59:59"), core::Timestamp{Nanos(1999, 12, 31, 23, 59, 59)}},
      {"DATE", std::string("2024-02-29"), core::Timestamp{Nanos(2024, 2, 29, 0, 0, 0)}},
      {"TIMESTAMP", core::Timestamp{Nanos(2020, 1, 2, 3, 4, 5)}, core::Timestamp{Nanos(2020, 1, 2, 3, 4, 5)}},
      // Instants that nanoseconds since 1970 in 64 bits cannot hold (before
      // 1677-09-21 00:12:43.145224192 or after 2262-04-11 23:47:16.854775807)
      // come as their text.
      {"DATETIME(6)", std::string("1677-09-21 00:12:44"), core::Timestamp{Nanos(1677, 9, 21, 0, 12, 44)}},
      {"DATETIME(6)", std::string("1677-09-21 00:12:43.145224"), std::string("1677-09-21 00:12:43.145224")},
      {"DATETIME", std::string("0001-01-01 00:00:00"), std::string("0001-01-01 00:00:00")},
      {"DATETIME(6)", std::string("9999-12-31 23:59:59.5"), std::string("9999-12-31 23:59:59.500000")},
      {"DATE", std::string("1000-01-01"), std::string("1000-01-01 00:00:00")},
      {"DATETIME(6)", std::string("2262-04-11 23:47:16.854775"), core::Timestamp{Nanos(2262, 4, 11, 23, 47, 16, 854775)}},
      {"DATETIME", std::string("2262-04-11 23:47:17"), std::string("2262-04-11 23:47:17")},
      {"TIME", std::string("12:34:56"), std::string("12:34:56")},
      {"INT", core::Null{}, core::Null{}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The column type differs per case, so each one gets its own table: kinds0, kinds1 and so on.
    std::string table = "kinds" + std::to_string(n++);
    MustExec("CREATE TABLE " + table + " (v " + c.column_type + " NULL)");
    // The value goes through a placeholder, which tests the binding of arguments too; the column
    // type is part of the statement text.
    MustExec("INSERT INTO " + table + " (v) VALUES (?)", {c.stored});
    Value got = One("SELECT v FROM " + table);
    // Values are equal only if their kinds match too, so int64 7 is not uint64 7. The cut to 60
    // characters keeps the 70,000-character text out of the failure message.
    EXPECT_EQ(got, c.read) << c.column_type << " read " << core::TypeName(got) << " "
                           << core::ToDisplayString(got).substr(0, 60);
  }
}

// Times are read and written as UTC fields, so the session works in UTC too:
// NOW() and a TIMESTAMP column give the instants UNIX_TIMESTAMP counts, in
// whatever zone the server itself runs.
TEST_F(SqlMariaDbTest, ServerTimesAreUtc) {
  const std::int64_t stored = Nanos(2026, 1, 2, 3, 0, 0);
  MustExec("CREATE TABLE stamped (v TIMESTAMP NULL)");
  MustExec("INSERT INTO stamped (v) VALUES (?)", {core::Timestamp{stored}});
  // Writing and reading in one wrong session zone would cancel out, so the server is asked for the
  // instant as well. In a +03:00 session this number would be 10,800 seconds too small.
  EXPECT_EQ(One("SELECT UNIX_TIMESTAMP(v) FROM stamped"), Value(stored / 1'000'000'000));
  EXPECT_EQ(One("SELECT v FROM stamped"), Value(core::Timestamp{stored}));

  core::Timestamp now;
  std::int64_t unixNow = 0;
  // Both NOW() calls belong to one statement and give the same instant in whole seconds, so the
  // comparison can be exact.
  ASSERT_FALSE(db_->QueryRow("SELECT NOW(), UNIX_TIMESTAMP(NOW())", {}).Scan({&now, &unixNow}));
  EXPECT_EQ(now.unix_nanos, unixNow * 1'000'000'000);
  EXPECT_EQ(One("SELECT @@session.time_zone"), Value(std::string("+00:00")));
}

TEST_F(SqlMariaDbTest, ZeroDateReadsAsTheZeroCalendarValue) {
  // A transaction keeps the session setting and the query on one connection.
  auto [tx, err] = db_->Begin();
  ASSERT_FALSE(err);
  ASSERT_FALSE(tx->Exec("SET SESSION sql_mode = ''", {}).second);
  // A temporary table is visible only on the connection that created it, so the insert and the
  // select must go through tx too.
  ASSERT_FALSE(tx->Exec("CREATE TEMPORARY TABLE zero (d DATETIME)", {}).second);
  ASSERT_FALSE(tx->Exec("INSERT INTO zero VALUES ('0000-00-00 00:00:00')", {}).second);
  Value v;
  ASSERT_FALSE(tx->QueryRow("SELECT d FROM zero", {}).Scan({&v}));
  // As text: the instant lies before what a Timestamp holds.
  EXPECT_EQ(v, Value(std::string("0001-01-01 00:00:00")));
}

TEST_F(SqlMariaDbTest, NullIntoOptionalTargetsMakesThemAbsent) {
  MustExec("CREATE TABLE opt (a INT NULL, b VARCHAR(10) NULL)");
  MustExec("INSERT INTO opt VALUES (NULL, 'x'), (5, NULL)");
  // "a IS NULL" is 1 for the NULL row and 0 for the other, so DESC puts the NULL row first.
  auto [rows, err] = db_->Query("SELECT a, b FROM opt ORDER BY a IS NULL DESC", {});
  ASSERT_FALSE(err) << err.Message();
  // Starts at 99 to show that NULL clears an earlier value; the second row does the same for b,
  // which still holds "x".
  std::optional<std::int64_t> a = 99;
  std::optional<std::string> b;
  ASSERT_TRUE(rows.Next());
  ASSERT_FALSE(rows.Scan({&a, &b}));
  EXPECT_EQ(a, std::nullopt);
  EXPECT_EQ(b, "x");
  ASSERT_TRUE(rows.Next());
  ASSERT_FALSE(rows.Scan({&a, &b}));
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, std::nullopt);
  // False from Next can mean the end of the rows or a failure, so Err is checked after it.
  EXPECT_FALSE(rows.Next());
  EXPECT_FALSE(rows.Err());
  EXPECT_FALSE(rows.Close());

  // A plain integer cannot show absence, so the same NULL is an error here, and the message names
  // the column.
  std::int64_t plain = 0;
  EXPECT_EQ(db_->QueryRow("SELECT a FROM opt WHERE a IS NULL", {}).Scan({&plain}).Message(),
            "sql: Scan error on column index 0, name \"a\": converting NULL to int64 is unsupported");
}

TEST_F(SqlMariaDbTest, ExecReportsKeyAndOnlyChangedRows) {
  MustExec("CREATE TABLE item (id BIGINT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(10))");
  auto [first, err1] = db_->Exec("INSERT INTO item (name) VALUES (?)", {std::string("a")});
  ASSERT_FALSE(err1);
  auto [second, err2] = db_->Exec("INSERT INTO item (name) VALUES (?)", {std::string("b")});
  ASSERT_FALSE(err2);
  EXPECT_EQ(second.LastInsertId(), first.LastInsertId() + 1);
  EXPECT_EQ(second.RowsAffected(), 1);

  // The row already holds "a", so it matches the WHERE but does not change and the count is 0. A
  // zero count therefore does not mean that the row is missing.
  auto [same, err3] = db_->Exec("UPDATE item SET name = ? WHERE id = ?", {std::string("a"), first.LastInsertId()});
  ASSERT_FALSE(err3);
  EXPECT_EQ(same.RowsAffected(), 0);
  auto [text, err4] = db_->Exec("DELETE FROM item", {});
  ASSERT_FALSE(err4);
  EXPECT_EQ(text.RowsAffected(), 2);
}

TEST_F(SqlMariaDbTest, StatementErrorsAreServerErrorsOrArgumentCountErrors) {
  auto [r1, err] = db_->Exec("INSERT INTO missing_table VALUES (?)", {std::int64_t{1}});
  ASSERT_TRUE(err);
  // As gives a null pointer when the error is of another kind, so the ASSERT below has to come
  // before the fields are read.
  const auto* server = err.As<sql::ServerError>();
  ASSERT_NE(server, nullptr) << err.Message();
  EXPECT_EQ(server->Number(), 1146u);
  EXPECT_EQ(server->SqlState(), "42S02");

  // Two placeholders and one argument: the mismatch is reported with both counts.
  auto [rows, err2] = db_->Query("SELECT ? + ?", {std::int64_t{1}});
  EXPECT_EQ(err2.Message(), "sql: expected 2 arguments, got 1");

  std::int64_t v = 0;
  // The condition is false for the one row, so the query succeeds with an empty result, and that
  // is reported as ErrNoRows rather than a server error.
  EXPECT_TRUE(db_->QueryRow("SELECT 1 FROM DUAL WHERE 1 = 0", {}).Scan({&v}) == sql::ErrNoRows);
  // The pool stays usable after failures.
  EXPECT_EQ(One("SELECT 3"), Value(std::int64_t{3}));
}

TEST_F(SqlMariaDbTest, MultipleStatementsNeedTheOption) {
  // Without the option, two statements in one string are refused with a server error.
  auto [plain, err] = db_->Exec("CREATE TABLE m1 (a INT); CREATE INDEX m1_a ON m1 (a)", {});
  EXPECT_TRUE(err.As<sql::ServerError>() != nullptr) << err.Message();

  auto multi = test_support::OpenScratch(/*multi_statements=*/true);
  // The text ends in a semicolon and a space, and this empty tail must not count as a failing
  // third statement.
  auto [result, err2] = multi->Exec("CREATE TABLE m2 (a INT); CREATE INDEX m2_a ON m2 (a); ", {});
  ASSERT_FALSE(err2) << err2.Message();
  // Looks for the index made by the second statement, since success of the call alone would not
  // show that it ran. The question goes through db_, so both handles have to use the same
  // database.
  EXPECT_EQ(One("SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND "
                "index_name = 'm2_a'"),
            Value(std::int64_t{1}));
}

TEST_F(SqlMariaDbTest, TransactionsCommitRollBackAndThenAnswerTxDone) {
  MustExec("CREATE TABLE t (a INT)");
  auto [tx, err] = db_->Begin();
  ASSERT_FALSE(err) << err.Message();
  ASSERT_FALSE(tx->Exec("INSERT INTO t VALUES (?)", {std::int64_t{1}}).second);
  ASSERT_FALSE(tx->Commit());

  auto [tx2, err2] = db_->Begin();
  ASSERT_FALSE(err2);
  ASSERT_FALSE(tx2->Exec("INSERT INTO t VALUES (2)", {}).second);
  // tx2 keeps its connection to itself, so this query runs on another one and sees only the
  // committed row.
  EXPECT_EQ(One("SELECT COUNT(*) FROM t"), Value(std::int64_t{1}));  // not seen outside yet
  ASSERT_FALSE(tx2->Rollback());
  // SUM over an INT column is a DECIMAL, so it arrives as text. The total of 1 shows that the
  // committed row stayed and the 2 was rolled back.
  EXPECT_EQ(One("SELECT SUM(a) FROM t"), Value(std::string("1")));

  std::int64_t v;
  // A finished transaction refuses further use, whether it ended by Commit (tx) or Rollback (tx2).
  // QueryRow returns no error itself, so its failure shows up in Scan.
  EXPECT_TRUE(tx->Exec("INSERT INTO t VALUES (3)", {}).second == sql::ErrTxDone);
  EXPECT_TRUE(tx->Query("SELECT 1", {}).second == sql::ErrTxDone);
  EXPECT_TRUE(tx->QueryRow("SELECT 1", {}).Scan({&v}) == sql::ErrTxDone);
  EXPECT_TRUE(tx->Commit() == sql::ErrTxDone);
  EXPECT_TRUE(tx2->Rollback() == sql::ErrTxDone);
  EXPECT_TRUE(tx2->Commit() == sql::ErrTxDone);

  {
    auto [dropped, err3] = db_->Begin();
    ASSERT_FALSE(err3);
    ASSERT_FALSE(dropped->Exec("INSERT INTO t VALUES (4)", {}).second);
  }  // destroyed open: rolled back
  // Still the one row from the first commit: the inserts of 2, 3 and 4 left nothing behind.
  EXPECT_EQ(One("SELECT COUNT(*) FROM t"), Value(std::int64_t{1}));
}

TEST_F(SqlMariaDbTest, KilledConnectionIsInvalidOnceThenReplaced) {
  std::int64_t first = ConnectionId(*db_);  // goes back to the pool afterwards
  Kill(first);
  // The pool hands out the idle connection that was killed. The failure is passed to the caller
  // and not retried silently, so the caller decides whether to run the statement again.
  auto [rows, err] = db_->Query("SELECT 1", {});
  EXPECT_TRUE(err == sql::ErrInvalidConn) << err.Message();
  EXPECT_EQ(err.Message(), "invalid connection");
  // The dead connection was dropped, so this query is served by a new one with another id.
  std::int64_t second = ConnectionId(*db_);
  EXPECT_NE(second, 0);
  EXPECT_NE(second, first);
}

TEST_F(SqlMariaDbTest, AfterALostConnectionTheNextUseGetsAFreshOneAlthoughOthersIdled) {
  // Three connections go idle, then the server drops them all (as on a restart).
  std::vector<std::unique_ptr<sql::Transaction>> open;
  std::vector<std::int64_t> ids;
  // The transactions are open at the same time and each holds its own connection, so the pool has
  // to create three.
  for (int i = 0; i < 3; ++i) {
    auto [tx, err] = db_->Begin();
    ASSERT_FALSE(err) << err.Message();
    ids.push_back(ConnectionId(*tx));
    open.push_back(std::move(tx));
  }
  // Ending the transactions gives their connections back as idle; only then are they killed.
  for (auto& tx : open) ASSERT_FALSE(tx->Commit());
  open.clear();
  for (std::int64_t id : ids) Kill(id);

  // One error is enough: the other two dead connections must not be handed out afterwards, or the
  // next query would fail as well.
  EXPECT_TRUE(db_->Query("SELECT 1", {}).second == sql::ErrInvalidConn);
  auto [rows, err] = db_->Query("SELECT 1", {});
  EXPECT_FALSE(err) << err.Message();
  EXPECT_EQ(One("SELECT 2"), Value(std::int64_t{2}));
}

TEST_F(SqlMariaDbTest, TransactionRunsStatementsWhileItsRowsAreRead) {
  MustExec("CREATE TABLE nest (a INT)");
  // seq_1_to_5 is a virtual table of MariaDB's Sequence engine that yields 1 to 5, so the server
  // needs that engine.
  MustExec("INSERT INTO nest SELECT seq FROM seq_1_to_5");
  auto [tx, err] = db_->Begin();
  ASSERT_FALSE(err);
  auto [rows, qerr] = tx->Query("SELECT a FROM nest ORDER BY a", {});
  ASSERT_FALSE(qerr) << qerr.Message();
  std::vector<std::int64_t> seen;
  while (rows.Next()) {
    std::int64_t a = 0;
    ASSERT_FALSE(rows.Scan({&a}));
    std::int64_t twice = 0;
    // Runs on the connection whose outer cursor is still open; the rows not yet read must survive
    // it.
    ASSERT_FALSE(tx->QueryRow("SELECT ? * 2", {a}).Scan({&twice}));
    // For a = 1, twice is 2 and the row becomes 20. The new values 20, 40, 60, 80 and 100 do not
    // match a later WHERE a = 2 to 5, so each update hits one row and the final sum is 300.
    auto [result, xerr] = tx->Exec("UPDATE nest SET a = ? WHERE a = ?", {twice * 10, a});
    ASSERT_FALSE(xerr) << xerr.Message();
    seen.push_back(twice);
  }
  EXPECT_FALSE(rows.Err()) << rows.Err().Message();
  EXPECT_EQ(seen, (std::vector<std::int64_t>{2, 4, 6, 8, 10}));
  ASSERT_FALSE(tx->Commit());
  EXPECT_EQ(One("SELECT SUM(a) FROM nest"), Value(std::string("300")));
}

TEST_F(SqlMariaDbTest, KilledTransactionConnectionEndsTheTransaction) {
  auto [tx, err] = db_->Begin();
  ASSERT_FALSE(err);
  // The id is read through tx, so the connection held by this transaction is the one killed.
  Kill(ConnectionId(*tx));
  EXPECT_TRUE(tx->Exec("SELECT 1", {}).second == sql::ErrInvalidConn);
  // The first Commit reports the lost connection and still ends the transaction, which is why the
  // second one answers ErrTxDone.
  EXPECT_TRUE(tx->Commit() == sql::ErrInvalidConn);
  EXPECT_TRUE(tx->Commit() == sql::ErrTxDone);
  EXPECT_EQ(One("SELECT 5"), Value(std::int64_t{5}));
}

TEST_F(SqlMariaDbTest, ClosingACursorEarlyLeavesTheConnectionUsable) {
  MustExec("CREATE TABLE many (a INT)");
  MustExec("INSERT INTO many SELECT seq FROM seq_1_to_1000");
  // Several rounds let a later query meet a connection that was given back with unread rows.
  for (int round = 0; round < 3; ++round) {
    auto [rows, err] = db_->Query("SELECT a FROM many", {});
    ASSERT_FALSE(err) << err.Message();
    // One of 1000 rows is read before Close, so the rest of the result is still pending at that
    // point.
    ASSERT_TRUE(rows.Next());
    EXPECT_FALSE(rows.Close());
    EXPECT_EQ(One("SELECT COUNT(*) FROM many"), Value(std::int64_t{1000}));
  }
}

// A separate suite name lets the threaded test be selected or left out with a gtest filter.
class SqlMariaDbThreadedTest : public SqlMariaDbTest {};

TEST_F(SqlMariaDbThreadedTest, HandleIsSafeForSeveralThreads) {
  MustExec("CREATE TABLE counter (n INT)");
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while threads run; the rest is shared by
    // reference and outlives them thanks to the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (db_->Exec("INSERT INTO counter VALUES (?)", {std::int64_t{t}}).second) ++failures;
        std::int64_t n = -1;
        // The answer depends on i, so a result that belongs to another thread's query counts as a
        // failure too.
        if (db_->QueryRow("SELECT ? * 2", {std::int64_t{i}}).Scan({&n}) || n != 2 * i) ++failures;
      }
    });
  }
  // Joining first makes the failure count final; 4 threads with 50 inserts each leave 200 rows.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(One("SELECT COUNT(*) FROM counter"), Value(std::int64_t{200}));
}

TEST(SqlOpenMariaDbTest, WrongSettingsFailAtOpenWithoutThePassword) {
  sql::MariaDbConfig config = test_support::ScratchConfig();
  config.user = "nobody_here";
  config.password = "s3cret-word";
  // A wrong login shows up when opening and not at the first query. The handle is null in that
  // case, so err must be checked before db is used.
  auto [db, err] = sql::OpenMariaDb(config);
  ASSERT_TRUE(err);
  EXPECT_EQ(db, nullptr);
  EXPECT_EQ(err.Message().find("s3cret-word"), std::string::npos) << err.Message();
}

}  // namespace
}  // namespace mariadb_test
