// The records library against the real test server: the schema, the named
// filters on rows dated around now, Select and First, and the loaders with
// the number of statements they send.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures.h"
#include "records/formular_quarn.h"
#include "records/person_quarn.h"
#include "records/timesheet_row_quarn.h"
#include "records/unit_quarn.h"
#include "support/sql/fatal_message.h"
#include "support/local_zone.h"

namespace mariadb_test {
namespace {

using records::Formular;
using records::Formulars;
using records::People;
using records::Person;
using records::TimesheetRow;
using records::Unit;
using records::Units;
using records::UnitScope;
using records::UnitSQL;
using records_test::Served;
using test_support::FatalMessage;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

using I = std::int64_t;
using Ids = std::vector<I>;

// A named scope and the ids of the units it must select.
struct UnitScopeCase {
  std::string name;
  UnitScope scope;
  Ids want;
};
constexpr I kNoParent = -1;

// The local time `days` days from now.
horal::Time Days(double days) {
  auto offset = std::chrono::duration<double, std::ratio<86400>>(days);
  return horal::Time::FromUnixNano(
      horal::Now().UnixNano() + std::chrono::duration_cast<std::chrono::nanoseconds>(offset).count(),
      core::Zone::Local);
}

struct UnitSpec {
  I id;
  I parent = kNoParent;
  std::optional<double> created = std::nullopt;  // days from now
  std::optional<double> closed = std::nullopt;
  std::string code = "100000";
  std::optional<I> persNumber = std::nullopt;
  I hidden = 0;
};

Unit MakeUnit(const UnitSpec& s) {
  Unit u;
  u.Id = s.id;
  u.OrgInn = "7700";
  u.Name = "Unit " + std::to_string(s.id);
  if (s.parent != kNoParent) u.ParentId = s.parent;
  if (s.created) u.CreateOrderDate = Days(*s.created);
  if (s.closed) u.CloseOrderDate = Days(*s.closed);
  u.Code = s.code;
  u.PersNumber = s.persNumber;
  u.IsHidden = s.hidden;
  return u;
}

// The organisation: 1 open root; 2 closed 3 days ago, parent of the open 5;
// 3 closed 2 hours ago; 4 created in 5 days; 6 without dates; 7 closing in
// 30 days, under 6; 8 closed 3.5 days ago.
Units Organisation() {
  Units units;
  for (const UnitSpec& s : std::vector<UnitSpec>{
           {.id = 1, .created = -400, .code = "100001", .persNumber = 101},
           {.id = 2, .parent = 1, .created = -100, .closed = -3, .code = "1000021", .persNumber = 101, .hidden = 1},
           {.id = 3, .parent = 1, .created = -10, .closed = -2.0 / 24, .code = "100003"},
           {.id = 4, .parent = 1, .created = 5, .code = "100004"},
           {.id = 5, .parent = 2, .created = -50, .code = "100003", .persNumber = 105},
           {.id = 6, .code = "1000061", .persNumber = 106},
           {.id = 7, .parent = 6, .created = -1, .closed = 30, .code = "100007", .persNumber = 107, .hidden = 1},
           {.id = 8, .parent = 1, .created = -100, .closed = -3.5, .code = "100008"},
       }) {
    units.push_back(MakeUnit(s));
  }
  return units;
}

struct FormularSpec {
  I stfCardId;
  I empGuid;
  I orgDiv;
  std::optional<double> start = std::nullopt;  // days from now
  std::optional<double> end = std::nullopt;
  I category = 2;
  std::optional<I> persNumber = std::nullopt;
};

Formular MakeFormular(const FormularSpec& s) {
  Formular f;
  f.StfCardId = s.stfCardId;
  f.EmpGUID = s.empGuid;
  f.UnitId = s.orgDiv;
  if (s.start) f.StartDate = horal::Date(Days(*s.start));
  if (s.end) f.EndDate = horal::Date(Days(*s.end));
  f.CategoryCode = s.category;
  f.PersNumber = s.persNumber;
  f.FormularType = "main";
  f.AppointmentName = "Доцент";
  f.Category = "teacher";
  f.UnitName = "  Кафедра " + std::to_string(s.orgDiv) + " ";
  f.UnitCode = "100000";
  return f;
}

// The forms: 1 open; 2 ended two days ago; 3 ending today; 4 ending in 400
// days; 5 starting in 10 days; 6 without start, ended yesterday; 7 and 8
// reach units 1 and 3 through PersNumber and OrgDiv only.
Formulars Forms() {
  Formulars forms;
  for (const FormularSpec& s : std::vector<FormularSpec>{
           {.stfCardId = 1, .empGuid = 10, .orgDiv = 1, .start = -100, .end = std::nullopt, .category = 1,
            .persNumber = 101},
           {.stfCardId = 2, .empGuid = 20, .orgDiv = 2, .start = -100, .end = -2},
           {.stfCardId = 3, .empGuid = 30, .orgDiv = 3, .start = -100, .end = 0, .category = 8},
           {.stfCardId = 4, .empGuid = 10, .orgDiv = 7, .start = -10, .end = 400, .persNumber = 107},
           {.stfCardId = 5, .empGuid = 50, .orgDiv = 5, .start = 10, .end = std::nullopt},
           {.stfCardId = 6, .empGuid = 60, .orgDiv = 6, .start = std::nullopt, .end = -1},
           {.stfCardId = 7, .empGuid = 10, .orgDiv = 2, .start = -5, .end = std::nullopt, .persNumber = 101},
           {.stfCardId = 8, .empGuid = 99, .orgDiv = 3, .start = -5, .end = std::nullopt, .persNumber = 555},
       }) {
    forms.push_back(MakeFormular(s));
  }
  return forms;
}

People Staff() {
  People people;
  for (I guid : {10, 20, 30, 50, 60}) {
    Person p;
    p.EmpGUID = guid;
    p.Id = guid * 10;
    p.Lastname = "Иванов";
    p.Firstname = "Person " + std::to_string(guid);
    people.push_back(p);
  }
  return people;
}

Ids UnitIds(const Units& units) {
  Ids ids = units.GetUnitIds();
  std::sort(ids.begin(), ids.end());
  return ids;
}

Ids CardIds(const Formulars& forms) {
  Ids ids = forms.GetStfCardIds();
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Selects the scope's units; a failure fails the test.
Ids Selected(const UnitScope& scope) {
  auto [units, err] = scope.Select();
  EXPECT_FALSE(err) << err.Message();
  return UnitIds(units);
}

TEST(RecordsMariaDbSchema, ViewsAreTheTablesOfTheSchema) {
  Served served;
  for (const quarn::View* view :
       std::vector<const quarn::View*>{&records::UnitView(), &records::UnitViewLogRow(), &records::PersonView(),
                                       &records::PersonViewLogRow(), &records::FormularView(),
                                       &records::FormularViewLogRow(), &records::TimesheetRowView(),
                                       &records::TimesheetRowViewLogRow()}) {
    auto [rows, err] = served.db->Query(
        "SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? "
        "ORDER BY ORDINAL_POSITION",
        {view->Name()});
    ASSERT_FALSE(err) << err.Message();
    std::vector<std::string> columns;
    for (std::string column; rows.Next();) {
      ASSERT_FALSE(rows.Scan({&column}));
      columns.push_back(column);
    }
    EXPECT_EQ(columns, view->Columns()) << view->Name();
  }
}

TEST(RecordsMariaDbSchema, LogRowsAreWrittenAndReadWithTheirLogColumns) {
  Served served;
  records::UnitLogRow row;
  static_cast<Unit&>(row) = MakeUnit({.id = 5, .parent = 2, .persNumber = 105});
  row.LogAuthor = "admin";
  row.LogAction = "update";
  row.LogDate = core::Timestamp{1'700'000'000'000'000'000, core::Zone::Utc};
  row.LogComment = "renamed";
  ASSERT_FALSE(served.db->Insert(row));
  records::FormularLogRow form;
  static_cast<Formular&>(form) = Forms()[0];
  form.LogAction = "insert";
  ASSERT_FALSE(served.db->Insert(form));

  auto [read, err] = served.db->SelectAllFrom(records::UnitViewLogRow(), "", {});
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(read.size(), 1u);
  auto& back = dynamic_cast<records::UnitLogRow&>(*read[0]);
  EXPECT_TRUE(back.IsEqualsTo(row));
  EXPECT_EQ(back.LogAuthor, "admin");
  EXPECT_EQ(back.LogAction, "update");
  EXPECT_EQ(back.LogDate, row.LogDate);
  EXPECT_EQ(back.LogComment, "renamed");
  // The log row's scopes read the records' own table, not the log.
  EXPECT_THAT(back.Select().first, IsEmpty());
}

TEST(RecordsMariaDbUnitFilters, NamedFiltersOnRealRows) {
  Served served;
  served.InsertAll(Organisation());
  const std::vector<UnitScopeCase> cases = {
      {"ActiveOnly keeps the open units and their parents", UnitSQL.ActiveOnly(), {1, 2, 3, 5, 6, 7}},
      {"LatestOnly(0) is ActiveOnly", UnitSQL.LatestOnly(std::chrono::nanoseconds(0)), {1, 2, 3, 5, 6, 7}},
      {"two days ahead, unit 3 has closed", UnitSQL.LatestOnly(std::chrono::hours(48)), {1, 2, 5, 6, 7}},
      {"four days back, unit 8 was open", UnitSQL.LatestOnly(-std::chrono::hours(96)), {1, 2, 3, 5, 6, 7, 8}},
      {"RealOnly", UnitSQL.RealOnly(), {1, 3, 4, 5, 7, 8}},
      {"UnhiddenOnly", UnitSQL.UnhiddenOnly(), {1, 3, 4, 5, 6, 8}},
      {"NonEmptyOnly, no forms yet", UnitSQL.NonEmptyOnly(), {}},
      {"filters combine", UnitSQL.ActiveOnly().RealOnly().UnhiddenOnly(), {1, 3, 5}},
      {"record-level form", Unit().UnhiddenOnly().RealOnly(), {1, 3, 4, 5, 8}},
  };
  for (const UnitScopeCase& c : cases) EXPECT_EQ(Selected(c.scope), c.want) << c.name;

  // One unit per code, the highest id first; one per PersNumber (NULL is
  // one group too).
  auto [codes, err] = UnitSQL.ConsiderUniqueCodes().Select();
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(codes.size(), 7u);  // 3 and 5 share a code
  EXPECT_EQ(codes.front().Id, 8);
  auto [numbers, numbersErr] = UnitSQL.ConsiderPersNumbers().Select();
  ASSERT_FALSE(numbersErr) << numbersErr.Message();
  EXPECT_EQ(numbers.size(), 5u);  // 101, 105, 106, 107 and none
}

TEST(RecordsMariaDbFormularFilters, ActiveOnlyComparesEndDatesAsDates) {
  Served served;
  served.InsertAll(Organisation());
  served.InsertAll(Forms());
  struct Case {
    std::string name;
    records::FormularScope scope;
    Ids want;
  };
  const std::vector<Case> cases = {
      {"ended in the past, today and in the future", records::FormularSQL.ActiveOnly(), {1, 3, 4, 7, 8}},
      {"PPSOnly", records::FormularSQL.PPSOnly(), {1, 3}},
      {"both", records::Formular().ActiveOnly().PPSOnly(), {1, 3}},
  };
  for (const Case& c : cases) {
    auto [forms, err] = c.scope.Select();
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(CardIds(forms), c.want) << c.name;
  }
  // The units that are the OrgDiv of an active form.
  EXPECT_EQ(Selected(UnitSQL.NonEmptyOnly()), (Ids{1, 2, 3, 7}));
}

TEST(RecordsMariaDbSelect, HooksFieldListsAndTableExpressions) {
  Served served;
  Units units = Organisation();
  units[0].Name = "  Кафедра   ";
  units[0].BriefName = " К ";
  units[1].Name = "\tОтдел ";
  served.InsertAll(units);
  served.InsertAll(Forms());

  auto [all, err] = UnitSQL.Order("id", "ASC").Select();
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(all.size(), 8u);
  EXPECT_EQ(all[0].Name, "Кафедра");
  EXPECT_EQ(all[0].BriefName, "К");
  EXPECT_EQ(all[1].Name, "\tОтдел");  // only spaces are trimmed
  // Times come back with the calendar fields they were written with.
  EXPECT_EQ(all[2].CreateOrderDate->String(), units[2].CreateOrderDate->String());
  EXPECT_EQ(all[2].CloseOrderDate->String(), units[2].CloseOrderDate->String());
  EXPECT_FALSE(all[3].CloseOrderDate.has_value());

  // First runs the hook through the mapper and reads one row whatever the limit.
  auto [first, firstErr] = UnitSQL.Order("id", "ASC").Limit(10).First("Code = ?", "100001");
  ASSERT_FALSE(firstErr) << firstErr.Message();
  EXPECT_EQ(first.Id, 1);
  EXPECT_EQ(first.Name, "Кафедра");
  auto [form, formErr] = records::FormularSQL.First("StfCardId = ?", 3);
  ASSERT_FALSE(formErr) << formErr.Message();
  EXPECT_EQ(form.UnitName, "Кафедра 3");
  auto [none, noneErr] = UnitSQL.First("Code = ?", "nothing");
  EXPECT_TRUE(noneErr.Is(quarn::ErrNoRows));
  EXPECT_TRUE(none.IsEqualsTo(Unit()));

  // A field list reads only those fields.
  auto [narrow, narrowErr] = UnitSQL.SetQueryFieldsByNames({"PersNumber", "Id"}).Select("Id = ?", 1);
  ASSERT_FALSE(narrowErr) << narrowErr.Message();
  ASSERT_EQ(narrow.size(), 1u);
  EXPECT_EQ(narrow[0].Id, 1);
  EXPECT_EQ(narrow[0].PersNumber, 101);
  EXPECT_FALSE(narrow[0].Name.has_value());
  EXPECT_EQ(narrow[0].Code, "");

  // A table expression replaces the view; conditions apply to it.
  UnitScope hidden = UnitSQL.SetTableQuery("(SELECT * FROM unit WHERE IsHidden = 1) AS unit");
  EXPECT_EQ(Selected(hidden), (Ids{2, 7}));
  EXPECT_EQ(Selected(hidden.Where("PersNumber = ?", 107)), (Ids{7}));
  auto [hiddenFirst, hiddenErr] = hidden.Order("id", "DESC").First();
  ASSERT_FALSE(hiddenErr) << hiddenErr.Message();
  EXPECT_EQ(hiddenFirst.Id, 7);

  // Raw rows: the caller's select list over the view, with the tail.
  auto [rows, rowsErr] = UnitSQL.Where("ParentId = ?", 1).SetTableQuery("ignored").SelectRows("COUNT(*)");
  ASSERT_FALSE(rowsErr) << rowsErr.Message();
  I count = 0;
  ASSERT_TRUE(rows.Next());
  ASSERT_FALSE(rows.Scan({&count}));
  EXPECT_EQ(count, 4);
  EXPECT_FALSE(rows.Close());

  // A condition over a list and a filter record.
  records::UnitFilter byParent;
  byParent.ParentId = 1;
  EXPECT_EQ(Selected(UnitSQL.Where(byParent).Where("Code IN (?)", std::vector<std::string>{"100003", "100004"})),
            (Ids{3, 4}));
}

TEST(RecordsMariaDbSelect, ArgumentsCompareAsTheServerComparesTheirValues) {
  Served served;
  served.InsertAll(Organisation());
  const std::vector<UnitScopeCase> cases = {
      {"true is 1", UnitSQL.Where("IsHidden = ?", true), {2, 7}},
      {"false is 0", UnitSQL.Where("IsHidden = ?", false), {1, 3, 4, 5, 6, 8}},
      {"an optional truth value", UnitSQL.Where("IsHidden = ?", std::optional<bool>(true)), {2, 7}},
      {"texts", UnitSQL.Where("Code IN (?)", std::vector<std::string>{"100001", "100004"}), {1, 4}},
      {"C strings", UnitSQL.Where("Code IN (?)", std::vector<const char*>{"100001", "100004"}), {1, 4}},
      {"string views", UnitSQL.Where("Code IN (?)", std::vector<std::string_view>{"100001", "100004"}), {1, 4}},
      {"32-bit integers", UnitSQL.Where("id IN (?)", std::vector<std::int32_t>{3, 5}), {3, 5}},
      {"truth values", UnitSQL.Where("IsHidden IN (?)", std::vector<bool>{true}), {2, 7}},
  };
  for (const UnitScopeCase& c : cases) EXPECT_EQ(Selected(c.scope), c.want) << c.name;
}

// DATETIME holds no zone: what a process writes, in whatever local zone it
// runs, must come back as the same instant and compare with the server's
// NOW() and with the cut-offs the filters write as that instant.
TEST(RecordsMariaDbTimes, InstantsAndCutOffsHoldInEveryLocalZone) {
  for (const char* zone : {"UTC0", "MSK-3", "EST5EDT,M3.2.0,M11.1.0", "NPT-5:45"}) {
    test_support::LocalZone local(zone);
    Served served;
    const Units units = {
        MakeUnit({.id = 1, .created = -1.0 / 24}),                // created an hour ago
        MakeUnit({.id = 2, .created = 1.0 / 24}),                 // created in an hour
        MakeUnit({.id = 3, .created = -10, .closed = -22.0 / 24}),  // closed 22 hours ago: within the day after
        MakeUnit({.id = 4, .created = -10, .closed = -26.0 / 24}),  // closed 26 hours ago
    };
    served.InsertAll(units);

    auto [read, err] = UnitSQL.Order("id", "ASC").Select();
    ASSERT_FALSE(err) << err.Message();
    ASSERT_EQ(read.size(), units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
      EXPECT_EQ(read[i].CreateOrderDate->Unix(), units[i].CreateOrderDate->Unix()) << zone << " unit " << i + 1;
      EXPECT_EQ(read[i].CloseOrderDate.has_value(), units[i].CloseOrderDate.has_value()) << zone;
      if (units[i].CloseOrderDate) {
        EXPECT_EQ(read[i].CloseOrderDate->Unix(), units[i].CloseOrderDate->Unix()) << zone << " unit " << i + 1;
      }
    }
    EXPECT_EQ(Selected(UnitSQL.Where("CreateOrderDate = ?", *units[0].CreateOrderDate)), Ids{1}) << zone;
    EXPECT_EQ(Selected(UnitSQL.ActiveOnly()), (Ids{1, 3})) << zone;
  }
}

// The zero time and the far ends of the calendar read back as written.
TEST(RecordsMariaDbTimes, CalendarEndsReadBackAsWritten) {
  Served served;
  horal::Time last;
  ASSERT_FALSE(last.Scan(std::string("9999-12-31 23:59:59")));
  Units units = {MakeUnit({.id = 1}), MakeUnit({.id = 2})};
  units[0].CreateOrderDate = horal::Time();
  units[0].CloseOrderDate = last;
  ASSERT_FALSE(units[1].CreateOrderDate.emplace().Scan(std::string("1000-06-15 12:30:00")));
  served.InsertAll(units);

  auto [read, err] = UnitSQL.Order("id", "ASC").Select();
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].CreateOrderDate, horal::Time());
  EXPECT_EQ(read[0].CloseOrderDate, last);
  EXPECT_EQ(read[1].CreateOrderDate->String(), "1000-06-15 12:30:00");
}

TEST(RecordsMariaDbSelect, ScopesInATransaction) {
  Served served;
  served.InsertAll(Organisation());
  auto [tx, err] = UnitSQL.StartTransaction();
  ASSERT_FALSE(err) << err.Message();
  Unit added = MakeUnit({.id = 99, .created = -1});
  ASSERT_FALSE(tx->Insert(added));
  UnitScope inTx = UnitSQL.DB(tx);
  EXPECT_EQ(Selected(inTx.Where("id = ?", 99)), (Ids{99}));
  EXPECT_EQ(Selected(UnitSQL.Where("id = ?", 99)), Ids{});  // not committed
  ASSERT_FALSE(tx->Rollback());
  EXPECT_EQ(Selected(UnitSQL.Where("id = ?", 99)), Ids{});
}

TEST(RecordsMariaDbLoaders, SingleRecordLoads) {
  Served served;
  Units units = Organisation();
  units[0].Name = " Кафедра ";
  served.InsertAll(units);
  served.InsertAll(Forms());
  served.InsertAll(Staff());
  TimesheetRow row;
  row.Id = 1;
  row.EmpGUID = 30;
  row.StfCardId = 3;
  row.TimeUseCode = "Я";
  row.Days = 1;
  served.InsertAll(std::vector<TimesheetRow>{row});

  std::size_t before = served.log->Count();
  Formular form = Forms()[0];
  form.PrepareUnit().PreparePerson();
  EXPECT_EQ(served.log->Count() - before, 2u);
  ASSERT_TRUE(form.IsUnitReady());
  EXPECT_EQ(form.GetUnit().Id, 1);
  EXPECT_EQ(form.GetUnit().Name, "Кафедра");  // read with its hook
  EXPECT_EQ(form.GetPerson().Firstname, "Person 10");

  Formular stray = MakeFormular({.stfCardId = 40, .empGuid = 404, .orgDiv = 404, .start = -1, .end = std::nullopt});
  stray.PrepareUnit().PreparePerson();
  EXPECT_TRUE(stray.IsUnitReady() && stray.IsPersonReady());
  EXPECT_TRUE(stray.GetUnit().IsEqualsTo(Unit()));
  EXPECT_EQ(stray.GetPerson().EmpGUID, 0);

  row.PreparePerson().PrepareFormular();
  EXPECT_EQ(row.GetPerson().Firstname, "Person 30");
  EXPECT_EQ(row.GetFormular().StfCardId, 3);
  EXPECT_EQ(row.GetFormular().UnitName, "Кафедра 3");

  Person person = Staff()[0];
  EXPECT_EQ(CardIds(person.PrepareFormulars().GetFormulars()), (Ids{1, 4, 7}));

  // A unit with a PersNumber takes the forms of that number and files them
  // under its own Id; one without reads by OrgDiv.
  Unit byNumber = units[0];
  Formulars numbered = byNumber.PrepareFormulars().GetFormulars();
  EXPECT_EQ(CardIds(numbered), (Ids{1, 7}));
  for (const Formular& f : numbered) EXPECT_EQ(f.UnitId, 1);
  Unit byId = units[2];
  EXPECT_EQ(CardIds(byId.PrepareFormulars().GetFormulars()), (Ids{3, 8}));
}

TEST(RecordsMariaDbLoaders, ListPreparationsSendOneStatement) {
  Served served;
  served.InsertAll(Organisation());
  served.InsertAll(Forms());
  served.InsertAll(Staff());

  // Units 1 (PersNumber 101), 3 (none) and 7 (107): form 7 reaches unit 1
  // by its PersNumber from OrgDiv 2, form 8 unit 3 by OrgDiv with a
  // PersNumber no unit here has.
  Units units = Organisation();
  Units chosen{units[0], units[2], units[6]};
  std::size_t before = served.log->Count();
  chosen.PrepareFormulars(false, false);
  EXPECT_EQ(served.log->Count() - before, 1u);
  EXPECT_EQ(CardIds(chosen[0].GetFormulars()), (Ids{1, 7}));
  for (const Formular& f : chosen[0].GetFormulars()) EXPECT_EQ(f.UnitId, 1);
  EXPECT_EQ(CardIds(chosen[1].GetFormulars()), (Ids{3, 8}));
  EXPECT_EQ(CardIds(chosen[2].GetFormulars()), (Ids{4}));
  // A second run appends.
  chosen.PrepareFormulars(true, true);
  EXPECT_EQ(served.log->Count() - before, 2u);
  EXPECT_EQ(CardIds(chosen[0].GetFormulars()), (Ids{1, 1, 7}));
  EXPECT_EQ(CardIds(chosen[1].GetFormulars()), (Ids{3, 3, 8}));
  EXPECT_EQ(CardIds(chosen.GetFormulars()), (Ids{1, 1, 3, 3, 4, 7, 8}));
  // An additional condition.
  Units again{units[0], units[2], units[6]};
  again.PrepareFormulars(false, false, "EmpGUID = ?", 10);
  EXPECT_EQ(CardIds(again.GetFormulars()), (Ids{1, 4, 7}));
  EXPECT_TRUE(again[1].IsFormularsReady());

  // The people of forms: each form gets its own, or a zero person.
  Formulars forms = Forms();
  before = served.log->Count();
  forms.PreparePeople();
  EXPECT_EQ(served.log->Count() - before, 1u);
  People people = forms.GetPeople();
  ASSERT_EQ(people.size(), forms.size());
  EXPECT_EQ(people[0].Firstname, "Person 10");
  EXPECT_EQ(people[3].Firstname, "Person 10");
  EXPECT_EQ(people[7].EmpGUID, 0);  // EmpGUID 99 has no person

  // The forms of people: two people with one EmpGUID, the later gets them.
  People staff{Staff()[0], Staff()[1], Staff()[0]};
  staff[2].Firstname = "Later";
  before = served.log->Count();
  staff.PrepareFormulars();
  EXPECT_EQ(served.log->Count() - before, 1u);
  EXPECT_THAT(staff[0].GetFormulars(), IsEmpty());
  EXPECT_EQ(CardIds(staff[1].GetFormulars()), (Ids{2}));
  EXPECT_EQ(CardIds(staff[2].GetFormulars()), (Ids{1, 4, 7}));
}

// Past the server's 65,535 placeholders a statement: 70,000 keys of each
// list preparation. The forms of the units make the split show: each even
// form has the PersNumber of a unit far from its OrgDiv, so a form matches
// keys that go out in different statements and must still come once.
TEST(RecordsMariaDbLoaders, ListPreparationsPastThePlaceholderLimit) {
  constexpr I kKeys = 70'000;
  Served served;
  served.Run(fmt::format("INSERT INTO face_view (EmpGUID, SurName, FirstName, _Id) "
                         "SELECT seq, 'Surname', CONCAT('Person ', seq), seq FROM seq_1_to_{}",
                         kKeys));
  // Form j: EmpGUID j, OrgDiv j; even forms carry the PersNumber of unit
  // kKeys + 1 - j (an odd unit); forms past kKeys belong to no unit or person.
  served.Run(fmt::format("INSERT INTO formular_view (EmpGUID, StfCardId, TabN, Tip_formular, Name, Category, "
                         "Cod_Catgory, Name_podr, Code, OrgDiv, PersNumber) "
                         "SELECT seq, seq, seq, 'main', 'Доцент', 'teacher', 2, 'Кафедра', '100000', seq, "
                         "IF(seq MOD 2 = 0, 100000 + {0} + 1 - seq, NULL) FROM seq_1_to_{1}",
                         kKeys, kKeys + 500));

  // People, with the first one repeated at the end: the later gets its form.
  People people(kKeys + 1);
  for (I i = 0; i < kKeys; ++i) people[i].EmpGUID = i + 1;
  people.back().EmpGUID = 1;
  people.PrepareFormulars();
  EXPECT_THAT(people.front().GetFormulars(), IsEmpty());
  EXPECT_EQ(CardIds(people.back().GetFormulars()), (Ids{1}));
  std::size_t misfiled = 0;
  for (std::size_t i = 1; i + 1 < people.size(); ++i) {
    if (CardIds(people[i].GetFormulars()) != Ids{people[i].EmpGUID}) ++misfiled;
  }
  EXPECT_EQ(misfiled, 0u) << "people with other than their one form";

  // Forms, each of which finds its person.
  Formulars forms(kKeys);
  for (I i = 0; i < kKeys; ++i) forms[i].EmpGUID = i + 1;
  forms.PreparePeople();
  People found = forms.GetPeople();
  ASSERT_EQ(found.size(), forms.size());
  misfiled = 0;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    if (found[i].EmpGUID != forms[i].EmpGUID || found[i].Firstname != fmt::format("Person {}", forms[i].EmpGUID)) {
      ++misfiled;
    }
  }
  EXPECT_EQ(misfiled, 0u) << "forms without their person";

