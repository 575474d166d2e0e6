// Scope statements as text, against a recording database: the condition
// language, the tail, the named filters, execution and the handle operations.
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures.h"
#include "records/formular_quarn.h"
#include "records/person_quarn.h"
#include "records/timesheet_row_quarn.h"
#include "records/unit_quarn.h"
#include "support/sql/fatal_message.h"
#include "support/local_zone.h"

namespace scopes_test {
namespace {

using records::Unit;
using records::UnitFilter;
using records::Units;
using records::UnitScope;
using records::UnitSQL;
using records_test::Recorded;
using test_support::Call;
using test_support::FatalMessage;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Ints = std::vector<std::int64_t>;
const core::Value kNull = core::Null{};

// Used for failure messages. Each argument is followed by a semicolon, so an empty list prints as
// [] and the number of semicolons is the number of arguments.
std::string ShowArgs(const sql::Args& args) {
  std::string text = "[";
  for (const core::Value& arg : args) text += quarn::InspectBare(arg) + ";";
  return text + "]";
}

// One row of a tail table. build receives a fresh scope and returns the one under test; args and
// err default to empty, so a row that leaves them out also asserts that nothing is bound and no
// error is returned.
struct TailCase {
  std::string name;
  std::function<UnitScope(const UnitScope&)> build;
  std::string tail;
  sql::Args args = {};
  std::string err = "";
  bool numbered = false;  // "$n" placeholders and double-quoted names
};

void RunTailCases(const std::vector<TailCase>& cases) {
  for (const TailCase& c : cases) {
    // The recorder installs itself as the default handle, so it has to exist before
    // UnitSQL.Scope() picks one up. The dialect it carries decides the placeholders and name
    // quotes in the tail, which is why the numbered rows need their own kind of recorder.
    Recorded r = c.numbered ? Recorded(std::make_shared<records_test::NumberedDialect>()) : Recorded();
    quarn::WhereTail tail = c.build(UnitSQL.Scope()).getTail();
    EXPECT_EQ(tail.tail, c.tail) << c.name;
    EXPECT_EQ(tail.args, c.args) << c.name << " " << ShowArgs(tail.args);
    EXPECT_EQ(tail.err.Message(), c.err) << c.name;
  }
}

// Code is the one field set, so using this unit as a condition yields a single equality when the
// code is not empty.
Unit UnitWithCode(std::string code) {
  Unit u;
  u.Code = std::move(code);
  return u;
}

// Clauses from WHERE to LIMIT each bring their own leading and trailing space, so two spaces stand
// between neighbours. The appended SQL gets a leading space but no trailing one. The expected
// texts depend on this spacing and must be kept to the character.
TEST(UnitScopeTail, WorkedExampleAndClauses) {
  RunTailCases({
      {"an empty scope has an empty tail", [](const UnitScope& s) { return s; }, ""},
      {"worked example",
       [](const UnitScope& s) {
         // The list fills the first placeholder and the number the second, so two passed values
         // become three bound ones: A1, B2 and 2. Conditions from separate Where calls are
         // parenthesised one by one and joined with AND, which keeps an OR inside one of them from
         // reaching into the next.
         return s.Where("IsHidden=0")
             .Where("Code IN (?) AND LevelIdx > ?", std::vector<std::string>{"A1", "B2"}, 2)
             .Group("PersNumber")
             .Order("Name:ASC,Id:DESC")
             .Limit(5)
             .SetSQLAppend("FOR UPDATE");
       },
       " WHERE (IsHidden=0) AND (Code IN (?,?) AND LevelIdx > ?)  GROUP BY PersNumber  ORDER BY `Name` ASC, `Id` "
       "DESC  LIMIT 5  FOR UPDATE",
       {std::string("A1"), std::string("B2"), std::int64_t{2}}},
      {"groups accumulate, unquoted", [](const UnitScope& s) { return s.Group("a").Group("b DESC", "c"); },
       " GROUP BY a, b DESC, c "},
      {"a limit of 0 or less is none", [](const UnitScope& s) { return s.Order("Id", "ASC").Limit(0); },
       " ORDER BY `Id` ASC "},
      {"a negative limit is none", [](const UnitScope& s) { UnitScope c = s; return c.Limit(-3); }, ""},
      {"appended SQL alone", [](const UnitScope& s) { return s.SetSQLAppend("FOR UPDATE"); }, " FOR UPDATE"},
  });
}

TEST(UnitScopeTail, ConditionLanguage) {
  // PersNumber is assigned before IsHidden, yet the expected condition names IsHidden first: the
  // order comes from the record's fields and not from the assignments.
  Unit persAndHidden;
  persAndHidden.PersNumber = 1234;
  persAndHidden.IsHidden = 1;
  UnitFilter byId;
  byId.Id = 9;
  // With the numbered dialect the count starts at $0 and runs on over separate Where calls. In the
  // numbered row, 1 and 2 take $0 and $1, the list 3, 4 takes $2 and $3, and the final 5 takes $4.
  RunTailCases({
      {"text without placeholders", [](const UnitScope& s) { return s.Where("IsHidden=0"); }, " WHERE (IsHidden=0) "},
      {"a list argument is one placeholder per element",
       [](const UnitScope& s) { return s.Where("Id IN (?)", Ints{1, 2, 3}); }, " WHERE (Id IN (?,?,?)) ",
       {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}}},
      {"an empty list leaves the parentheses empty", [](const UnitScope& s) { return s.Where("Id IN (?)", Ints{}); },
       " WHERE (Id IN ()) "},
      {"an absent argument leaves an empty place",
       [](const UnitScope& s) { return s.Where("Name = ? OR 1", std::optional<std::string>()); },
       " WHERE (Name =  OR 1) "},
      {"texts, numbers and calendar values are arguments",
       [](const UnitScope& s) {
         // Bound values are normalised: the int 7 is expected as a 64-bit integer and the epoch as
         // the bytes "1970-01-01 00:00:00". A change to either conversion shows up in the argument
         // comparison, since the text with its question marks would stay the same.
         return s.Where("Code = ? AND Id = ? AND Rate > ? AND CreateOrderDate < ?", "A1", 7, 0.5,
                        horal::Time::FromUnix(0, 0));
       },
       " WHERE (Code = ? AND Id = ? AND Rate > ? AND CreateOrderDate < ?) ",
       {std::string("A1"), std::int64_t{7}, 0.5, core::Bytes{"1970-01-01 00:00:00"}}},
      {"placeholders are numbered across the statement",
       [](const UnitScope& s) { return s.Where("a = ? OR b = ?", 1, 2).Where("c IN (?) OR d = ?", Ints{3, 4}, 5); },
       " WHERE (a = $0 OR b = $1) AND (c IN ($2,$3) OR d = $4) ",
       {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, std::int64_t{4}, std::int64_t{5}}, "", true},
      {"a question mark inside a quoted literal is a placeholder",
       [](const UnitScope& s) { return s.Where("Name = '?' AND Id = ?", "x", 5); },
       " WHERE (Name = '$0' AND Id = $1) ", {std::string("x"), std::int64_t{5}}, "", true},
      {"an empty text contributes no text", [](const UnitScope& s) { return s.Where(""); }, ""},
      {"next to another condition", [](const UnitScope& s) { return s.Where("").Where("IsHidden=0").Where(""); },
       " WHERE (IsHidden=0) "},
      {"a unit head is one equality per non-zero field",
       [=](const UnitScope& s) { return s.Where(persAndHidden); }, " WHERE (`IsHidden` = ? AND `PersNumber` = ?) ",
       {std::int64_t{1}, std::int64_t{1234}}},
      {"a unit with only Code", [](const UnitScope& s) { return s.Where(UnitWithCode("A1")); },
       " WHERE (`Code` = ?) ", {std::string("A1")}},
      {"further elements after a record head take no part",
       [](const UnitScope& s) { return s.Where(UnitWithCode("A1"), "Id = ?", 5); }, " WHERE (`Code` = ?) ",
       {std::string("A1")}},
      {"a zero unit and a zero filter give nothing",
       [](const UnitScope& s) { return s.Where(Unit()).Where(UnitFilter()); }, ""},
      {"references to a filter and to a unit",
       [=](const UnitScope& s) {
         // Static because the tail is built after this lambda has returned, and the scope may
         // still refer to the unit by its address. The filter needs no such care: it is captured
         // by copy and lives in the case table.
         static const Unit coded = UnitWithCode("B2");
         return s.Where(&byId).Where(&coded);
       },
       " WHERE (`id` = ?) AND (`Code` = ?) ", {std::int64_t{9}, std::string("B2")}},
      {"a record head neither reads nor advances the text placeholders",
       [](const UnitScope& s) { return s.Where("a = ?", 1).Where(UnitWithCode("A1")).Where("b = ?", 2); },
       " WHERE (a = $0) AND (\"Code\" = $1) AND (b = $1) ", {std::int64_t{1}, std::string("A1"), std::int64_t{2}},
       "", true},
  });
}

// Bad input of these kinds is returned in err and not raised as a fatal. The tail comes back empty
// even when an earlier condition was valid, as with IsHidden=0 followed by 5, so a half-built
// WHERE is never handed on.
TEST(UnitScopeTail, InvalidHeadsAndArgumentsAreErrors) {
  // A typed null pointer, unlike a bare nullptr, still carries its type, and the expected message
  // names it.
  const UnitFilter* none = nullptr;
  RunTailCases({
      {"a number", [](const UnitScope& s) { return s.Where("IsHidden=0").Where(5); }, "", {},
       "Invalid first element of \"in_args\" (int). It should be a string or UnitFilter."},
      {"a record of another kind", [](const UnitScope& s) { return s.Where(records::PersonFilter()); }, "", {},
       "Invalid first element of \"in_args\" (records::PersonFilter). It should be a string or UnitFilter."},
      {"a null reference", [=](const UnitScope& s) { return s.Where(none); }, "", {},
       "Invalid first element of \"in_args\" (records::UnitFilter const*): a null pointer"},
      {"an argument that cannot be bound", [](const UnitScope& s) { return s.Where("Id = ?", UnitFilter()); }, "",
       {}, "Argument 1 of the condition \"Id = ?\" cannot be bound: records::UnitFilter"},
      {"an ordering direction other than ASC or DESC",
       [](const UnitScope& s) { return s.Where("IsHidden=0").Order("Name:ASC,Id:DESC; DROP TABLE unit"); }, "", {},
       "Invalid order direction \"DESC; DROP TABLE unit\" for \"Id\""},
      {"two directions", [](const UnitScope& s) { return s.Order("Name", "ASC DESC"); }, "", {},
       "Invalid order direction \"ASC DESC\" for \"Name\""},
      {"a word other than a direction", [](const UnitScope& s) { return s.Order("Name: ASCENDING"); }, "", {},
       "Invalid order direction \" ASCENDING\" for \"Name\""},
  });
  // The recorders made inside RunTailCases are gone by now, so the scopes built below need a new
  // default handle. These two checks show that the message names the filter of the record kind in
  // use.
  Recorded r;
  EXPECT_EQ(records::Person().Where(7).getTail().err.Message(),
            "Invalid first element of \"in_args\" (int). It should be a string or PersonFilter.");
  EXPECT_EQ(records::TimesheetRow().Where(UnitFilter()).getTail().err.Message(),
            "Invalid first element of \"in_args\" (records::UnitFilter). It should be a string or "
            "TimesheetRowFilter.");
}

// These mistakes are raised as fatals and not returned as errors. A mismatch between question
// marks and arguments surfaces when the tail is built, while a non-text element given to Order or
// Group fails in that call itself, without getTail.
TEST(UnitScopeTail, FatalPatternsAndTypes) {
  Recorded r;
  // The count compares the pieces around the question marks, less one, with the arguments. "Id =
  // ?" has two pieces and so wants one argument but gets none; "Id IN (?)" wants one and gets
  // three, because a list counts as a single argument here.
  const std::string pattern =
      "The pattern doesn't fit for passed arguments (wrong number of question marks?): len(tailWords)-1 != "
      "len(in_args[1:]): ";
  struct Case {
    // The call is wrapped so that it runs inside FatalMessage, which hands back the text of the
    // fatal for comparison.
    std::function<void()> run;
    std::string want;
  };
  const std::vector<Case> cases = {
      {[] { UnitSQL.Where("Id = ?").getTail(); }, pattern + "<Id = ?> <[]>"},
      {[] { UnitSQL.Where("Id = 1", 5).getTail(); }, pattern + "<Id = 1> <[5]>"},
      {[] { UnitSQL.Where("Id IN (?)", Ints{1, 2}, "x", std::nullopt).getTail(); },
       pattern + "<Id IN (?)> <[[1 2] x <nil>]>"},
      {[] { UnitSQL.Order(5); }, "interface conversion: interface {} is int, not string"},
      {[] { UnitSQL.Order("Name", 5); }, "interface conversion: interface {} is int, not string"},
      {[] { UnitSQL.Group("Code", 1.5); }, "interface conversion: interface {} is double, not string"},
  };
  for (const Case& c : cases) EXPECT_EQ(FatalMessage(c.run), c.want);
}

// The order is kept as a flat list of names and directions in turn. A single "Name:ASC,Id:DESC"
// text is split into that form, and several arguments are taken as they come.
TEST(UnitScopeOrder, SplitsReplacesAndKeeps) {
  Recorded r;
  struct Case {
    UnitScope scope;
    std::vector<std::string> order;
    std::string tail;
  };
  // A name without a direction after it is kept in the list but left out of the clause, so Name,
  // ASC, Id sorts by Name alone. Order with arguments replaces the earlier order, while Order with
  // none keeps it. Splitting does not trim: the space in " Id" ends up inside the quoted name.
  const std::vector<Case> cases = {
      {UnitSQL.Order("Name:ASC,Id:DESC"), {"Name", "ASC", "Id", "DESC"}, " ORDER BY `Name` ASC, `Id` DESC "},
      {UnitSQL.Order("Name:ASC, Id:DESC"), {"Name", "ASC", " Id", "DESC"}, " ORDER BY `Name` ASC, ` Id` DESC "},
      {UnitSQL.Order("Name"), {"Name"}, ""},
      {UnitSQL.Order("Name", "ASC", "Id"), {"Name", "ASC", "Id"}, " ORDER BY `Name` ASC "},
      {UnitSQL.Order("Id", "DESC").Order(), {"Id", "DESC"}, " ORDER BY `Id` DESC "},
      {UnitSQL.Order("Id", "DESC").Order("Code:ASC"), {"Code", "ASC"}, " ORDER BY `Code` ASC "},
      {UnitSQL.Order("Id", "DESC").SetOrder({"Name", "ASC"}), {"Name", "ASC"}, " ORDER BY `Name` ASC "},
      {UnitSQL.Order("Name:desc,Id:Asc"), {"Name", "desc", "Id", "Asc"}, " ORDER BY `Name` desc, `Id` Asc "},
      {UnitSQL.Order("Na`me", "ASC"), {"Na`me", "ASC"}, " ORDER BY `Na``me` ASC "},
      // An empty direction leaves the server's own; spaces around one go.
      {UnitSQL.Order("Name", ""), {"Name", ""}, " ORDER BY `Name` "},
      {UnitSQL.Order("Name", " \t"), {"Name", " \t"}, " ORDER BY `Name` "},
      {UnitSQL.Order("Name:,Id:DESC"), {"Name", "", "Id", "DESC"}, " ORDER BY `Name`, `Id` DESC "},
      {UnitSQL.Order("Name:ASC ,Id: desc "), {"Name", "ASC ", "Id", " desc "}, " ORDER BY `Name` ASC, `Id` desc "},
  };
  // Both forms are checked because they differ on purpose: GetOrder returns the parts untouched,
  // while spaces around a direction are dropped when the clause is written. " desc " therefore
  // stays in the list and becomes desc in the SQL, with its letter case kept.
  for (const Case& c : cases) {
    EXPECT_EQ(c.scope.GetOrder(), c.order);
    EXPECT_EQ(c.scope.getTail().tail, c.tail);
  }
}

TEST(UnitScopeBuilders, ADerivedScopeNeverChangesItsSource) {
  Recorded r;
  UnitScope base = UnitSQL.Where("IsHidden=0").Order("Id", "ASC").Group("Code");
  // Every step in this chain returns a new scope. Along the way Group adds to the inherited Code,
  // Order replaces the inherited order, and the final SetWhere with an empty list drops both
  // conditions.
  UnitScope derived = base.Where("Id = ?", 1)
                          .Order("Name", "DESC")
                          .Group("Name")
                          .SetTableQuery("(SELECT * FROM unit) AS unit")
                          .SetQueryFieldsByNames({"Id"})
                          .SetSQLAppend("FOR UPDATE")
                          .SetWhere({});
  // Limit is the exception among the builders: it changes derived in place, so the result need not
  // be assigned. The base must still report a limit of 0 afterwards.
  derived.Limit(4);
  EXPECT_EQ(base.getTail().tail, " WHERE (IsHidden=0)  GROUP BY Code  ORDER BY `Id` ASC ");
  EXPECT_EQ(base.GetTableQuery(), "`unit`");
  EXPECT_THAT(base.GetQueryFields(), IsEmpty());
  EXPECT_EQ(base.GetLimit(), 0);
  EXPECT_EQ(derived.getTail().tail, " GROUP BY Code, Name  ORDER BY `Name` DESC  LIMIT 4  FOR UPDATE");
  EXPECT_EQ(derived.GetTableQuery(), "(SELECT * FROM unit) AS unit");
  EXPECT_THAT(derived.GetQueryFields(), ElementsAre("Id"));

  // Limit changes the scope itself and returns it.
  UnitScope limited = UnitSQL.Scope();
  EXPECT_EQ(&limited.Limit(3), &limited);
  EXPECT_EQ(limited.GetLimit(), 3);
  // The empty text clears a table expression.
  EXPECT_EQ(derived.SetTableQuery("").GetTableQuery(), "`unit`");
}

TEST(UnitScopeBuilders, SetScopeTakesConditionsOrderGroupLimitAndHandle) {
  // The recorder made last owns the default handles, so the order of these two matters. If they
  // were swapped, the scope would already hold the other handle and the check on GetDB would prove
  // nothing.
  Recorded theirs;
  Recorded mine;  // the default handles
  records::FormularScope other =
      records::FormularScope(nullptr, theirs.db).Where("Cod_Catgory = ?", 8).Order("Name", "ASC").Group("OrgDiv");
  other.Limit(2);
  // SetScope replaces the scope's own IsHidden=0 instead of adding to it. The table expression and
  // the appended SQL are not taken over, so the values set before the call survive. The source may
  // be a scope of another record kind.
  UnitScope taken = UnitSQL.Where("IsHidden=0").SetTableQuery("t AS unit").SetSQLAppend("FOR UPDATE").SetScope(other);
  EXPECT_EQ(taken.GetDB(), theirs.db);
  EXPECT_EQ(taken.GetTableQuery(), "t AS unit");
  quarn::WhereTail tail = taken.getTail();
  EXPECT_EQ(tail.tail, " WHERE (Cod_Catgory = ?)  GROUP BY OrgDiv  ORDER BY `Name` ASC  LIMIT 2  FOR UPDATE");
  EXPECT_EQ(tail.args, sql::Args{std::int64_t{8}});
}

TEST(UnitScopeHandle, DefaultHandlesAndScopes) {
  Recorded first;
  Recorded second;
  // Making the second recorder moved the default handle to it, so the first is put back here
  // before any scope is created.
  records_test::DefaultHandles defaults(first.db);
  Unit unit;
  UnitScope before = unit.Scope();
  // A new default reaches scopes created from now on. The one made before keeps the handle it
  // picked up when it was built.
  EXPECT_FALSE(unit.SetDefaultDB(second.db));
  UnitScope after = unit.Scope();
  EXPECT_EQ(before.GetDB(), first.db);
  EXPECT_EQ(after.GetDB(), second.db);
  EXPECT_EQ(unit.GetDB(), second.db);
  EXPECT_EQ(records::defaultDB_Person, first.db);  // per kind

  // Scope() carries a copy of the record, PtrScope() the record itself.
  unit.Code = "A1";
  UnitScope copy = unit.Scope();
  UnitScope ref = unit.PtrScope();
  // The change comes after both scopes were made, which is what tells the copy from the reference.
  unit.Code = "B2";
  EXPECT_EQ(copy.Item()->Code, "A1");
  EXPECT_EQ(ref.Item(), &unit);
}

TEST(UnitScopeHandle, DBTransactionsAndMissingHandles) {
  Recorded other;
  Recorded r;  // the default handles
  UnitScope scope = UnitSQL.Scope();
  // A null handle is ignored and does not clear the current one. The call returns the scope
  // itself, not a copy.
  EXPECT_EQ(&scope.DB(nullptr), &scope);
  EXPECT_EQ(scope.GetDB(), r.db);

  auto [tx, err] = scope.StartTransaction();
  ASSERT_FALSE(err);
  ASSERT_TRUE(tx);
  EXPECT_EQ(r.sql->calls, (std::vector<Call>{{"begin", "", {}}}));

  auto [otherTx, otherErr] = other.db->Begin();
  ASSERT_FALSE(otherErr);
  // Binding the scope to a transaction of the other database sends its query there: one query is
  // recorded on that side and none on the default one.
  UnitScope inTx = UnitSQL.DB(otherTx);
  EXPECT_FALSE(inTx.Select("Id = ?", 1).second);
  EXPECT_EQ(other.sql->Queries("query").size(), 1u);
  EXPECT_EQ(r.sql->Queries("query").size(), 0u);
  // A scope bound to a transaction can run queries but cannot give out a database handle. SetScope
  // fails in the same way, because it takes over the handle of the scope passed in.
  const std::string notADB = "interface conversion: interface {} is *quarn.TX, not *quarn.DB";
  EXPECT_EQ(FatalMessage([&] { inTx.GetDB(); }), notADB);
  EXPECT_EQ(FatalMessage([&] { inTx.StartTransaction(); }), notADB);
  EXPECT_EQ(FatalMessage([&] { UnitSQL.Scope().SetScope(inTx); }), notADB);

  // Without a handle nothing runs.
  UnitScope none(nullptr, nullptr);
  // Asking for the handle is allowed and gives null. Running a statement or starting a transaction
  // without one is fatal.
  EXPECT_EQ(none.GetDB(), nullptr);
  EXPECT_EQ(FatalMessage([&] { none.Select(); }), "s.db == nil");
  EXPECT_EQ(FatalMessage([&] { none.First(); }), "s.db == nil");
  EXPECT_EQ(FatalMessage([&] { none.SelectRows("COUNT(*)"); }), "s.db == nil");
  EXPECT_EQ(FatalMessage([&] { none.StartTransaction(); }), "s.db == nil");
}

// "SELECT `view`.`c1`, ... FROM `view` ".
std::string SelectAllHead(const quarn::View& view) {
  std::string text = "SELECT ";
  for (const std::string& column : view.Columns()) {
    // "SELECT " is 7 characters long, so the text is longer than that only once a column has been
    // written. This keeps a comma from appearing before the first column.
    if (text.size() > 7) text += ", ";
    text += "`" + view.Name() + "`.`" + column + "`";
  }
  return text + " FROM `" + view.Name() + "` ";
}

// run performs the whole operation, and want is the one call it should cause: its kind, the full
// SQL text and the bound arguments.
struct StatementCase {
  std::string name;
  std::function<void()> run;
  Call want;
};

TEST(UnitScopeExecution, StatementTexts) {
  // Built from the view's own columns, so adding a column to the view does not mean rewriting the
  // expected statements. It ends in a space and the tail begins with one, hence the double space
  // before WHERE.
  const std::string head = SelectAllHead(records::UnitView());
  // In the table expression case the last 7 characters of the head, the quoted view name and its
  // trailing space, are cut off so that the expression can take their place after FROM. The column
  // list before it still uses the view's name, which is why the expression carries the alias unit.
  const std::vector<StatementCase> cases = {
      {"a fresh scope reads every row", [] { UnitSQL.Select(); }, {"query", head, {}}},
      {"Select's arguments add a condition",
       [] { UnitSQL.Where("IsHidden=0").Select("PersNumber = ?", 42); },
       {"query", head + " WHERE (IsHidden=0) AND (PersNumber = ?) ", {std::int64_t{42}}}},
      {"First reads with a limit of 1 whatever the scope's",
       [] { UnitSQL.Limit(10).First("Code = ?", "A1"); },
       {"query", head + " WHERE (Code = ?)  LIMIT 1 ", {std::string("A1")}}},
      {"a field list reads only those columns, unqualified",
       [] { UnitSQL.SetQueryFieldsByNames({"Name", "Code"}).Select(); },
       {"query", "SELECT `Name`, `Code` FROM `unit` ", {}}},
      {"a table expression replaces the view in FROM",
       [] { UnitSQL.SetTableQuery("(SELECT * FROM unit WHERE IsHidden=1) AS unit").First(); },
       {"query",
        head.substr(0, head.size() - 7) + "(SELECT * FROM unit WHERE IsHidden=1) AS unit  LIMIT 1 ", {}}},
      {"SelectRows ignores table expression and field list",
       [] {
         UnitSQL.Order("Name", "ASC")
             .SetTableQuery("other AS unit")
             .SetQueryFieldsByNames({"Id"})
             .SelectRows("COUNT(*)");
       },
       {"query", "SELECT COUNT(*) FROM `unit`  ORDER BY `Name` ASC ", {}}},
      {"SelectRows binds its arguments before the tail's",
       [] { UnitSQL.Where("Code = ?", "A1").SelectRows("Id, ? AS mark", {std::int64_t{7}}); },
       {"query", "SELECT Id, ? AS mark FROM `unit`  WHERE (Code = ?) ", {std::int64_t{7}, std::string("A1")}}},
      {"a log row's scope reads the unit view",
       [] { records::UnitLogRow().Select(); }, {"query", head, {}}},
      {"the formular filters",
       [] { records::FormularSQL.ActiveOnly().PPSOnly().Select(); },
       {"query",
        SelectAllHead(records::FormularView()) +
            " WHERE ((StartDate IS NULL OR StartDate < NOW()) AND (EndDate IS NULL OR DATE_ADD(EndDate, INTERVAL 1 "
            "DAY) > NOW())) AND (Cod_Catgory IN (1, 8)) ",
        {}}},
      {"a timesheet row scope", [] { records::TimesheetRow().Select(); },
       {"query", SelectAllHead(records::TimesheetRowView()), {}}},
  };
  for (const StatementCase& c : cases) {
    // A new recorder for each case, made before run so that the scope picks it up. The comparison
    // covers the whole call list, so an extra statement fails the case as well as a wrong one.
    Recorded r;
    c.run();
    EXPECT_EQ(r.sql->calls, std::vector<Call>{c.want}) << c.name << "\n" << r.sql->calls.at(0).query;
  }
}

// An error in the tail has to stop the operation before the handle is used. Select then returns an
// empty list, First a unit equal to a default one, and SelectRows an error, with no call recorded.
TEST(UnitScopeExecution, TailErrorsSendNothing) {
  Recorded r;
  auto [units, err] = UnitSQL.Where(3.5).Select();
  EXPECT_EQ(err.Message(), "Invalid first element of \"in_args\" (double). It should be a string or UnitFilter.");
  EXPECT_THAT(units, IsEmpty());
  auto [unit, firstErr] = UnitSQL.Where("IsHidden=0").Where(3.5).First();
  EXPECT_EQ(firstErr.Message(), err.Message());
  EXPECT_TRUE(unit.IsEqualsTo(Unit()));
  EXPECT_TRUE(UnitSQL.Where(3.5).SelectRows("*").second);
  EXPECT_THAT(r.sql->calls, IsEmpty());
}

// The 17 columns of a unit row.
std::vector<core::Value> UnitRow(std::int64_t id, core::Value name, core::Value code = std::string("100001")) {
  // Values are placed by position, in the order of the view's columns: 0 is the id, 2 the name and
  // 14 the code. Places not filled below stay null. If the view's columns change, the size and
  // these indexes must follow.
  std::vector<core::Value> row(17, kNull);
  row[0] = id;
  row[1] = std::string("77");
  row[2] = std::move(name);
  row[4] = std::int64_t{0};
  row[5] = std::int64_t{0};
  row[14] = std::move(code);
  return row;
}

std::vector<std::int64_t> Ids(const Units& units) { return units.GetUnitIds(); }

// Each block has its own recorder with prepared answers and shows one way a read can end. Together
// they fix how many rows the caller still gets alongside an error.
TEST(UnitScopeExecution, ReadsRowsThroughTheHook) {
  const std::vector<std::string> columns = records::UnitView().Columns();
  {
    Recorded r;
    r.sql->queryAnswers.push_back({columns, {UnitRow(1, std::string("  Кафедра   ")), UnitRow(2, kNull)}});
    auto [units, err] = UnitSQL.Select();
    EXPECT_FALSE(err);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].Name, "Кафедра");
    EXPECT_FALSE(units[1].Name.has_value());
    // The single prepared answer was used up by the Select above, so this query gets an empty
    // result, which is not an error for a list. SelectI wraps the list in std::any, and the cast
    // must name the exact type Units.
    auto [any, anyErr] = UnitSQL.SelectI();
    EXPECT_FALSE(anyErr);
    EXPECT_THAT(std::any_cast<Units>(any), IsEmpty());
  }
  {
    Recorded r;
    // The text in the id column cannot be read as a number. Reading stops at that row: row 1 is
    // returned with the error, and row 3 is not reached although it is valid.
    std::vector<core::Value> notANumber = UnitRow(2, std::string("b"));
    notANumber[0] = std::string("x");
    r.sql->queryAnswers.push_back({columns, {UnitRow(1, std::string("a")), notANumber, UnitRow(3, kNull)}});
    auto [units, err] = UnitSQL.Select();
    EXPECT_THAT(err.Message(), testing::HasSubstr("Scan error on column index 0"));
    EXPECT_THAT(Ids(units), ElementsAre(1));
  }
  {
    Recorded r;
    // Here both rows are read before the connection fails, so the error comes with the complete
    // rows 1 and 2. Callers have to look at the error even when the list is not empty.
    r.sql->queryAnswers.push_back(
        {.columns = columns,
         .rows = {UnitRow(1, std::string("a")), UnitRow(2, std::string("b"))},
         .endErr = core::NewError("connection lost")});
    auto [units, err] = UnitSQL.Select();
    EXPECT_EQ(err.Message(), "connection lost");
    EXPECT_THAT(Ids(units), ElementsAre(1, 2));
  }
  {
    Recorded r;
    // The query itself fails, so there are no rows to keep.
    r.sql->queryAnswers.push_back({.err = core::NewError("Error 1146 (42S02): no table")});
    auto [units, err] = UnitSQL.Select();
    EXPECT_EQ(err.Message(), "Error 1146 (42S02): no table");
    EXPECT_THAT(units, IsEmpty());
  }
  {
    Recorded r;
    // No answer is prepared, so the result is empty. For a single record that is reported as
    // ErrNoRows, unlike the empty list from Select, and the unit returned equals a default one.
    auto [unit, err] = UnitSQL.First();
    EXPECT_TRUE(err.Is(quarn::ErrNoRows));
    EXPECT_TRUE(unit.IsEqualsTo(Unit()));
    std::vector<core::Value> row = UnitRow(4, std::string(" Кафедра "));
    // Column 7 is read into BriefName. Both names carry spaces, so the values checked below also
    // show that the hook ran on a single read.
    row[7] = std::string(" К ");
    r.sql->queryAnswers.push_back({columns, {row}});
    auto [any, anyErr] = UnitSQL.FirstI();
    EXPECT_FALSE(anyErr);
    // The reference points into any, so it is usable only as long as any is alive and unchanged.
    const Unit& read = std::any_cast<const Unit&>(any);
    EXPECT_EQ(read.Id, 4);
    EXPECT_EQ(read.Name, "Кафедра");
    EXPECT_EQ(read.BriefName, "К");
  }
  {
    // A field list fills only those fields.
    Recorded r;
    r.sql->queryAnswers.push_back({{"Name", "Code"}, {{std::string(" x "), std::string("123456")}}});
    auto [units, err] = UnitSQL.SetQueryFieldsByNames({"Name", "Code"}).Select();
    ASSERT_FALSE(err);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].Name, "x");
    EXPECT_EQ(units[0].Code, "123456");
    EXPECT_EQ(units[0].Id, 0);
    EXPECT_EQ(units[0].OrgInn, "");
  }
}

