/*
 * Checks how personnel records render, tidy and compare themselves, with no database involved.
 * Persons and formulars are filled by hand and their link labels compared as whole strings, so
 * escaping, dates and missing parts are pinned exactly. The list tests build small collections
 * with repeated keys to show which duplicate survives. The timesheet test copies one base row and
 * changes a single field per case, so a failure points at that field.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "records/formular.h"
#include "records/person.h"
#include "records/timesheet_row.h"

namespace personnel_test {
namespace {

using records::Formular;
using records::Formulars;
using records::People;
using records::Person;
using records::TimesheetRow;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

Person MakePerson(std::int64_t guid, std::string last = "Иванов", std::string first = "Иван") {
  Person p;
  p.EmpGUID = guid;
  p.Lastname = std::move(last);
  p.Firstname = std::move(first);
  return p;
}

// The expectation is non-fatal: if Scan reports an error, the test is marked failed but still goes
// on with whatever date Scan left behind.
horal::Date DateOf(std::string_view text) {
  horal::Date d;
  EXPECT_FALSE(d.Scan(std::string(text)));
  return d;
}

TEST(PersonViewReadTag, Label) {
  struct Case {
    Person person;
    std::string want;
  };
  std::vector<Case> cases;
  // A zero EmpGUID decides the label alone. The names are filled in here to show that they are
  // then ignored.
  Person nobody = MakePerson(0);
  nobody.Patronymic = "Иванович";
  cases.push_back({nobody, "Не назначено"});
  Person full = MakePerson(42);
  full.Patronymic = "Иванович";
  full.BirthDay = "1980-05-06 00:00:00";
  cases.push_back({full, R"(<a href="/vel/people/42?fullscreen=true">Иванов Иван Иванович (1980-05-06)</a>)"});
  Person no_patronymic = MakePerson(42);
  no_patronymic.BirthDay = "1980-05-06T00:00:00Z";
  cases.push_back({no_patronymic, R"(<a href="/vel/people/42?fullscreen=true">Иванов Иван (1980-05-06)</a>)"});
  // The same day without a time part is left out of the label, whereas the two forms with a time
  // above are cut to 1980-05-06.
  Person date_only = MakePerson(42);
  date_only.BirthDay = "1980-05-06";
  cases.push_back({date_only, R"(<a href="/vel/people/42?fullscreen=true">Иванов Иван</a>)"});
  Person markup = MakePerson(7, "<O'Neil>", "\"Al\" & co");
  cases.push_back({markup, R"(<a href="/vel/people/7?fullscreen=true">&lt;O&#39;Neil&gt; &#34;Al&#34; &amp; co</a>)"});
  for (const auto& c : cases) EXPECT_EQ(c.person.View_readTag(), c.want);
}

TEST(FormularViewReadTag, Label) {
  Formular f;
  f.StfCardId = 314;
  f.StartDate = DateOf("2020-09-01 12:00:00");
  f.EndDate = DateOf("2021-06-30");
  f.UnitCode = "1234567";
  f.AppointmentName = "Доцент";
  f.UnitName = "Кафедра <ИТ>";
  EXPECT_EQ(
      f.View_readTag(),
      R"(<a href="/vel/formulars/314?fullscreen=true">2020-09-01 — 2021-06-30: [1234567] Доцент — Кафедра &lt;ИТ&gt;</a>)");
  f.UnitShortName = "К&ИТ";
  // Without an end date the dash stays and nothing follows it. The short name set above now leads,
  // with the full name in parentheses.
  f.EndDate.reset();
  EXPECT_EQ(
      f.View_readTag(),
      R"(<a href="/vel/formulars/314?fullscreen=true">2020-09-01 — : [1234567] Доцент — К&amp;ИТ (Кафедра &lt;ИТ&gt;)</a>)");
}

TEST(FormularAfterFind, TrimsUnitNames) {
  Formular f;
  f.UnitName = "  Кафедра \t";
  f.UnitShortName = " К ";
  f.AppointmentName = " Доцент ";
  EXPECT_FALSE(f.AfterFind());
  // Trimming removes spaces only: the trailing tab stops it, so the space before the tab stays
  // too. AppointmentName is not trimmed at all.
  EXPECT_EQ(f.UnitName, "Кафедра \t");
  EXPECT_EQ(f.UnitShortName, "К");
  EXPECT_EQ(f.AppointmentName, " Доцент ");

  Formular without_short;
  without_short.UnitName = " Кафедра ";
  EXPECT_FALSE(without_short.AfterFind());
  EXPECT_EQ(without_short.UnitName, "Кафедра");
  EXPECT_FALSE(without_short.UnitShortName.has_value());
}

TEST(PeopleLists, DeduplicateKeepsTheLast) {
  People people{MakePerson(1, "Первый"), MakePerson(2, "Второй"), MakePerson(1, "Третий")};
  People kept = people.Deduplicate();
  ASSERT_EQ(kept.size(), 2u);
  std::vector<std::string> names;
  for (const Person& p : kept) names.push_back(p.Lastname);
  // The order after deduplication is left open. For guid 1 the later person, "Третий", replaces
  // "Первый".
  EXPECT_THAT(names, UnorderedElementsAre("Второй", "Третий"));
  EXPECT_THAT(people.GetEmpGUIDs(), ElementsAre(1, 2, 1));
  auto by_guid = people.ToMap();
  EXPECT_EQ(by_guid.size(), 2u);
  // The map holds pointers into the list, so they are valid only while the list lives and is not
  // reallocated.
  EXPECT_EQ(by_guid.at(1), &people[2]);
}

TEST(FormularsLists, Keys) {
  Formulars forms(4);
  const std::int64_t guids[] = {5, 6, 5, 7};
  const std::int64_t cards[] = {10, 11, 10, 12};
  for (std::size_t i = 0; i < forms.size(); ++i) {
    forms[i].EmpGUID = guids[i];
    forms[i].StfCardId = cards[i];
  }
  EXPECT_THAT(forms.GetEmpGUIDs(), UnorderedElementsAre(5, 6, 7)) << "each once";
  // Unlike the guids above, card ids keep their repeats and their order, while ToMap keeps the
  // last form for card 10.
  EXPECT_THAT(forms.GetStfCardIds(), ElementsAre(10, 11, 10, 12));
  auto by_card = forms.ToMap();
  EXPECT_EQ(by_card.size(), 3u);
  EXPECT_EQ(by_card.at(10), &forms[2]);
}

TEST(TimesheetRowIsEqualsTo, PersistedFields) {
  TimesheetRow base;
  base.Id = 1;
  base.ADate = DateOf("2024-01-15");
  base.Days = 0.5f;
  base.Description = "work";
  TimesheetRow copy = base;
  // Flush on the copy must leave the compared fields as they were.
  copy.Flush();
  EXPECT_TRUE(base.IsEqualsTo(copy));

  struct Case {
    const char* what;
    void (*change)(TimesheetRow&);
  };
  const Case differences[] = {
      {"Hours absent vs 0", [](TimesheetRow& r) { r.Hours = 0.0f; }},
      {"Days", [](TimesheetRow& r) { r.Days = 0.25f; }},
      {"ADate zone",
       [](TimesheetRow& r) { r.ADate = horal::Date(horal::Time::FromUnix(r.ADate.Unix(), 0, core::Zone::Local)); }},
      {"OrgInn empty vs absent", [](TimesheetRow& r) { r.OrgInn = ""; }},
      {"RequiredHours", [](TimesheetRow& r) { r.RequiredHours = 8; }},
  };
  // Each case starts from a fresh copy of the base, so differences never add up and cannot cancel
  // out.
  for (const auto& d : differences) {
    TimesheetRow other = base;
    d.change(other);
    EXPECT_FALSE(base.IsEqualsTo(other)) << d.what;
  }
}

}  // namespace
}  // namespace personnel_test
