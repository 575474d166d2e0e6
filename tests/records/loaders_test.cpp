// The loaders against a recording database: their statements, zero link
// keys, failures, accessors before preparation, and the activity flags.
#include <functional>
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

namespace loaders_test {
namespace {

using records::Formular;
using records::Formulars;
using records::People;
using records::Person;
using records::TimesheetRow;
using records::Unit;
using records::Units;
using records_test::Recorded;
using test_support::Call;
using test_support::FatalMessage;
using ::testing::IsEmpty;

using I = std::int64_t;

// "SELECT `view`.`c1`, ... FROM `view` ".
std::string SelectAllHead(const quarn::View& view) {
  // "SELECT " is seven characters long, so a longer text means that a column is already there and
  // a comma is due. For a view v with columns a and b the list reads v.a, v.b, with each name in
  // backticks. The result ends in a space and the expected conditions begin with one, hence the
  // double space before WHERE in the statements.
  std::string text = "SELECT ";
  for (const std::string& column : view.Columns()) {
    if (text.size() > 7) text += ", ";
    text += "`" + view.Name() + "`.`" + column + "`";
  }
  return text + " FROM `" + view.Name() + "` ";
}

// The optional PersNumber decides how a unit's forms are looked up: by PersNumber when it is set,
// otherwise by the unit's Id in OrgDiv.
Unit MakeUnit(I id, std::optional<I> persNumber = std::nullopt) {
  Unit u;
  u.Id = id;
  u.PersNumber = persNumber;
  return u;
}

// The links default to 0, which the loaders take as "no link" and answer without a query.
Formular MakeFormular(I empGuid, I unitId = 0, I stfCardId = 0) {
  Formular f;
  f.EmpGUID = empGuid;
  f.UnitId = unitId;
  f.StfCardId = stfCardId;
  return f;
}

Person MakePerson(I empGuid) {
  Person p;
  p.EmpGUID = empGuid;
  return p;
}

TimesheetRow MakeRow(I empGuid, I stfCardId) {
  TimesheetRow row;
  row.EmpGUID = empGuid;
  row.StfCardId = stfCardId;
  return row;
}

// The field run is a function, not a finished result, because the loader has to work while a
// Recorded fixture holds the default handles.
struct StatementCase {
  std::string name;
  std::function<void()> run;
  std::vector<Call> want;
};

TEST(LoaderStatements, OneStatementPerPreparation) {
  const std::string unit = SelectAllHead(records::UnitView());
  const std::string person = SelectAllHead(records::PersonView());
  const std::string formular = SelectAllHead(records::FormularView());
  // The extra day keeps a form active for 24 hours past its EndDate, the same allowance that
  // LoaderActivity checks for PrepareIsActive.
  const std::string active =
      "((StartDate IS NULL OR StartDate < NOW()) AND (EndDate IS NULL OR DATE_ADD(EndDate, INTERVAL 1 DAY) > "
      "NOW()))";
  // Loaders of a single linked record add LIMIT 1, the others do not. For a list of units the two
  // keys are joined by OR: units 5 (PersNumber 1234) and 6 give PersNumber IN (1234) OR OrgDiv IN
  // (5, 6), so unit 5 is looked up both ways. The arguments follow the order of the question
  // marks, with those of the additional condition last.
  const std::vector<StatementCase> cases = {
      {"a form's unit", [] { MakeFormular(3, 5).PrepareUnit(); },
       {{"query", unit + " WHERE (`id` = ?)  LIMIT 1 ", {I{5}}}}},
      {"a form's person", [] { MakeFormular(3, 5).PreparePerson(); },
       {{"query", person + " WHERE (`EmpGUID` = ?)  LIMIT 1 ", {I{3}}}}},
      {"a row's person", [] { MakeRow(3, 8).PreparePerson(); },
       {{"query", person + " WHERE (`EmpGUID` = ?)  LIMIT 1 ", {I{3}}}}},
      {"a row's form", [] { MakeRow(3, 8).PrepareFormular(); },
       {{"query", formular + " WHERE (`StfCardId` = ?)  LIMIT 1 ", {I{8}}}}},
      {"a person's forms", [] { MakePerson(3).PrepareFormulars(); },
       {{"query", formular + " WHERE (`EmpGUID` = ?) ", {I{3}}}}},
      {"a unit's forms by PersNumber", [] { MakeUnit(5, 1234).PrepareFormulars(); },
       {{"query", formular + " WHERE (`PersNumber` = ?) ", {I{1234}}}}},
      {"a unit's forms by OrgDiv", [] { MakeUnit(5).PrepareFormulars(); },
       {{"query", formular + " WHERE (`OrgDiv` = ?) ", {I{5}}}}},
      {"a unit's children", [] { MakeUnit(5).PrepareChildren(); },
       {{"query", unit + " WHERE (`ParentId` = ?) ", {I{5}}}}},
      {"the people of forms, each EmpGUID once",
       [] { Formulars{MakeFormular(3), MakeFormular(3)}.PreparePeople(); },
       {{"query", person + " WHERE (EmpGUID IN (?)) ", {I{3}}}}},
      {"the forms of people, repeats kept", [] { People{MakePerson(3), MakePerson(4), MakePerson(3)}.PrepareFormulars(); },
       {{"query", formular + " WHERE (EmpGUID IN (?,?,?)) ", {I{3}, I{4}, I{3}}}}},
      {"the active forms of units without PersNumbers",
       [] { Units{MakeUnit(5), MakeUnit(6)}.PrepareFormulars(true, false); },
       {{"query", formular + " WHERE " + active + " AND (OrgDiv IN (?,?)) ", {I{5}, I{6}}}}},
      {"the PPS forms of units, some with PersNumbers",
       [] { Units{MakeUnit(5, 1234), MakeUnit(6)}.PrepareFormulars(false, true); },
       {{"query", formular + " WHERE (Cod_Catgory IN (1, 8)) AND (PersNumber IN (?) OR OrgDiv IN (?,?)) ",
         {I{1234}, I{5}, I{6}}}}},
      {"an additional condition",
       [] { Units{MakeUnit(5)}.PrepareFormulars(false, false, "Category = ?", "teacher"); },
       {{"query", formular + " WHERE (OrgDiv IN (?)) AND (Category = ?) ", {I{5}, std::string("teacher")}}}},
      {"empty lists send nothing",
       [] {
         // SQL does not allow an IN list without values, so an empty list has to return before a
         // statement is built, even with both filters on.
         Units().PrepareFormulars(true, true);
         People().PrepareFormulars();
         Formulars().PreparePeople();
       },
       {}},
  };
  for (const StatementCase& c : cases) {
    // Made before run, since the loaders are given no DB and find it through the default handles.
    // A new fixture for each case also starts with an empty call list.
    Recorded r;
    c.run();
    EXPECT_EQ(r.sql->calls, c.want) << c.name << (r.sql->calls.empty() ? "" : "\n" + r.sql->calls[0].query);
  }
}

// A list preparation whose keys do not fit one statement sends them in
// parts of at most 10,000, each key once; one that fits stays one statement.
TEST(LoaderStatements, LongKeyListsGoOutInParts) {
  // Ids start at 1 because 0 would count as no link. With numbered set, a unit also gets its Id as
  // PersNumber and so brings two keys to the statement instead of one.
  auto units = [](I count, bool numbered) {
    Units list;
    for (I id = 1; id <= count; ++id) list.push_back(MakeUnit(id, numbered ? std::optional<I>(id) : std::nullopt));
    return list;
  };
  // The remainder makes the keys repeat: 25,000 people with 12,000 distinct numbers run through 1
  // to 12,000 twice and then begin a third time.
  auto people = [](I count, I distinct) {
    People list;
    for (I i = 0; i < count; ++i) list.push_back(MakePerson(i % distinct + 1));
    return list;
  };
  auto forms = [](I count) {
    Formulars list;
    for (I i = 1; i <= count; ++i) list.push_back(MakeFormular(i));
    return list;
  };
  // The WHERE clause up to the first key, and the number of arguments.
  using Statement = std::pair<std::string, std::size_t>;
  struct Case {
    std::string name;
    std::function<void()> run;
    std::vector<Statement> want;
  };
  // Numbered units count twice: 5,000 of them make exactly 10,000 keys and fit one statement,
  // while 5,001 make 10,002, so PersNumbers and Ids go out separately. Repeats are dropped before
  // the split, which is why 25,000 people with 12,000 numbers need two statements and not three.
  // The limit counts keys, not arguments: in the last case "teacher" is added to both parts,
  // giving 10,001 and 2.
  const std::vector<Case> cases = {
      {"10,000 people: one statement", [&] { people(10'000, 10'000).PrepareFormulars(); },
       {{"WHERE (EmpGUID IN", 10'000}}},
      {"10,001 people: two", [&] { people(10'001, 10'001).PrepareFormulars(); },
       {{"WHERE (EmpGUID IN", 10'000}, {"WHERE (EmpGUID IN", 1}}},
      {"repeats past the limit go out once", [&] { people(25'000, 12'000).PrepareFormulars(); },
       {{"WHERE (EmpGUID IN", 10'000}, {"WHERE (EmpGUID IN", 2'000}}},
      {"the people of 20,001 forms", [&] { forms(20'001).PreparePeople(); },
       {{"WHERE (EmpGUID IN", 10'000}, {"WHERE (EmpGUID IN", 10'000}, {"WHERE (EmpGUID IN", 1}}},
      {"25,000 units by OrgDiv", [&] { units(25'000, false).PrepareFormulars(false, false); },
       {{"WHERE (OrgDiv IN", 10'000}, {"WHERE (OrgDiv IN", 10'000}, {"WHERE (OrgDiv IN", 5'000}}},
      {"5,000 numbered units: one statement", [&] { units(5'000, true).PrepareFormulars(false, false); },
       {{"WHERE (PersNumber IN", 10'000}}},
      {"5,001 numbered units: PersNumbers, then Ids",
       [&] { units(5'001, true).PrepareFormulars(false, false); },
       {{"WHERE (PersNumber IN", 5'001}, {"WHERE (OrgDiv IN", 5'001}}},
      {"the filters and the additional condition in every part",
       [&] { units(10'001, false).PrepareFormulars(false, true, "Category = ?", "teacher"); },
       {{"WHERE (Cod_Catgory IN (1, 8)) AND (OrgDiv IN", 10'001}, {"WHERE (Cod_Catgory IN (1, 8)) AND (OrgDiv IN", 2}}},
  };
  for (const Case& c : cases) {
    Recorded r;
    c.run();
    std::vector<Statement> got;
    for (const Call& call : r.sql->calls) {
      // Cuts out the text from WHERE to the first list of question marks, for example "WHERE
      // (EmpGUID IN". The filter's own list (1, 8) holds no question mark, so it does not end the
      // cut early.
      std::size_t where = call.query.find("WHERE ");
      std::size_t keys = call.query.find(" (?");
      // When WHERE is missing, find returns npos, the largest value, and the comparison fails.
      // Without this stop, substr would throw on that position.
      ASSERT_LT(where, keys) << c.name << ": " << call.query.substr(0, 200);
      got.push_back({call.query.substr(where, keys - where), call.args.size()});
    }
    // Comparing the whole lists also checks the number of statements and their order.
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(LoaderZeroKeys, GiveEmptyRecordsWithoutAQuery) {
  struct Case {
    std::string name;
    std::function<bool()> prepareAndCheck;  // true when ready with an empty value
  };
  // A zero key must leave the link marked as ready with an empty value, because the getters are
  // fatal on a link that was not prepared. The && keeps each getter from running when the ready
  // check has already failed.
  const std::vector<Case> cases = {
      {"a form with UnitId 0",
       [] {
         Formular f = MakeFormular(3, 0);
         return f.PrepareUnit().IsUnitReady() && f.GetUnit().IsEqualsTo(Unit());
       }},
      {"a form with EmpGUID 0",
       [] {
         Formular f = MakeFormular(0, 5);
         return f.PreparePerson().IsPersonReady() && f.GetPerson().EmpGUID == 0;
       }},
      {"a row with EmpGUID 0",
       [] {
         TimesheetRow row = MakeRow(0, 8);
         return row.PreparePerson().IsPersonReady() && row.GetPerson().EmpGUID == 0;
       }},
      {"a row with StfCardId 0",
       [] {
         TimesheetRow row = MakeRow(3, 0);
         return row.PrepareFormular().IsFormularReady() && row.GetFormular().StfCardId == 0;
       }},
      {"a person with EmpGUID 0",
       [] {
         Person p = MakePerson(0);
         return p.PrepareFormulars().IsFormularsReady() && p.GetFormulars().empty();
       }},
      {"a unit without PersNumber with Id 0",
       [] {
         // Both keys have to be missing here: with a PersNumber the unit would be looked up by
         // that, whatever its Id.
         Unit u = MakeUnit(0);
         return u.PrepareFormulars().IsFormularsReady() && u.GetFormulars().empty();
       }},
  };
  for (const Case& c : cases) {
    Recorded r;
    EXPECT_TRUE(c.prepareAndCheck()) << c.name;
    EXPECT_THAT(r.sql->calls, IsEmpty()) << c.name;
  }
}

TEST(LoaderFailures, FormsGiveUpSilentlyTheRestIsFatal) {
  const core::Error down = core::NewError("Error 2002 (HY000): Can't connect");
  // Returns a pointer because Recorded holds a DefaultHandles, which cannot be copied, so a named
  // fixture cannot be returned by value. Two failures are queued because the first check below
  // runs two loaders, for the unit and for the person.
  auto failing = [&] {
    auto r = std::make_unique<Recorded>();
    for (int i = 0; i < 2; ++i) r->sql->queryAnswers.push_back({.err = down});
    return r;
  };
  {
    // The enclosing block destroys this fixture before the next one is made. Its destructor clears
    // the shared default handles, which would otherwise happen while a later fixture needs them.
    auto r = failing();
    Formular f = MakeFormular(3, 5);
    f.PrepareUnit().PreparePerson();
    // The failure shows only in the ready flag, so callers of these two loaders have to check it
    // before they use the getters, which are fatal without it.
    EXPECT_FALSE(f.IsUnitReady());
    EXPECT_FALSE(f.IsPersonReady());
  }
  struct Case {
    std::string name;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"a row's person", [] { MakeRow(3, 8).PreparePerson(); }},
      {"a row's form", [] { MakeRow(3, 8).PrepareFormular(); }},
      {"a person's forms", [] { MakePerson(3).PrepareFormulars(); }},
      {"a unit's forms", [] { MakeUnit(5).PrepareFormulars(); }},
      {"a unit's children", [] { MakeUnit(5).PrepareChildrenTree(); }},
      {"the people of forms", [] { Formulars{MakeFormular(3)}.PreparePeople(); }},
      {"the forms of people", [] { People{MakePerson(3)}.PrepareFormulars(); }},
      {"the forms of units", [] { Units{MakeUnit(5)}.PrepareFormulars(false, false); }},
  };
  for (const Case& c : cases) {
    auto r = failing();
    // The fatal message must be the database's own text with nothing added.
    EXPECT_EQ(FatalMessage(c.run), down.Message()) << c.name;
  }

  Recorded r;
  Units units{MakeUnit(5)};
  // The first extra argument is the pattern of the condition and must be a string, so 7 is
  // refused. The next check gives a pattern with one question mark and no value for it. Both must
  // fail before a query is sent, as the empty call list shows at the end.
  EXPECT_EQ(FatalMessage([&] { units.PrepareFormulars(false, false, 7, "x"); }),
            "interface conversion: interface {} is int, not string");
  EXPECT_THAT(FatalMessage([&] { units.PrepareFormulars(false, false, "Category = ?"); }),
              testing::StartsWith("The pattern doesn't fit for passed arguments"));
  EXPECT_THAT(r.sql->calls, IsEmpty());
}

TEST(LoaderAccessors, FatalBeforePreparation) {
  struct Case {
    std::function<void()> access;
    std::string want;
  };
  // A list getter fails with the message of the single record's getter: GetPeople on an unprepared
  // form names GetPerson and PreparePerson.
  const std::vector<Case> cases = {
      {[] { Formular().GetUnit(); },
       "formular is not ready for method GetUnit: it's required to call PrepareUnit method, first"},
      {[] { Formular().GetPerson(); },
       "formular is not ready for method GetPerson: it's required to call PreparePerson method, first"},
      {[] { Formular().IsActive(); },
       "formular is not ready for method IsActive: it's required to call PrepareIsActive method, first"},
      {[] { Person().GetFormulars(); },
       "person is not ready for method GetFormulars: it's required to call PrepareFormulars method, first"},
      {[] { TimesheetRow().GetPerson(); },
       "formular is not ready for method GetPerson: it's required to call PreparePerson method, first"},
      {[] { TimesheetRow().GetFormular(); },
       "formular is not ready for method GetFormular: it's required to call PrepareFormular method, first"},
      {[] { Unit().GetFormulars(); },
       "unit is not ready for method GetFormulars: it's required to call PrepareFormulars method, first"},
      {[] { Unit().IsActive(); },
       "unit is not ready for method IsActive: it's required to call PrepareIsActive method, first"},
      {[] { Formulars{Formular()}.GetPeople(); },
       "formular is not ready for method GetPerson: it's required to call PreparePerson method, first"},
      {[] { Units{Unit()}.GetFormulars(); },
       "unit is not ready for method GetFormulars: it's required to call PrepareFormulars method, first"},
  };
  for (const Case& c : cases) EXPECT_EQ(FatalMessage(c.access), c.want);
}

// now + offset.
horal::Time In(std::chrono::nanoseconds offset) {
  // Hours convert to nanoseconds without loss, and even the year used below fits an int64 count
  // with plenty of room.
  return horal::Time::FromUnixNano(horal::Now().UnixNano() + offset.count(), core::Zone::Local);
}

TEST(LoaderActivity, StartedAndNotEndedOrClosed) {
  using std::chrono::hours;
  using Span = std::optional<horal::Time>;
  struct Case {
    std::string name;
    Span start;
    Span end;
    bool active;
  };
  const Span none;
  // An end date counts for one more day: 23 hours ago plus 24 is an hour from now, so the record
  // is active, while 25 hours ago plus 24 is an hour past, so it is not. The times are fixed when
  // the table is built, and the margin of an hour keeps the results steady while the test runs.
  const std::vector<Case> cases = {
      {"open", In(-hours(24 * 30)), none, true},
      {"no start date is inactive, whatever the end", none, none, false},
      {"no start date, ending later", none, In(hours(48)), false},
      {"starts later", In(hours(1)), none, false},
      {"ended 23 hours ago", In(-hours(24 * 30)), In(-hours(23)), true},
      {"ended 25 hours ago", In(-hours(24 * 30)), In(-hours(25)), false},
      {"ends later", In(-hours(1)), In(hours(24 * 365)), true},
  };
  for (const Case& c : cases) {
    Formular f;
    // A form stores a Date where a unit stores a Time. The same table serves both because Date
    // keeps the time of day; cut to midnight, 23 and 25 hours ago could not be told apart
    // reliably.
    if (c.start) f.StartDate = horal::Date(*c.start);
    if (c.end) f.EndDate = horal::Date(*c.end);
    EXPECT_EQ(f.PrepareIsActive().IsActive(), c.active) << c.name;
    Unit u;
    u.CreateOrderDate = c.start;
    u.CloseOrderDate = c.end;
    EXPECT_EQ(u.PrepareIsActive().IsActive(), c.active) << c.name;
  }
  // The first form keeps no start date and the second started an hour ago, so the list version
  // must judge each form by its own dates.
  Formulars list(2);
  list[1].StartDate = horal::Date(In(-hours(1)));
  list.PrepareIsActive();
  EXPECT_FALSE(list[0].IsActive());
  EXPECT_TRUE(list[1].IsActive());
}

}  // namespace
}  // namespace loaders_test
