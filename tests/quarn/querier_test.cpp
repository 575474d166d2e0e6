// Execution, logging, tags, hooks, transactions and row reading, against a
// recording database.
#include <any>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "support/sql/fatal_message.h"

namespace querier_test {
namespace {

using core::Value;
using quarn_test::Item;
using quarn_test::Recorded;
using quarn_test::RecordingLogger;
using test_support::FatalMessage;
using test_support::QueryAnswer;

// A short name for the error that makes a read be issued again; as a reference it adds no second
// error object.
const core::Error& kInvalid = sql::ErrInvalidConn;

// Gives one line per entry, such as "after DELETE FROM t ! boom". The " ! " part appears only when
// the entry has an error, and arguments are left out, so tests check those on the entries.
std::vector<std::string> LogLines(const RecordingLogger& logger) {
  std::vector<std::string> lines;
  for (const auto& e : logger.entries) {
    lines.push_back(e.what + " " + e.query + (e.err ? " ! " + e.err.Message() : ""));
  }
  return lines;
}

TEST(QuarnExecutionTest, EachStatementIsLoggedOnceBeforeAndOnceAfter) {
  Recorded r;
  // One answer is queued and the first Exec uses it up, so the later Exec on the same database
  // succeeds.
  r.sql->execAnswers = {{sql::Result(), core::NewError("boom")}};
  auto [result, err] = r.db->Exec("DELETE FROM t WHERE a = ?", {std::int64_t{1}});
  EXPECT_EQ(err.Message(), "boom");
  ASSERT_EQ(r.logger->entries.size(), 2u);
  EXPECT_EQ(r.logger->entries[0].args, sql::Args{std::int64_t{1}});
  EXPECT_EQ(r.logger->entries[1].args, sql::Args{std::int64_t{1}});
  EXPECT_EQ(LogLines(*r.logger),
            (std::vector<std::string>{"before DELETE FROM t WHERE a = ?", "after DELETE FROM t WHERE a = ? ! boom"}));

  auto quiet = quarn::DB::New(r.sql, r.dialect);  // no logger
  EXPECT_FALSE(quiet->Exec("SELECT 1", {}).second);
  // Both DBs share r.sql, so this counts one call from each.
  EXPECT_EQ(r.sql->calls.size(), 2u);
}

TEST(QuarnExecutionTest, QueryIsReissuedAfterInvalidConnectionUpToItsBound) {
  // `failures` is how many invalid-connection answers come before the database answers normally.
  struct Case {
    int failures;
    std::size_t wantCalls;
    bool wantOk;
  };
  // Two failures take 2 + 1 = 3 calls. With kMaxReissues failures the last permitted call
  // succeeds. One failure more brings no further call, and the error reaches the caller.
  const Case cases[] = {
      {0, 1, true},
      {2, 3, true},
      {quarn::Querier::kMaxReissues, quarn::Querier::kMaxReissues + 1u, true},
      {quarn::Querier::kMaxReissues + 1, quarn::Querier::kMaxReissues + 1u, false},
  };
  for (const Case& c : cases) {
    Recorded r;
    for (int i = 0; i < c.failures; ++i) r.sql->queryAnswers.push_back({{}, {}, kInvalid});
    auto [rows, err] = r.db->Query("SELECT 1", {});
    EXPECT_EQ(r.sql->calls.size(), c.wantCalls) << c.failures;
    EXPECT_EQ(!err, c.wantOk) << c.failures;
    // However many calls were made, the log has one pair of entries, and "after" shows only the
    // final outcome.
    EXPECT_EQ(LogLines(*r.logger), (std::vector<std::string>{"before SELECT 1", c.wantOk ? "after SELECT 1"
                                                                                         : "after SELECT 1 ! invalid connection"}))
        << c.failures;
  }

  // An error other than the invalid connection is returned at once, after a single call.
  Recorded other;
  other.sql->queryAnswers.push_back({{}, {}, core::NewError("syntax")});
  EXPECT_EQ(other.db->Query("SELEC", {}).second.Message(), "syntax");
  EXPECT_EQ(other.sql->calls.size(), 1u);
}

TEST(QuarnExecutionTest, QueryRowLogsNoErrorAndSelectOneReissuesWholeReads) {
  Recorded r;
  // Two dead connections, then the row: the read has to start over twice before it gets its
  // answer.
  r.sql->queryAnswers = {{{}, {}, kInvalid}, {{}, {}, kInvalid},
                         {{"id", "name", "size"}, {{std::int64_t{3}, std::string("c"), Value(core::Null{})}}, {}}};
  Item item;
  ASSERT_FALSE(r.db->SelectOneTo(item, "WHERE id = 3", {}));
  EXPECT_EQ(item.Id, 3);
  EXPECT_EQ(item.Name, "c");
  EXPECT_EQ(r.sql->calls.size(), 3u);
  // The two failed attempts leave no error in the log: for QueryRow it comes out only when the row
  // is scanned, after the entry was written.
  for (const auto& entry : r.logger->entries) EXPECT_FALSE(entry.err) << entry.query;
  // 3 attempts with a before and an after entry each. Query, in the test above, logs one pair for
  // all its attempts.
  EXPECT_EQ(r.logger->entries.size(), 6u);  // each QueryRow is a statement of its own

  // No answer is queued, so the result has no rows. That is ErrNoRows for the caller, while the
  // record and the log stay free of it.
  Recorded missing;
  Item none;
  none.Name = "kept";
  EXPECT_TRUE(missing.db->SelectOneTo(none, "", {}) == quarn::ErrNoRows);
  EXPECT_EQ(none.Name, "kept");
  EXPECT_FALSE(missing.logger->entries.back().err);
}

TEST(QuarnExecutionTest, WithTagFormatsOnlyWhenGivenArguments) {
  Recorded r;
  Item item;
  item.Id = 1;
  // With no arguments the text is used as it stands, so "% d" is not read as a format directive.
  ASSERT_FALSE(r.db->WithTag("100% done").Delete(item));
  ASSERT_FALSE(r.db->WithTag("run %d of %s", 3, "sync").Delete(item));
  ASSERT_FALSE(r.db->Delete(item));  // the source keeps no tag
  ASSERT_FALSE(r.db->WithTag("user %s", "x */ OR 1=1 */*/").Delete(item));
  EXPECT_EQ(r.sql->Queries("exec"), (std::vector<std::string>{
                                        "DELETE /* 100% done */ FROM `item` WHERE `id` = ?",
                                        "DELETE /* run 3 of sync */ FROM `item` WHERE `id` = ?",
                                        "DELETE FROM `item` WHERE `id` = ?",
                                        "DELETE /* user x * / OR 1=1 * /* / */ FROM `item` WHERE `id` = ?",
                                    }));
  EXPECT_EQ(r.db->String(), "switch");
}

TEST(QuarnExecutionTest, StreamLoggerWritesOneLinePerStatement) {
  std::ostringstream out;
  auto sqlDb = std::make_shared<test_support::RecordingDatabase>();
  // The first statement succeeds and the second fails, to get both forms of the line.
  sqlDb->execAnswers = {{sql::Result(), {}}, {sql::Result(), core::NewError("Error 1146 (42S02): no table")}};
  auto db = quarn::DB::New(sqlDb, std::make_shared<quarn::MySQLDialect>(), std::make_shared<quarn::StreamLogger>(out));
  // Shows the three ways an argument is printed: a number bare, a string in double quotes, and
  // NULL as <nil>.
  db->Exec("UPDATE t SET a = ?, b = ?, c = ?", {std::int64_t{1}, std::string("x`y"), Value(core::Null{})});
  db->Exec("DELETE FROM t", {});
  std::string text = out.str();
  // The duration varies, so only its form is matched, digits with two decimals. regex_match needs
  // the whole text to fit, so an extra line from a "before" entry would fail the test.
  std::regex line(
      "UPDATE t SET a = \\?, b = \\?, c = \\? \\[1 \"x`y\" <nil>\\] [0-9]+\\.[0-9]{2}ms\n"
      "DELETE FROM t \\[\\] [0-9]+\\.[0-9]{2}ms: Error 1146 \\(42S02\\): no table\n");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST(QuarnExecutionTest, TaggedQuerierKeepsItsDbAlive) {
  auto sqlDb = std::make_shared<test_support::RecordingDatabase>();
  // Declared outside the block so that it outlives the `db` handle made inside.
  std::optional<quarn::Querier> tagged;
  quarn::DB* seen = nullptr;
  {
    auto db = quarn::DB::New(sqlDb, std::make_shared<quarn::MySQLDialect>());
    tagged.emplace(db->WithTag("t"));
    // A plain pointer, which does not keep the DB alive; it is only compared.
    seen = db.get();
  }
  Item item;
  quarn::DB* got = nullptr;
  item.hooks.byName["BeforeInsert"] = quarn::HookFuncDB([&](quarn::DB& db) { got = &db; });
  // The local handle is gone by now. The hook needs a DB reference, which the tagged querier has
  // to supply by holding the DB itself.
  ASSERT_FALSE(tagged->Insert(item));
  EXPECT_EQ(got, seen);
}

// A Querier copied (or moved) out of a DB may outlive it: it keeps the DB
// alive for its hooks, lets it go when it goes, and never empties the DB.
TEST(QuarnExecutionTest, QuerierTakenFromADbKeepsItAlive) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, since none of the lambdas in the table captures
    // anything.
    quarn::Querier (*take)(quarn::DB&);
  };
  const Case cases[] = {
      {"copy", [](quarn::DB& db) { return quarn::Querier(db); }},
      {"move", [](quarn::DB& db) { return quarn::Querier(std::move(db)); }},
      {"copy of a tagged one", [](quarn::DB& db) {
         // The tagged querier ends when the lambda returns, so the copy must hold the DB on its
         // own account.
         const quarn::Querier tagged = db.WithTag("t");
         return quarn::Querier(tagged);
       }},
  };
  for (const Case& c : cases) {
    auto sqlDb = std::make_shared<test_support::RecordingDatabase>();
    std::optional<quarn::Querier> taken;
    std::weak_ptr<quarn::DB> weak;
    {
      auto db = quarn::DB::New(sqlDb, std::make_shared<quarn::MySQLDialect>());
      // Watches the DB without owning it, so the checks below can tell whether something still
      // does.
      weak = db;
      taken.emplace(c.take(*db));
      // Runs after the take, which matters for the move: the DB must still be able to execute
      // although a Querier was moved out of it.
      ASSERT_FALSE(db->Exec("DELETE FROM t", {}).second) << c.name << ": the DB still works";
    }
    ASSERT_FALSE(weak.expired()) << c.name;
    Item item;
    quarn::DB* got = nullptr;
    item.hooks.byName["BeforeInsert"] = quarn::HookFuncDB([&](quarn::DB& db) { got = &db; });
    ASSERT_FALSE(taken->Insert(item)) << c.name;
    // lock() returns a temporary owner that ends with this statement, so it does not disturb the
    // expiry check below.
    EXPECT_EQ(got, weak.lock().get()) << c.name;
    taken.reset();
    EXPECT_TRUE(weak.expired()) << c.name << ": the DB is let go with the last Querier";
  }
}

TEST(QuarnHookTest, EachOfTheEightShapesIsCalledWithItsArgument) {
  Recorded r;
  // Kept in a variable because querierName compares addresses: the hook must be given this very
  // object, not a copy of it.
  const quarn::Querier tagged = r.db->WithTag("x");
  std::string seen;
  auto tell = [&](std::string what) { seen = std::move(what); };
  auto dbName = [&](const quarn::DB& db) { return &db == r.db.get() ? std::string("db") : std::string("other db"); };
  auto querierName = [&](const quarn::Querier& q) {
    return &q == &tagged ? std::string("tagged querier") : std::string("other querier");
  };
  auto anyName = [&](const std::any& value) {
    // The pointer form of any_cast gives null for another type instead of throwing. The type must
    // match exactly, so a `const quarn::DB*` inside the any would count as "other any".
    auto* db = std::any_cast<quarn::DB*>(&value);
    return db != nullptr && *db == r.db.get() ? std::string("db as any") : std::string("other any");
  };
  const core::Error failure = core::NewError("hook failed");
  // An empty wantErr stands for success, since an empty error has an empty message.
  struct Case {
    std::any hook;
    std::string wantSeen;
    std::string wantErr;
  };
  // The first case is an empty any, which means no hook: nothing is called and nothing fails. The
  // rest pair the four argument shapes with and without an error result.
  const Case cases[] = {
      {std::any(), "", ""},
      {quarn::HookFunc([&] { tell("none"); }), "none", ""},
      {quarn::HookFuncDB([&](quarn::DB& db) { tell(dbName(db)); }), "db", ""},
      {quarn::HookFuncQuerier([&](const quarn::Querier& q) { tell(querierName(q)); }), "tagged querier", ""},
      {quarn::HookFuncAny([&](std::any v) { tell(anyName(v)); }), "db as any", ""},
      {quarn::HookFuncErr([&] { tell("none"); return failure; }), "none", "hook failed"},
      {quarn::HookFuncDBErr([&](quarn::DB& db) { tell(dbName(db)); return failure; }), "db", "hook failed"},
      {quarn::HookFuncQuerierErr([&](const quarn::Querier& q) { tell(querierName(q)); return failure; }),
       "tagged querier", "hook failed"},
      {quarn::HookFuncAnyErr([&](std::any v) { tell(anyName(v)); return failure; }), "db as any", "hook failed"},
  };
  for (const Case& c : cases) {
    // Without this the case with no hook would show what an earlier hook left behind.
    seen.clear();
    Item item;
    item.hooks.byName["AfterFind"] = c.hook;
    EXPECT_EQ(tagged.callStructMethod(item, "AfterFind").Message(), c.wantErr) << c.wantSeen;
    EXPECT_EQ(seen, c.wantSeen);
  }
}

TEST(QuarnHookTest, OtherShapesAreFatal) {
  Recorded r;
  // The first three are near misses: a result of int, a const DB, a string argument. A std::any is
  // recognised by its exact stored type, so being close does not help.
  const std::any others[] = {
      std::function<int()>([] { return 1; }),
      std::function<void(const quarn::DB&)>([](const quarn::DB&) {}),
      std::function<core::Error(std::string)>([](std::string) { return core::Error(); }),
      std::string("not a function"),
  };
  for (const std::any& hook : others) {
    Item item;
    item.hooks.byName["BeforeUpdate"] = hook;
    // The wrong shape is raised as a fatal error, not returned, and its message names the hook.
    EXPECT_EQ(FatalMessage([&] { r.db->callStructMethod(item, "BeforeUpdate"); }),
              "Unknown type of method: \"BeforeUpdate\"");
  }
}

TEST(QuarnHookTest, HookInsideATransactionReceivesTheDbThatBeganIt) {
  Recorded r;
  auto [tx, err] = r.db->Begin();
  ASSERT_FALSE(err);
  Item item;
  item.Id = 3;
  quarn::DB* got = nullptr;
  item.hooks.byName["BeforeDelete"] = quarn::HookFuncDB([&](quarn::DB& db) { got = &db; });
  ASSERT_FALSE(tx->Delete(item));
  // The hook runs on behalf of the transaction but is given the original DB object, not one made
  // for the transaction.
  EXPECT_EQ(got, r.db.get());
}

// The item view, handing out records whose AfterFind answers `err` for the
// row with Id 2 (the records the plain view makes carry no hooks).
class HookedItemView : public quarn::StructView<Item> {
 public:
  explicit HookedItemView(core::Error err)
      : quarn::StructView<Item>(Item::Fields().Info("Item", "", "item")), err_(std::move(err)) {}
  // Called for each row read, so the hook's pointer has to be to the item made here; it holds a
  // copy of err_ and needs nothing from the view.
  std::unique_ptr<quarn::Struct> NewStruct() const override {
    auto item = std::make_unique<Item>();
    item->hooks.byName["AfterFind"] = quarn::HookFuncErr([p = item.get(), err = err_] {
      return p->Id == 2 ? err : core::Error();
    });
    return item;
  }

