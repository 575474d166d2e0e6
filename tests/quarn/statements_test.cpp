// Statement texts and arguments of the writes and reads, against a recording
// database.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "support/sql/fatal_message.h"

namespace statements_test {
namespace {

using core::Value;
using quarn_test::Empty;
using quarn_test::Item;
using quarn_test::Note;
using quarn_test::Recorded;
using test_support::Call;
using test_support::FatalMessage;

// An Id of zero marks a record that has no key yet: Insert then leaves the id column out, and
// Update and Delete refuse it with "quarn: no primary key". Leaving out the size keeps Size
// absent, and an absent Size is sent as NULL.
Item MakeItem(std::int64_t id, std::string name, std::optional<std::int64_t> size = std::nullopt) {
  Item item;
  item.Id = id;
  item.Name = std::move(name);
  item.Size = size;
  return item;
}

// Failure text for a list of calls, one call per line, with each argument ended by a semicolon. A
// call without arguments therefore shows as "[]", which tells it apart from a call that sent an
// empty string.
std::string Show(const std::vector<Call>& calls) {
  std::string text;
  for (const Call& call : calls) {
    text += call.kind + " " + call.query + " [";
    for (const Value& arg : call.args) text += quarn::InspectBare(arg) + ";";
    text += "]\n";
  }
  return text;
}

// The list in want is the whole record of what reached the database, so an empty list asserts that
// nothing was sent. An empty wantErr means the call must succeed.
struct StatementCase {
  std::string name;
  std::function<core::Error(Recorded&)> run;
  std::vector<Call> want;
  std::string wantErr = "";
};

// Each case gets a new Recorded, because some cases change the dialect and the next case relies on
// the defaults again. The checks are EXPECT and not ASSERT, so one failing case does not hide the
// ones after it.
void RunCases(const std::vector<StatementCase>& cases) {
  for (const StatementCase& c : cases) {
    Recorded r;
    core::Error err = c.run(r);
    // Error and calls are checked independently: a find that matches no row has sent its query and
    // still returns an error, while a refused update returns an error with no call at all.
    EXPECT_EQ(err.Message(), c.wantErr) << c.name;
    EXPECT_EQ(r.sql->calls, c.want) << c.name << "\n" << Show(r.sql->calls);
  }
}

// The argument expected wherever a record's optional field is absent. It still occupies a
// placeholder, so the argument count matches the column count.
const Value kNull = core::Null{};

TEST(QuarnWriteStatementTest, InsertsReplacesAndUpdates) {
  RunCases({
      {"insert without key leaves the key column out",
       [](Recorded& r) { Item item = MakeItem(0, "box", 3); return r.db->Insert(item); },
       {{"exec", "INSERT INTO `item` (`name`, `size`) VALUES (?, ?)", {std::string("box"), std::int64_t{3}}}}},
      {"insert with key sends it",
       [](Recorded& r) { Item item = MakeItem(7, "box"); return r.db->Insert(item); },
       {{"exec", "INSERT INTO `item` (`id`, `name`, `size`) VALUES (?, ?, ?)", {std::int64_t{7}, std::string("box"), kNull}}}},
      {"replace",
       [](Recorded& r) { Item item = MakeItem(7, "box"); return r.db->Replace(item); },
       {{"exec", "REPLACE INTO `item` (`id`, `name`, `size`) VALUES (?, ?, ?)", {std::int64_t{7}, std::string("box"), kNull}}}},
      {"tag head",
       [](Recorded& r) { Item item = MakeItem(0, "box"); return r.db->WithTag("sync").Insert(item); },
       {{"exec", "INSERT /* sync */ INTO `item` (`name`, `size`) VALUES (?, ?)", {std::string("box"), kNull}}}},
      {"insert into a view without columns writes empty lists",
       [](Recorded& r) { Empty e; return r.db->Insert(e); },
       {{"exec", "INSERT INTO `empty` () VALUES ()", {}}}},
      {"insert without columns under DEFAULT VALUES",
       [](Recorded& r) {
         // This has to be set before Insert, which builds the text from the dialect. With the
         // default setting the same record gives "() VALUES ()", as in the case above.
         r.dialect->defaultValues = quarn::DefaultValuesClause;
         Empty e;
         return r.db->Insert(e);
       },
       {{"exec", "INSERT INTO `empty` DEFAULT VALUES", {}}}},
      {"insert into a view in a schema",
       [](Recorded& r) { Note n; n.Text = "hi"; return r.db->Insert(n); },
       {{"exec", "INSERT INTO `app`.`note` (`text`, `at`) VALUES (?, ?)", {std::string("hi"), kNull}}}},
      {"insert columns in view order, duplicates once",
       [](Recorded& r) { Item item = MakeItem(0, "box", 3); return r.db->InsertColumns(item, {"size", "name", "size"}); },
       {{"exec", "INSERT INTO `item` (`name`, `size`) VALUES (?, ?)", {std::string("box"), std::int64_t{3}}}}},
      {"insert columns may name the key",
       [](Recorded& r) { Item item = MakeItem(4, "box"); return r.db->InsertColumns(item, {"id"}); },
       {{"exec", "INSERT INTO `item` (`id`) VALUES (?)", {std::int64_t{4}}}}},
      {"insert of no columns",
       [](Recorded& r) { Item item = MakeItem(0, "box"); return r.db->InsertColumns(item, {}); },
       {{"exec", "INSERT INTO `item` () VALUES ()", {}}}},
      {"insert of unknown columns sends nothing",
       [](Recorded& r) { Item item; return r.db->InsertColumns(item, {"name", "zz", "aa"}); },
       {},
       "quarn: unexpected columns: [aa zz]"},
      {"update by key",
       [](Recorded& r) { Item item = MakeItem(5, "box", 2); return r.db->Update(item); },
       {{"exec", "UPDATE `item` SET `name` = ?, `size` = ? WHERE `id` = ?",
         {std::string("box"), std::int64_t{2}, std::int64_t{5}}}}},
      {"update with numbered placeholders",
       [](Recorded& r) {
         // This switch changes the identifier quotes from backticks to double quotes as well as
         // the placeholders. Numbering runs on from SET into WHERE: two columns take $1 and $2, so
         // the key becomes $3 and must be the last argument.
         r.dialect->numbered = true;
         Item item = MakeItem(5, "box");
         return r.db->Update(item);
       },
       {{"exec", "UPDATE \"item\" SET \"name\" = $1, \"size\" = $2 WHERE \"id\" = $3",
         {std::string("box"), kNull, std::int64_t{5}}}}},
      {"update columns once each, in view order",
       [](Recorded& r) { Item item = MakeItem(5, "box", 2); return r.db->UpdateColumns(item, {"size", "name", "size"}); },
       {{"exec", "UPDATE `item` SET `name` = ?, `size` = ? WHERE `id` = ?",
         {std::string("box"), std::int64_t{2}, std::int64_t{5}}}}},
      {"update columns refuses the key",
       [](Recorded& r) { Item item = MakeItem(5, "box"); return r.db->UpdateColumns(item, {"name", "id"}); },
       {},
       "quarn: will not update PK column: id"},
      {"update of no columns",
       [](Recorded& r) { Item item = MakeItem(5, "box"); return r.db->UpdateColumns(item, {}); },
       {},
       "quarn: nothing to update"},
      {"update without key value",
       [](Recorded& r) { Item item = MakeItem(0, "box"); return r.db->Update(item); },
       {},
       "quarn: no primary key"},
      {"delete by key",
       [](Recorded& r) { Item item = MakeItem(5, "box"); return r.db->WithTag("job %d", 9).Delete(item); },
       {{"exec", "DELETE /* job 9 */ FROM `item` WHERE `id` = ?", {std::int64_t{5}}}}},
      {"delete without key value",
       [](Recorded& r) { Item item; return r.db->Delete(item); },
       {},
       "quarn: no primary key"},
      {"delete by condition",
       [](Recorded& r) { return r.db->DeleteFrom(Item::TheTable(), "WHERE `size` > ?", {std::int64_t{3}}).second; },
       {{"exec", "DELETE FROM `item` WHERE `size` > ?", {std::int64_t{3}}}}},
      {"delete everything",
       [](Recorded& r) { return r.db->DeleteFrom(Item::TheTable(), "", {}).second; },
       {{"exec", "DELETE FROM `item` ", {}}}},
  });
}

TEST(QuarnWriteStatementTest, InsertReadsTheKeyBackOnlyWhenItHadNone) {
  Recorded r;
  // Answers are used up in order, one per exec. In sql::Result the first number is the generated
  // key and the second the count of affected rows, so the first insert reports key 41 and the
  // second 99.
  r.sql->execAnswers = {{sql::Result(41, 1), {}}, {sql::Result(99, 1), {}}};
  Item fresh = MakeItem(0, "a");
  ASSERT_FALSE(r.db->Insert(fresh));
  EXPECT_EQ(fresh.Id, 41);
  Item keyed = MakeItem(7, "b");
  ASSERT_FALSE(r.db->Insert(keyed));
  // The database reported 99 for this insert, but the record already had a key. Taking the
  // reported number would detach the record from the row it has just written.
  EXPECT_EQ(keyed.Id, 7);
}

// With a RETURNING or OUTPUT clause the new key comes back as a row, so the insert has to go
// through query instead of exec. That is why these checks look at Queries("query") and queue row
// answers rather than exec results.
TEST(QuarnWriteStatementTest, KeyReadBackFollowsTheDialect) {
  Recorded returning;
  returning.dialect->numbered = true;
  returning.dialect->lastInsertId = quarn::ByReturningClause;
  // One answer with a single column "id" and a single row holding 12, the value that Insert must
  // store in the record.
  returning.sql->queryAnswers.push_back({{"id"}, {{std::int64_t{12}}}, {}});
  Item a = MakeItem(0, "a");
  ASSERT_FALSE(returning.db->Insert(a));
  EXPECT_EQ(a.Id, 12);
  EXPECT_EQ(returning.sql->Queries("query"),
            std::vector<std::string>{"INSERT INTO \"item\" (\"name\", \"size\") VALUES ($1, $2) RETURNING \"id\""});

  Recorded output;
  output.dialect->lastInsertId = quarn::ByOutputClause;
  Item b = MakeItem(0, "b");
  // No answer is queued here, so the statement is sent but yields no row. Insert must report that
  // instead of leaving Id at zero and claiming success.
  EXPECT_TRUE(output.db->Insert(b) == quarn::ErrNoRows);  // no row came back
  EXPECT_EQ(output.sql->Queries("query"),
            std::vector<std::string>{"INSERT INTO `item` (`name`, `size`) OUTPUT INSERTED.`id` VALUES (?, ?)"});

  // A view record has no key to read: a plain Exec.
  Note note;
  ASSERT_FALSE(output.db->Insert(note));
  EXPECT_EQ(output.sql->Queries("exec"), std::vector<std::string>{"INSERT INTO `app`.`note` (`text`, `at`) VALUES (?, ?)"});

  Recorded unknown;
  // A number outside the handled kinds, to reach the fatal branch. The empty call list below shows
  // that the kind is checked before the insert is sent, so no row is written whose key could not
  // be read back.
  unknown.dialect->lastInsertId = static_cast<quarn::LastInsertIdKind>(7);
  Item c = MakeItem(0, "c");
  EXPECT_EQ(FatalMessage([&] { unknown.db->Insert(c); }), "quarn: Unhandled LastInsertIdMethod. Please report this bug.");
  EXPECT_TRUE(unknown.sql->calls.empty());
}

// A primary key matches at most one row, so the affected count decides the outcome: 1 is success,
// 0 is the ordinary "no rows" error, and 2 means a broken assumption, which is thrown as
// core::Fatal instead of being returned.
TEST(QuarnWriteStatementTest, AffectedRowsDecideUpdateAndDelete) {
  struct Case {
    std::int64_t affected;
    std::string update;
    std::string remove;
  };
  const Case cases[] = {
      {1, "", ""},
      {0, "sql: no rows in result set", "sql: no rows in result set"},
      {2, "fatal quarn: 2 rows by UPDATE by primary key. Please report this bug.",
       "fatal quarn: 2 rows by DELETE by primary key. Please report this bug."},
  };
  for (const Case& c : cases) {
    Recorded r;
    // Two equal answers, since Update and Delete run one after the other on the same database and
    // each takes one.
    r.sql->execAnswers = {{sql::Result(0, c.affected), {}}, {sql::Result(0, c.affected), {}}};
    Item item = MakeItem(5, "x");
    // Folds a returned error and a thrown core::Fatal into one string. The "fatal " prefix keeps
    // them apart, so a fatal outcome that came back as a plain error would fail the comparison.
    auto outcome = [](const std::function<core::Error()>& f) {
      try {
        return f().Message();
      } catch (const core::Fatal& fatal) {
        return "fatal " + std::string(fatal.what());
      }
    };
    EXPECT_EQ(outcome([&] { return r.db->Update(item); }), c.update) << c.affected;
    EXPECT_EQ(outcome([&] { return r.db->Delete(item); }), c.remove) << c.affected;
  }
}

// Save tries Update first and falls back to Insert only on the "no rows" error. A record without a
// key goes straight to Insert, and other errors end the call.
TEST(QuarnWriteStatementTest, SaveUpdatesThenInsertsWhenNoRowChanged) {
  Recorded r;
  // The first answer reports 0 changed rows for the UPDATE, which triggers the fallback; the
  // second reports 1 row for the INSERT.
  r.sql->execAnswers = {{sql::Result(0, 0), {}}, {sql::Result(0, 1), {}}};
  Item item = MakeItem(5, "x");
  ASSERT_FALSE(r.db->Save(item));
  EXPECT_EQ(r.sql->Queries("exec"), (std::vector<std::string>{
                                        "UPDATE `item` SET `name` = ?, `size` = ? WHERE `id` = ?",
                                        "INSERT INTO `item` (`id`, `name`, `size`) VALUES (?, ?, ?)",
                                    }));
  // The fallback insert sends the key itself, so the 0 reported as generated key must not replace
  // 5.
  EXPECT_EQ(item.Id, 5);

  Recorded fresh;
  // A single answer is enough: with key 0 no UPDATE is attempted, so the INSERT takes it and the
  // record receives key 8.
  fresh.sql->execAnswers = {{sql::Result(8, 1), {}}};
  Item unsaved = MakeItem(0, "y");
  ASSERT_FALSE(fresh.db->Save(unsaved));
  EXPECT_EQ(fresh.sql->Queries("exec"), std::vector<std::string>{"INSERT INTO `item` (`name`, `size`) VALUES (?, ?)"});
  EXPECT_EQ(unsaved.Id, 8);

  Recorded failing;
  // The item still has key 5, so Save begins with the UPDATE. Its failure says nothing about
  // whether the row exists, so an INSERT must not follow: the call count stays at 1.
  failing.sql->execAnswers = {{sql::Result(), core::NewError("disk full")}};
  EXPECT_EQ(failing.db->Save(item).Message(), "disk full");
  EXPECT_EQ(failing.sql->calls.size(), 1u);
}

TEST(QuarnWriteStatementTest, InsertMultiSendsOneStatementForAllRecords) {
  Recorded r;
  std::vector<Item> items = {MakeItem(0, "a", 1), MakeItem(0, "b"), MakeItem(0, "c", 3)};
  int before = 0;
  int after = 0;
  for (Item& item : items) {
    // Hooks belong to the single record and are looked up by name. The counters are captured by
    // reference and therefore have to outlive the InsertMulti call.
    item.hooks.byName["BeforeInsert"] = quarn::HookFunc([&] { ++before; });
    item.hooks.byName["AfterInsert"] = quarn::HookFunc([&] { ++after; });
  }
  ASSERT_FALSE(r.db->InsertMulti({&items[0], &items[1], &items[2]}));
  // Arguments are laid end to end, record by record: three records with two columns give six. The
  // absent size of "b" is sent as NULL in its place; skipping it would shift the values of "c"
  // into the wrong group.
  EXPECT_EQ(r.sql->calls,
            (std::vector<Call>{{"exec", "INSERT INTO `item` (`name`, `size`) VALUES (?, ?), (?, ?), (?, ?)",
                                {std::string("a"), std::int64_t{1}, std::string("b"), kNull, std::string("c"),
                                 std::int64_t{3}}}}));
  EXPECT_EQ(before, 3);
  EXPECT_EQ(after, 0);
  EXPECT_EQ(items[0].Id, 0);  // no key read back

  // A key in the records adds the id column to the shared column list, by the same rule as in
  // Insert.
  Recorded keyed;
  std::vector<Item> withKeys = {MakeItem(1, "a")};
  ASSERT_FALSE(keyed.db->InsertMulti({&withKeys[0]}));
  EXPECT_EQ(keyed.sql->Queries("exec"), std::vector<std::string>{"INSERT INTO `item` (`id`, `name`, `size`) VALUES (?, ?, ?)"});

  Recorded none;
  // An empty list counts as success and sends nothing, as a VALUES clause without groups would not
  // be valid SQL.
  EXPECT_FALSE(none.db->InsertMulti({}));
  EXPECT_TRUE(none.sql->calls.empty());
}

// One statement has one table and one column list, so records of different tables, or with and
// without a key, cannot share it. Both mismatches are found before a statement is sent.
TEST(QuarnWriteStatementTest, InsertMultiRefusesMixedRecordsBeforeSendingAnything) {
  Recorded r;
  Item a = MakeItem(0, "a");
  Item b = MakeItem(2, "b");
  Note n;
  int hooks = 0;
  n.hooks.byName["BeforeInsert"] = quarn::HookFunc([&] { ++hooks; });
  EXPECT_EQ(r.db->InsertMulti({&a, &n}).Message(), "quarn: different tables in InsertMulti: item and note");
  // The table check comes before the hooks, so a refused batch has not triggered side effects in
  // its records.
  EXPECT_EQ(hooks, 0);
  EXPECT_EQ(r.db->InsertMulti({&a, &b}).Message(),
            "quarn: PK in present in one struct and absent in other: first: Id: 0 (int64), Name: `a` (string), "
            "Size: <nil> (*int64), second: Id: 2 (int64), Name: `b` (string), Size: <nil> (*int64)");
  EXPECT_TRUE(r.sql->calls.empty());

  // A failing BeforeInsert stops the statement; the hooks before it have run, none after it.
  std::vector<std::string> ran;
  std::vector<Item> items = {MakeItem(0, "p"), MakeItem(0, "q"), MakeItem(0, "r")};
  for (Item& item : items) {
    // The name is copied into the lambda, while the list is shared by reference. Each hook notes
    // its name before deciding, so the refusing "q" is itself part of the expected order.
    item.hooks.byName["BeforeInsert"] = quarn::HookFuncErr([&ran, name = item.Name] {
      ran.push_back(name);
      return name == "q" ? core::NewError("q refused") : core::Error();
    });
  }
  EXPECT_EQ(r.db->InsertMulti({&items[0], &items[1], &items[2]}).Message(), "q refused");
  EXPECT_EQ(ran, (std::vector<std::string>{"p", "q"}));
  EXPECT_TRUE(r.sql->calls.empty());
}

// The sequence is before-hook, statement, after-hook. An error from the before-hook prevents the
// statement, hence 0 calls. An error from the after-hook is returned although the statement has
// already been sent, hence 1 call.
TEST(QuarnWriteStatementTest, HooksRunInOrderAndTheirErrorsStopOrFollowTheStatement) {
  struct Case {
    std::string failing;  // the hook that fails, or ""
    std::function<core::Error(Recorded&, Item&)> run;
    std::vector<std::string> wantOrder;
    std::size_t wantCalls;
    std::int64_t key = 5;
    std::int64_t affected = 1;  // what the database reports
    // The default is built from failing, which works because that member is declared earlier and
    // so is initialised first: "BeforeInsert" gives "BeforeInsert failed". Rows whose error does
    // not come from a hook spell the text out.
    std::string wantErr = failing.empty() ? "" : failing + " failed";
  };
  auto insert = [](Recorded& r, Item& i) { return r.db->Insert(i); };
  auto update = [](Recorded& r, Item& i) { return r.db->Update(i); };
  auto remove = [](Recorded& r, Item& i) { return r.db->Delete(i); };
  const Case cases[] = {
      {"", insert, {"BeforeInsert", "AfterInsert"}, 1},
      {"BeforeInsert", insert, {"BeforeInsert"}, 0},
      {"AfterInsert", insert, {"BeforeInsert", "AfterInsert"}, 1},
      {"", update, {"BeforeUpdate", "AfterUpdate"}, 1},
      {"BeforeUpdate", update, {"BeforeUpdate"}, 0},
      {"AfterUpdate", update, {"BeforeUpdate", "AfterUpdate"}, 1},
      {"", remove, {"BeforeDelete", "AfterDelete"}, 1},
      {"BeforeDelete", remove, {"BeforeDelete"}, 0},
      {"AfterDelete", remove, {"BeforeDelete", "AfterDelete"}, 1},
      // Without a key value nothing runs; when no row was touched the after-hook does not run.
      {"", update, {}, 0, 0, 1, "quarn: no primary key"},
      {"", remove, {}, 0, 0, 1, "quarn: no primary key"},
      {"", update, {"BeforeUpdate"}, 1, 5, 0, "sql: no rows in result set"},
      {"", remove, {"BeforeDelete"}, 1, 5, 0, "sql: no rows in result set"},
  };
  for (const Case& c : cases) {
    Recorded r;
    // One answer suffices, as no case sends more than one statement. The key reported is 0, which
    // does not matter because the inserts here use key 5 and read nothing back.
    r.sql->execAnswers = {{sql::Result(0, c.affected), {}}};
    Item item = MakeItem(c.key, "x");
    std::vector<std::string> order;
    // All six hooks are attached in each case, so a hook of the wrong operation would show up in
    // the order instead of passing unnoticed.
    for (const char* name :
         {"BeforeInsert", "AfterInsert", "BeforeUpdate", "AfterUpdate", "BeforeDelete", "AfterDelete"}) {
      std::string hook = name;
      item.hooks.byName[hook] = quarn::HookFuncErr([&order, hook, failing = c.failing] {
        order.push_back(hook);
        return hook == failing ? core::NewError(hook + " failed") : core::Error();
      });
    }
    core::Error err = c.run(r, item);
    EXPECT_EQ(err.Message(), c.wantErr) << c.failing;
    EXPECT_EQ(order, c.wantOrder) << c.failing;
    EXPECT_EQ(r.sql->calls.size(), c.wantCalls) << c.failing;
  }
}

// Reads qualify the columns with the view's table, which keeps them unambiguous when the tail or a
// table override brings in further tables. Selecting named fields is the exception: those columns
// come unqualified.
const std::string kItemColumns = "`item`.`id`, `item`.`name`, `item`.`size`";

// No rows are queued, so the forms that read one record end in "sql: no rows in result set", while
// those returning rows or a list succeed empty. Searching for NULL uses IS NULL without an
// argument, since "= NULL" matches nothing; zero is an ordinary value and stays an argument.
TEST(QuarnReadStatementTest, SelectsAndFinds) {
  RunCases({
      {"find one by a column",
       [](Recorded& r) { return r.db->FindOneFrom(Item::TheTable(), "name", std::string("x")).second; },
       {{"query", "SELECT " + kItemColumns + " FROM `item` WHERE `item`.`name` = ? LIMIT 1", {std::string("x")}}},
       "sql: no rows in result set"},
      {"find one by NULL",
       [](Recorded& r) { Item item; return r.db->FindOneTo(item, "size", kNull); },
       {{"query", "SELECT " + kItemColumns + " FROM `item` WHERE `item`.`size` IS NULL LIMIT 1", {}}},
       "sql: no rows in result set"},
      {"find one by zero",
       [](Recorded& r) { Item item; return r.db->FindOneTo(item, "size", std::int64_t{0}); },
       {{"query", "SELECT " + kItemColumns + " FROM `item` WHERE `item`.`size` = ? LIMIT 1", {std::int64_t{0}}}},
       "sql: no rows in result set"},
      {"find rows has no limit",
       [](Recorded& r) { return r.db->FindRows(Item::TheTable(), "size", std::int64_t{2}).second; },
       {{"query", "SELECT " + kItemColumns + " FROM `item` WHERE `item`.`size` = ?", {std::int64_t{2}}}}},
      {"find all by several values",
       [](Recorded& r) {
         // Several values become one IN list with a placeholder each, here three, and the
         // arguments keep the order in which they were given.
         return r.db->FindAllFrom(Item::TheTable(), "id", {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}}).second;
       },
       {{"query", "SELECT " + kItemColumns + " FROM `item` WHERE `item`.`id` IN (?, ?, ?)",
         {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}}}}},
      {"find by key and reload",
       [](Recorded& r) { Item item = MakeItem(4, "x"); return r.db->Reload(item); },
       {{"query", "SELECT " + kItemColumns + " FROM `item` WHERE `item`.`id` = ? LIMIT 1", {std::int64_t{4}}}},
       "sql: no rows in result set"},
      {"select one with an empty tail keeps the trailing space",
       [](Recorded& r) { Item item; return r.db->SelectOneTo(item, "", {}); },
       {{"query", "SELECT " + kItemColumns + " FROM `item` ", {}}},
       "sql: no rows in result set"},
      {"select rows from a table override, columns still of the view",
       [](Recorded& r) {
         // The override is put after FROM exactly as written, without quoting. It does not affect
         // the column list, which is still qualified with `item` and not with the alias.
         return r.db->FlexSelectRows(Item::TheTable(), "item AS i JOIN x USING (id)", {}, "WHERE i.size > ?",
                                     {std::int64_t{1}}).second;
       },
       {{"query", "SELECT " + kItemColumns + " FROM item AS i JOIN x USING (id) WHERE i.size > ?", {std::int64_t{1}}}}},
      {"select named fields, unqualified, in the order given",
       [](Recorded& r) { return r.db->FlexSelectRows(Item::TheTable(), std::nullopt, {"Size", "Id"}, "", {}).second; },
       {{"query", "SELECT `size`, `id` FROM `item` ", {}}}},
      {"select from a view in a schema",
       [](Recorded& r) { return r.db->SelectAllFrom(Note::TheView(), "ORDER BY `text`", {}).second; },
       {{"query", "SELECT `app`.`note`.`text`, `app`.`note`.`at` FROM `app`.`note` ORDER BY `text`", {}}}},
      {"tagged select",
       [](Recorded& r) { return r.db->WithTag("report").SelectRows(Item::TheTable(), "LIMIT 2", {}).second; },
       {{"query", "SELECT /* report */ " + kItemColumns + " FROM `item` LIMIT 2", {}}}},
      {"single row under TOP",
       [](Recorded& r) {
         // Under TOP the limit moves from the end of the statement to directly after SELECT, so
         // the text must no longer end in LIMIT 1.
         r.dialect->selectLimit = quarn::TopClause;
         Item item;
         return r.db->FindOneTo(item, "name", std::string("x"));
       },
       {{"query", "SELECT TOP 1 " + kItemColumns + " FROM `item` WHERE `item`.`name` = ?", {std::string("x")}}},
       "sql: no rows in result set"},
  });
}

// Fields are named as in the record and resolved to columns while the text is built. One unknown
// name is fatal even beside a valid "Id", and nothing is sent.
TEST(QuarnReadStatementTest, FieldWithoutAColumnIsFatal) {
  Recorded r;
  EXPECT_EQ(FatalMessage([&] { r.db->FlexSelectRows(Item::TheTable(), std::nullopt, {"Id", "Colour"}, "", {}); }),
            "Unknown field:Colour");
  Item item;
  EXPECT_EQ(FatalMessage([&] { r.db->FlexSelectOneTo(item, std::nullopt, {"Colour"}, "", {}); }),
            "Unknown field:Colour");
  EXPECT_TRUE(r.sql->calls.empty());
}

}  // namespace
}  // namespace statements_test