// A unit whose "AfterFind" is whatever the test puts there.
struct HookedUnit : Unit {
  std::any hook;
  // An empty std::any stands for "no such hook". This holds for names other than "AfterFind", and
  // also for "AfterFind" while hook is unset.
  std::any Method(std::string_view name) override { return name == "AfterFind" ? hook : std::any(); }
};

// The hook arrives as a std::any and is recognised by the exact type stored in it. That is why
// each lambda is wrapped in one of the named function types: a bare lambda would be stored under
// its own closure type and match none of them.
TEST(UnitScopeHooks, ShapesOfTheHook) {
  Recorded r;
  UnitScope scope = UnitSQL.Scope();
  // The limit serves as a marker: the hook that takes the scope reads back 7, which shows that it
  // was given this scope's state.
  scope.Limit(7);
  const core::Error failed = core::NewError("hook failed");
  std::string seen;
  struct Case {
    std::string name;
    std::any hook;
    std::string wantSeen;
    core::Error wantErr;
  };
  // Kept as a pointer to the interface so that hooks can compare addresses and prove they received
  // the scope's own handle.
  quarn::QuarnDBTX* handle = r.db.get();
  const std::vector<Case> cases = {
      {"no hook", std::any(), "", {}},
      {"nothing", quarn::HookFunc([&] { seen = "called"; }), "called", {}},
      {"the handle", records::ScopeHookDBTX([&](quarn::QuarnDBTX& db) { seen = &db == handle ? "handle" : "?"; }),
       "handle", {}},
      {"the scope",
       records::ScopeHookScope<UnitScope>([&](UnitScope& s) { seen = std::to_string(s.GetLimit()); }), "7", {}},
      {"the handle as any",
       quarn::HookFuncAny([&](std::any db) { seen = std::any_cast<quarn::QuarnDBTX*>(db) == handle ? "any" : "?"; }),
       "any", {}},
      {"nothing, with error", quarn::HookFuncErr([&] { return failed; }), "", failed},
      {"the handle, with error", records::ScopeHookDBTXErr([&](quarn::QuarnDBTX&) { return failed; }), "", failed},
      {"the scope, with error", records::ScopeHookScopeErr<UnitScope>([&](UnitScope&) { return failed; }), "",
       failed},
      {"the handle as any, with error", quarn::HookFuncAnyErr([&](std::any) { return failed; }), "", failed},
  };
  for (const Case& c : cases) {
    // The hooks share seen by reference, so it is cleared first. Otherwise a hook that never ran
    // could pass on the text left by the case before.
    seen.clear();
    HookedUnit unit;
    unit.hook = c.hook;
    EXPECT_EQ(scope.callStructMethod(unit, "AfterFind"), c.wantErr) << c.name;
    EXPECT_EQ(seen, c.wantSeen) << c.name;
  }
  // A stored value of an unsupported type is fatal and not skipped like an empty one. This applies
  // to the function type taking a DB as well as to a plain number.
  for (const std::any& other : {std::any(quarn::HookFuncDB([](quarn::DB&) {})), std::any(5)}) {
    HookedUnit unit;
    unit.hook = other;
    EXPECT_EQ(FatalMessage([&] { scope.callStructMethod(unit, "AfterFind"); }),
              "Unknown type of method: \"AfterFind\"");
  }
  // The records' own hooks.
  Unit unit;
  unit.BriefName = " b ";
  EXPECT_FALSE(scope.callStructMethod(unit, "AfterFind"));
  EXPECT_EQ(unit.BriefName, "b");
  EXPECT_FALSE(scope.callStructMethod(unit, "BeforeInsert"));
}