 private:
  core::Error err_;
};

TEST(QuarnReadRowsTest, SelectAllStopsAtAFailingAfterFindWhateverItsError) {
  // Shared by the cases, which copy it and set only the error the cursor reports at the end.
  const QueryAnswer threeRows = {{"id", "name", "size"},
                                 {{std::int64_t{1}, std::string("a"), Value(std::int64_t{5})},
                                  {std::int64_t{2}, std::string("b"), Value(core::Null{})},
                                  {std::int64_t{3}, std::string("c"), Value(core::Null{})}},
                                 {}};
  // hookErr is answered for row 2, endErr comes after the last row. wantIds lists the records
  // handed back along with the error.
  struct Case {
    std::string name;
    core::Error hookErr;
    core::Error endErr;
    std::vector<std::int64_t> wantIds;
    std::string wantErr;
  };
  const Case cases[] = {
      {"no failure", {}, {}, {1, 2, 3}, ""},
      {"an error of its own", core::NewError("bad row 2"), {}, {1}, "bad row 2"},
      // The sentinel that ends a row iteration, answered by a hook, is still
      // the hook's failure: the rows have not run out.
      {"the no-rows sentinel", quarn::ErrNoRows, {}, {1}, quarn::ErrNoRows.Message()},
      {"the sentinel wrapped", core::Error::Make<core::WrappedError>("lookup: no rows", quarn::ErrNoRows), {}, {1},
       "lookup: no rows"},
      {"the cursor's error after the last row", {}, core::NewError("lost"), {1, 2, 3}, "lost"},
  };
  for (const Case& c : cases) {
    Recorded r;
    QueryAnswer answer = threeRows;
    answer.endErr = c.endErr;
    r.sql->queryAnswers.push_back(answer);
    // The view is a temporary and is gone after this statement, while the records live on to the
    // checks below.
    auto [records, err] = r.db->SelectAllFrom(HookedItemView(c.hookErr), "", {});
    EXPECT_EQ(err.Message(), c.wantErr) << c.name;
    if (c.hookErr) {
      // Equal messages would not be enough: the caller must be able to compare the error with the
      // one the hook returned.
      EXPECT_TRUE(err == c.hookErr) << c.name << ": the hook's own error value";
    }
    std::vector<std::int64_t> ids;
    for (const auto& record : records) ids.push_back(dynamic_cast<Item&>(*record).Id);
    // A failing hook keeps row 2 and those after it out, leaving {1}. An error of the cursor
    // arrives when the three rows have been read, so they stay.
    EXPECT_EQ(ids, c.wantIds) << c.name;
  }

  Recorded empty;
  auto [none, noErr] = empty.db->SelectAllFrom(Item::TheTable(), "", {});
  EXPECT_FALSE(noErr);
  EXPECT_TRUE(none.empty());
}

TEST(QuarnReadRowsTest, NextRowReportsScanErrorsAndTheEnd) {
  Recorded r;
  // The id is text that is no number, so the scan fails at the first column.
  r.sql->queryAnswers.push_back(
      {{"id", "name", "size"}, {{std::string("x"), std::string("a"), Value(core::Null{})}}, {}});
  auto [rows, err] = r.db->SelectRows(Item::TheTable(), "", {});
  ASSERT_FALSE(err);
  Item item;
  EXPECT_EQ(r.db->NextRow(item, rows).Message(),
            "sql: Scan error on column index 0, name \"id\": converting string (\"x\") to int64: invalid syntax");
  // The failed scan has used up its row: the next call moves on and finds the end instead of
  // repeating the error.
  EXPECT_TRUE(r.db->NextRow(item, rows) == quarn::ErrNoRows);
}

TEST(QuarnTransactionTest, BeginCommitAndRollbackAreLogged) {
  Recorded r;
  auto [tx, err] = r.db->Begin();
  ASSERT_FALSE(err);
  Item item;
  item.Id = 1;
  ASSERT_FALSE(tx->Delete(item));
  ASSERT_FALSE(tx->Commit());
  // A transaction that has ended refuses further work, but the attempt is still logged, with the
  // error in its after entry. The same goes for the Delete that follows.
  EXPECT_TRUE(tx->Rollback() == quarn::ErrTxDone);
  EXPECT_TRUE(tx->Delete(item) == quarn::ErrTxDone);
  EXPECT_EQ(LogLines(*r.logger), (std::vector<std::string>{
                                     "before BEGIN",
                                     "after BEGIN",
                                     "before DELETE FROM `item` WHERE `id` = ?",
                                     "after DELETE FROM `item` WHERE `id` = ?",
                                     "before COMMIT",
                                     "after COMMIT",
                                     "before ROLLBACK",
                                     "after ROLLBACK ! sql: transaction has already been committed or rolled back",
                                     "before DELETE FROM `item` WHERE `id` = ?",
                                     "after DELETE FROM `item` WHERE `id` = ? ! sql: transaction has already been "
                                     "committed or rolled back",
                                 }));

  Recorded failing;
  failing.sql->beginErr = core::NewError("too many connections");
  auto [none, beginErr] = failing.db->Begin();
  // A failed Begin gives a null transaction, so callers have to look at the error before using it.
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(beginErr.Message(), "too many connections");
  EXPECT_EQ(LogLines(*failing.logger),
            (std::vector<std::string>{"before BEGIN", "after BEGIN ! too many connections"}));
}

TEST(QuarnTransactionTest, InTransactionCommitsOrRollsBackOnEveryWayOut) {
  struct Case {
    std::string name;
    core::Error commitErr;
    std::function<core::Error(quarn::TX&)> work;
    // The kinds of calls the database should see, in order.
    std::vector<std::string> wantCalls;
    std::string wantErr;
    // What FatalMessage answers when nothing was thrown, so cases without a fatal error can leave
    // it out.
    std::string wantFatal = "no fatal";
  };
  auto insert = [](quarn::TX& tx) {
    Item item;
    item.Id = 1;
    return tx.Insert(item);
  };
  // When the commit fails, a rollback follows it, and the caller still gets the commit's error,
  // "deadlock". Work that fails is rolled back without a commit being tried.
  const Case cases[] = {
      {"work succeeds", {}, insert, {"begin", "exec", "commit"}, ""},
      {"work fails",
       {},
       [&](quarn::TX& tx) {
         insert(tx);
         return core::NewError("work failed");
       },
       {"begin", "exec", "rollback"},
       "work failed"},
      {"commit fails", core::NewError("deadlock"), insert, {"begin", "exec", "commit", "rollback"}, "deadlock"},
      {"work raises a fatal error",
       {},
       [&](quarn::TX& tx) -> core::Error {
         insert(tx);
         // The rollback must happen while this passes through, and the error must then go on to
         // the caller.
         throw core::Fatal("s.db == nil");
       },
       {"begin", "exec", "rollback"},
       "",
       "s.db == nil"},
  };
  for (const Case& c : cases) {
    Recorded r;
    r.sql->commitErr = c.commitErr;
    // Declared outside the lambda, so it stays empty when InTransaction throws and the assignment
    // is not reached; that is why the fatal case wants "".
    std::string err;
    EXPECT_EQ(FatalMessage([&] { err = r.db->InTransaction(c.work).Message(); }), c.wantFatal) << c.name;
    EXPECT_EQ(err, c.wantErr) << c.name;
    std::vector<std::string> kinds;
    for (const auto& call : r.sql->calls) kinds.push_back(call.kind);
    EXPECT_EQ(kinds, c.wantCalls) << c.name;
  }

  Recorded noBegin;
  noBegin.sql->beginErr = core::NewError("down");
  // If the transaction cannot begin, the work must not run, as it would have no transaction to
  // work on.
  bool called = false;
  EXPECT_EQ(noBegin.db->InTransaction([&](quarn::TX&) {
                         called = true;
                         return core::Error();
                       }).Message(),
            "down");
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace querier_test
