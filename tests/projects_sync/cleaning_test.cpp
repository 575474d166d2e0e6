// The unit cleaning: filters, dedupe, parent mapping and name normalisation,
// each case a fetched list and the unit map it must give, rendered as lines.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "projects_sync/cleaning.h"

namespace projects_sync {
namespace cleaning_test {
namespace {

using records::Unit;
using records::Units;

struct U {
  std::int64_t id = 0;
  std::optional<std::int64_t> pers = std::nullopt;
  std::optional<std::int64_t> parent = std::nullopt;
  std::optional<std::string> name = "Name";
  std::optional<std::string> brief = "B";
  std::int64_t hidden = 0;
  std::optional<std::int64_t> date_ms = std::nullopt;  // CreateOrderDate, ms since the epoch
};

Unit Make(const U& u) {
  Unit unit;
  unit.Id = u.id;
  unit.PersNumber = u.pers;
  unit.ParentId = u.parent;
  unit.Name = u.name;
  unit.BriefName = u.brief;
  unit.IsHidden = u.hidden;
  if (u.date_ms) unit.CreateOrderDate = horal::Time::FromUnix(*u.date_ms / 1000, *u.date_ms % 1000 * 1000000);
  return unit;
}

// One line per map entry, in the map's order: "PERS id=ID parent=P|null
// brief=<B> name=<N>".
std::vector<std::string> Render(const UnitMap& map) {
  std::vector<std::string> lines;
  for (const auto& [pers, unit] : map) {
    lines.push_back(std::to_string(pers) + " id=" + std::to_string(unit.Id) +
                    " parent=" + (unit.ParentId ? std::to_string(*unit.ParentId) : "null") + " brief=<" +
                    unit.BriefName.value_or("ABSENT") + "> name=<" + unit.Name.value_or("ABSENT") + ">");
  }
  return lines;
}

struct CleaningCase {
  const char* name;
  std::vector<U> units;
  std::vector<std::string> want;
};

void PrintTo(const CleaningCase& c, std::ostream* os) { *os << c.name; }

class CleanUnitsTest : public testing::TestWithParam<CleaningCase> {};

TEST_P(CleanUnitsTest, GivesTheUnitMap) {
  Units units;
  for (const U& u : GetParam().units) units.push_back(Make(u));
  EXPECT_THAT(Render(cleanUnits(units)), testing::ElementsAreArray(GetParam().want));
}

// The projects the cleaned map wants, and the projects wanted, as lines
// "PERS parent=P|null project=<NAME> brief=<B> description=<N>".
std::vector<std::string> WantedLines(const UnitMap& map) {
  std::vector<std::string> lines;
  for (const auto& [pers, unit] : map) {
    lines.push_back(std::to_string(pers) + " parent=" + (unit.ParentId ? std::to_string(*unit.ParentId) : "null") +
                    " project=<" + projectName(unit) + "> brief=<" + *unit.BriefName + "> description=<" +
                    *unit.Name + ">");
  }
  return lines;
}

std::vector<std::string> WantedLines(const std::vector<WantedProject>& wanted) {
  std::vector<std::string> lines;
  for (const WantedProject& w : wanted) {
    lines.push_back(std::to_string(w.persNumber) + " parent=" +
                    (w.parentPersNumber ? std::to_string(*w.parentPersNumber) : "null") + " project=<" + w.name +
                    "> brief=<" + w.briefName + "> description=<" + w.description + ">");
  }
  return lines;
}

// The units handed over one at a time (each built only as it is added, as
// the directory decodes them) want what the cleaned map of the whole list
// wants; so does the whole list.
TEST_P(CleanUnitsTest, WantedOneUnitAtATimeAsFromTheMap) {
  Units units;
  for (const U& u : GetParam().units) units.push_back(Make(u));
  const std::vector<std::string> want = WantedLines(cleanUnits(units));
  WantedCollector collector;
  for (const U& u : GetParam().units) {
    Unit unit = Make(u);
    collector.Add(unit);
  }
  EXPECT_THAT(WantedLines(std::move(collector).Finish()), testing::ElementsAreArray(want));
  EXPECT_THAT(WantedLines(WantedProjects(units)), testing::ElementsAreArray(want));
}

constexpr std::int64_t kDay = 86400000;  // one day in ms

INSTANTIATE_TEST_SUITE_P(
    Cleaning, CleanUnitsTest,
    testing::Values(
        CleaningCase{"Empty", {}, {}},
        CleaningCase{"FiltersIncompleteAndHidden",
                     {{.id = 1, .pers = std::nullopt},
                      {.id = 2, .pers = 20, .hidden = 1},
                      {.id = 3, .pers = 30, .name = std::nullopt},
                      {.id = 4, .pers = 40, .brief = std::nullopt},
                      {.id = 5, .pers = 50, .hidden = 2},
                      {.id = 6, .pers = 60, .hidden = -1}},
                     {"50 id=5 parent=null brief=<B> name=<Name>", "60 id=6 parent=null brief=<B> name=<Name>"}},
        // Present but empty texts are no reason to skip; a name of white
        // space only folds to empty.
        CleaningCase{"EmptyNamesKeepTheUnit",
                     {{.id = 1, .pers = 10, .name = ""}, {.id = 2, .pers = 20, .name = " \t\u00A0 ", .brief = ""}},
                     {"10 id=1 parent=null brief=<B> name=<>", "20 id=2 parent=null brief=<> name=<>"}},
        CleaningCase{"MapIsInAscendingPersNumber",
                     {{.id = 1, .pers = 300}, {.id = 2, .pers = -5}, {.id = 3, .pers = 0}, {.id = 4, .pers = 20}},
                     {"-5 id=2 parent=null brief=<B> name=<Name>", "0 id=3 parent=null brief=<B> name=<Name>",
                      "20 id=4 parent=null brief=<B> name=<Name>", "300 id=1 parent=null brief=<B> name=<Name>"}},
        // Parents by Id become PersNumbers; a skipped or absent parent is 0.
        CleaningCase{"ParentsBecomePersNumbers",
                     {{.id = 1, .pers = 100},
                      {.id = 2, .pers = 200, .parent = 1},
                      {.id = 3, .pers = 300, .hidden = 1},
                      {.id = 4, .pers = 400, .parent = 3},
                      {.id = 5, .pers = std::nullopt},
                      {.id = 6, .pers = 600, .parent = 5},
                      {.id = 7, .pers = 700, .parent = 99},
                      {.id = 8, .pers = 800, .parent = 8}},
                     {"100 id=1 parent=null brief=<B> name=<Name>", "200 id=2 parent=100 brief=<B> name=<Name>",
                      "400 id=4 parent=0 brief=<B> name=<Name>", "600 id=6 parent=0 brief=<B> name=<Name>",
                      "700 id=7 parent=0 brief=<B> name=<Name>", "800 id=8 parent=800 brief=<B> name=<Name>"}},
        // The identifier map is filled before the dedupe: the loser's
        // children still find its PersNumber. A later unit with the same Id
        // replaces the identifier entry.
        CleaningCase{"IdentifierMapBeforeDedupe",
                     {{.id = 1, .pers = 100, .date_ms = kDay},
                      {.id = 2, .pers = 100, .brief = "NEW", .date_ms = 2 * kDay},
                      {.id = 3, .pers = 300, .parent = 1},
                      {.id = 4, .pers = 400},
                      {.id = 4, .pers = 401},
                      {.id = 5, .pers = 500, .parent = 4}},
                     {"100 id=2 parent=null brief=<NEW> name=<Name>", "300 id=3 parent=100 brief=<B> name=<Name>",
                      "400 id=4 parent=null brief=<B> name=<Name>", "401 id=4 parent=null brief=<B> name=<Name>",
                      "500 id=5 parent=401 brief=<B> name=<Name>"}},
        // Dates compare in whole seconds: .9 and .1 of one second are equal
        // and the later unit in the list wins.
        CleaningCase{"DedupeSameSecondLaterWins",
                     {{.id = 1, .pers = 7, .brief = "FIRST", .date_ms = 1000900},
                      {.id = 2, .pers = 7, .brief = "SECOND", .date_ms = 1000100}},
                     {"7 id=2 parent=null brief=<SECOND> name=<Name>"}},
        CleaningCase{"DedupeSecondEarlierFirstStays",
                     {{.id = 1, .pers = 7, .brief = "FIRST", .date_ms = 1000000},
                      {.id = 2, .pers = 7, .brief = "SECOND", .date_ms = 999999}},
                     {"7 id=1 parent=null brief=<FIRST> name=<Name>"}},
        CleaningCase{"DedupeFirstWithoutDateStays",
                     {{.id = 1, .pers = 7, .brief = "FIRST"},
                      {.id = 2, .pers = 7, .brief = "SECOND", .date_ms = kDay}},
                     {"7 id=1 parent=null brief=<FIRST> name=<Name>"}},
        CleaningCase{"DedupeSecondWithoutDateLoses",
                     {{.id = 1, .pers = 7, .brief = "FIRST", .date_ms = kDay},
                      {.id = 2, .pers = 7, .brief = "SECOND"}},
                     {"7 id=1 parent=null brief=<FIRST> name=<Name>"}},
        // Three of a kind: the rule runs in list order against the winner
        // so far (the third beats the second, which beat the first).
        CleaningCase{"DedupeThreeInListOrder",
                     {{.id = 1, .pers = 7, .brief = "ONE", .date_ms = 3 * kDay},
                      {.id = 2, .pers = 7, .brief = "TWO", .date_ms = 5 * kDay},
                      {.id = 3, .pers = 7, .brief = "THREE", .date_ms = 4 * kDay},
                      {.id = 4, .pers = 7, .brief = "FOUR", .date_ms = 5 * kDay}},
                     {"7 id=4 parent=null brief=<FOUR> name=<Name>"}},
        // A hidden duplicate never takes part in the dedupe.
        CleaningCase{"DedupeIgnoresSkippedUnits",
                     {{.id = 1, .pers = 7, .brief = "SHOWN", .date_ms = kDay},
                      {.id = 2, .pers = 7, .brief = "HIDDEN", .hidden = 1, .date_ms = 2 * kDay}},
                     {"7 id=1 parent=null brief=<SHOWN> name=<Name>"}},
        CleaningCase{"NamesAreNormalised",
                     {{.id = 1,
                       .pers = 1411,
                       .name = "  группа   облачных\tсЕРВИСОВ \n",
                       .brief = " гос\u3000 ск\u00A0 "},
                      {.id = 2, .pers = 2, .name = "ßtraße", .brief = "straße ǆ"}},
                     {"2 id=2 parent=null brief=<STRAßE Ǆ> name=<ßtraße>",
                      "1411 id=1 parent=null brief=<ГОС СК> name=<Группа облачных сЕРВИСОВ>"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct TextCase {
  std::string in;
  std::string folded;
  std::string capitalized;  // of the folded text
  std::string upper;        // of the folded text
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << testing::PrintToString(c.in); }

class NameTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(NameTextTest, FoldsCapitalisesAndUpperCases) {
  const std::string folded = foldWhiteSpace(GetParam().in);
  EXPECT_EQ(folded, GetParam().folded);
  EXPECT_EQ(capitalize(folded), GetParam().capitalized);
  EXPECT_EQ(upperCase(folded), GetParam().upper);
  EXPECT_EQ(cleanName(GetParam().in), GetParam().capitalized) << "folded and capitalised in one pass";
  EXPECT_EQ(cleanBriefName(GetParam().in), GetParam().upper) << "folded and upper-cased in one pass";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, NameTextTest,
    testing::Values(
        TextCase{"", "", "", ""},
        TextCase{" \t\n\v\f\r", "", "", ""},
        // U+0085, U+00A0, U+1680, U+2000, U+200A, U+2028, U+2029, U+202F,
        // U+205F and U+3000 are all white space.
        TextCase{"a\u0085b\u00A0c\u1680d\u2000e\u200Af\u2028g\u2029h\u202Fi\u205Fj\u3000k", "a b c d e f g h i j k",
                 "A b c d e f g h i j k", "A B C D E F G H I J K"},
        // Zero-width space and the byte-order mark are not white space.
        TextCase{"a\u200Bb \uFEFFc", "a\u200Bb \uFEFFc", "A\u200Bb \uFEFFc", "A\u200BB \uFEFFC"},
        TextCase{"ёлка и ЁЖ", "ёлка и ЁЖ", "Ёлка и ЁЖ", "ЁЛКА И ЁЖ"},
        // Only the first character changes; no character expands (ŉ stays, the
        // Greek iota subscript forms map to their one-character capitals).
        TextCase{"ŉ iPhone", "ŉ iPhone", "ŉ iPhone", "ŉ IPHONE"},
        TextCase{"ᾳ ᾀ", "ᾳ ᾀ", "ᾼ ᾀ", "ᾼ ᾈ"},
        TextCase{"ǆemal", "ǆemal", "Ǆemal", "ǄEMAL"},
        TextCase{"1-й отдел", "1-й отдел", "1-й отдел", "1-Й ОТДЕЛ"},
        // Invalid UTF-8 is kept by the folding, replaced when re-encoded.
        TextCase{"a\xFF  b", "a\xFF b", "A\uFFFD b", "A\uFFFD B"},
        // A cut sequence just before white space: the space is still seen.
        TextCase{"\xD0\xE2\x80\xA8ж  \xD1", "\xD0 ж \xD1", "\uFFFD ж \uFFFD", "\uFFFD Ж \uFFFD"},
        // An overlong form and a cut sequence among valid ones, byte by byte.
        TextCase{"éa\xC0\xAFz\xE2\x82", "éa\xC0\xAFz\xE2\x82", "Éa\uFFFD\uFFFDz\uFFFD\uFFFD",
                 "ÉA\uFFFD\uFFFDZ\uFFFD\uFFFD"}));

}  // namespace
}  // namespace cleaning_test
}  // namespace projects_sync