TEST(UnitScopeFilters, NamedFilterTexts) {
  Recorded r;
  // An end date counts as active for its whole day: an EndDate of 2024-06-30 plus one day is
  // 2024-07-01 00:00, which is later than now throughout the 30th. The same text is expected in
  // the subquery of NonEmptyOnly, so the two filters must change together.
  const std::string active =
      "(StartDate IS NULL OR StartDate < NOW()) AND (EndDate IS NULL OR DATE_ADD(EndDate, INTERVAL 1 DAY) > NOW())";
  // Each filter can be called on a scope or directly on a record, and both forms must give the
  // same tail.
  struct Case {
    std::string name;
    std::function<quarn::WhereTail()> scopeForm;
    std::function<quarn::WhereTail()> recordForm;
    std::string tail;
  };
  // Both records are left at their defaults, and the expected tails hold nothing but the filter's
  // own clauses.
  Unit unit;
  records::Formular formular;
  // The two Consider filters pass the direction as part of the group text. That works because
  // group entries are written unquoted, while order names are quoted and carry their direction
  // separately.
  const std::vector<Case> cases = {
      {"ConsiderPersNumbers", [] { return UnitSQL.Scope().ConsiderPersNumbers().getTail(); },
       [&] { return unit.ConsiderPersNumbers().getTail(); }, " GROUP BY PersNumber DESC  ORDER BY `CreateOrderDate` DESC "},
      {"ConsiderUniqueCodes", [] { return UnitSQL.Scope().ConsiderUniqueCodes().getTail(); },
       [&] { return unit.ConsiderUniqueCodes().getTail(); }, " GROUP BY Code DESC  ORDER BY `id` DESC "},
      {"RealOnly", [] { return UnitSQL.Scope().RealOnly().getTail(); }, [&] { return unit.RealOnly().getTail(); },
       " WHERE (LENGTH(Code) = 6) "},
      {"UnhiddenOnly", [] { return UnitSQL.Scope().UnhiddenOnly().getTail(); },
       [&] { return unit.UnhiddenOnly().getTail(); }, " WHERE (IsHidden=0) "},
      {"NonEmptyOnly", [] { return UnitSQL.Scope().NonEmptyOnly().getTail(); },
       [&] { return unit.NonEmptyOnly().getTail(); },
       " WHERE (Id IN (SELECT OrgDiv FROM formular_view WHERE " + active + ")) "},
      {"Formular ActiveOnly", [] { return records::FormularSQL.Scope().ActiveOnly().getTail(); },
       [&] { return formular.ActiveOnly().getTail(); }, " WHERE (" + active + ") "},
      {"Formular PPSOnly", [] { return records::FormularSQL.Scope().PPSOnly().getTail(); },
       [&] { return formular.PPSOnly().getTail(); }, " WHERE (Cod_Catgory IN (1, 8)) "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.scopeForm().tail, c.tail) << c.name;
    EXPECT_EQ(c.recordForm().tail, c.tail) << c.name;
  }
}