  // Units; the odd ones have PersNumbers. Odd unit u gets its own form u (no
  // PersNumber, by OrgDiv) and even form kKeys + 1 - u (by PersNumber, filed
  // under u); even units get none, their forms going by PersNumber.
  Units units(kKeys);
  for (I i = 0; i < kKeys; ++i) {
    units[i].Id = i + 1;
    if (units[i].Id % 2 == 1) units[i].PersNumber = 100'000 + units[i].Id;
  }
  units.PrepareFormulars(false, false);
  EXPECT_EQ(units.GetFormulars().size(), static_cast<std::size_t>(kKeys));
  misfiled = 0;
  for (const Unit& unit : units) {
    Ids want = unit.Id % 2 == 1 ? Ids{unit.Id, kKeys + 1 - unit.Id} : Ids{};
    std::sort(want.begin(), want.end());
    Formulars got = unit.GetFormulars();
    bool filedHere = std::all_of(got.begin(), got.end(), [&](const Formular& f) { return f.UnitId == unit.Id; });
    if (CardIds(got) != want || !filedHere) ++misfiled;
  }
  EXPECT_EQ(misfiled, 0u) << "units with other forms than theirs";
}

TEST(RecordsMariaDbLoaders, ChildrenOneStatementPerUnit) {
  Served served;
  served.InsertAll(Organisation());
  Unit root = Organisation()[0];

  std::size_t before = served.log->Count();
  Unit oneLevel = root;
  oneLevel.PrepareChildren();
  EXPECT_EQ(served.log->Count() - before, 1u);
  EXPECT_THAT(oneLevel.GetChildrenPtrs().GetUnitIds(), UnorderedElementsAre(2, 3, 4, 8));
  EXPECT_FALSE(oneLevel.GetChildrenPtrs()[0]->IsChildrenReady());

  before = served.log->Count();
  root.PrepareChildrenTree();
  EXPECT_EQ(served.log->Count() - before, 6u);  // 1, 2, 3, 4, 5, 8
  std::vector<I> walked;
  for (Unit* unit : root.GetRecursive()) walked.push_back(unit->Id);
  EXPECT_THAT(walked, UnorderedElementsAreArray(Ids{1, 2, 3, 4, 5, 8}));
  // A copy shares the loaded tree; a second call sends nothing.
  Unit copy = root;
  before = served.log->Count();
  copy.PrepareChildrenTree();
  root = Unit();
  EXPECT_EQ(served.log->Count() - before, 0u);
  EXPECT_EQ(copy.GetRecursive().size(), 6u);

  Units roots{Organisation()[0], Organisation()[5]};
  roots.PrepareChildren();
  EXPECT_THAT(roots[1].GetChildrenPtrs().GetUnitIds(), ElementsAre(7));

  // 900 and 901 are each other's parent.
  served.InsertAll(Units{MakeUnit({.id = 900, .parent = 901}), MakeUnit({.id = 901, .parent = 900})});
  Unit looped = MakeUnit({.id = 900, .parent = 901});
  EXPECT_EQ(FatalMessage([&] { looped.PrepareChildrenTree(); }),
            "Loop in units tree: unit.Id == 900 is its own ancestor");
  Unit own = MakeUnit({.id = 902, .parent = 902});
  served.InsertAll(Units{own});
  EXPECT_EQ(FatalMessage([&] { own.PrepareChildrenTree(); }), "Loop in units tree: unit.Id == 902 is its own ancestor");
}

}  // namespace
}  // namespace mariadb_test