// The condition of LatestOnly for the cut-off text `at`, as written out.
std::string LatestText(const std::string& at) {
  // The condition is used twice: once for the unit itself and once inside a subquery on its
  // children. A closed parent is therefore still found while one of its children passes.
  std::string c =
      "((CreateOrderDate IS NULL OR CreateOrderDate < NOW()) AND (CloseOrderDate IS NULL OR "
      "DATE_ADD(CloseOrderDate, INTERVAL 1 DAY) > '" +
      at + "'))";
  return c + " OR (Id IN (SELECT ParentId FROM unit WHERE " + c + "))";
}

// The UTC time text of now + offset.
std::string UtcText(std::chrono::nanoseconds offset) {
  // The offset is added in nanoseconds before formatting. The zone is given explicitly, so the
  // text does not depend on the local zone.
  return horal::Time::FromUnixNano(horal::Now().UnixNano() + offset.count(), core::Zone::Utc).String();
}

TEST(UnitScopeFilters, LatestOnlyCutOff) {
  // 1709287200 seconds is 2024-03-01 10:00:00 UTC. With that cut-off a unit closed on 2024-02-29
  // fails, since one day later is midnight on 1 March, while one closed on 2024-03-01 passes.
  EXPECT_EQ(records::UnitLatestCondition(horal::Time::FromUnix(1'709'287'200, 0)), LatestText("2024-03-01 10:00:00"));

  // The cut-off is written in UTC, as stored times are, in any local zone.
  test_support::LocalZone zone("MSK-3");
  // In POSIX notation MSK-3 is three hours ahead of UTC. A cut-off wrongly written in local time
  // would be off by those hours and could not match the expected text.
  Recorded r;
  struct Case {
    std::string name;
    std::function<UnitScope()> scope;
    std::chrono::nanoseconds offset;
  };
  const std::vector<Case> cases = {
      {"ActiveOnly is LatestOnly(0)", [] { return UnitSQL.ActiveOnly(); }, std::chrono::nanoseconds(0)},
      {"LatestOnly(0)", [] { return UnitSQL.LatestOnly(std::chrono::nanoseconds(0)); }, std::chrono::nanoseconds(0)},
      {"a positive duration moves the cut-off ahead", [] { return UnitSQL.Scope().LatestOnly(std::chrono::hours(48)); },
       std::chrono::hours(48)},
      {"a negative one back", [] { return UnitSQL.LatestOnly(-std::chrono::hours(30)); }, -std::chrono::hours(30)},
  };
  // Captures the quoted cut-off: ten characters of date, a space and eight of time. The query
  // contains it twice because the condition is repeated for the children, and the search takes the
  // first.
  const std::regex cutoff("'([0-9-]{10} [0-9:]{8})'");
  for (const Case& c : cases) {
    // The filter reads the clock itself, so the expected second is not known beforehand. Taking
    // the time on both sides of the call allows for a tick in between: with 10:00:59 before and
    // 10:01:00 after, either is accepted.
    std::string before = UtcText(c.offset);
    records::Units units = c.scope().Select().first;
    std::string after = UtcText(c.offset);
    // The recorder is shared by the cases, so the latest call is the one that belongs to this
    // case.
    const std::string& query = r.sql->calls.back().query;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(query, match, cutoff)) << query;
    std::string at = match[1];
    EXPECT_TRUE(at == before || at == after) << c.name << ": " << at << " not " << before;
    // Worked example: the view's columns, FROM the view, " WHERE (" C OR ... "))) ".
    EXPECT_EQ(query, SelectAllHead(records::UnitView()) + " WHERE (" + LatestText(at) + ") ") << c.name;
  }
}

}  // namespace
}  // namespace scopes_test
