/*
 * Checks how units, people, forms and timesheet rows are read from JSON and written back: key
 * matching, nulls, number ranges, dates and the exact error messages. Unit lists get the closest
 * look, because a fast reader takes the text first and leaves it to a second reader at the first
 * thing it is not sure of. One table of list texts serves two tests: the first compares the
 * whole-list decode with fixed results, the second compares the one-at-a-time decode with the
 * whole-list one. A third test calls the fast reader directly and counts what it hands over.
 */
#include "records/json.h"
#include "records/internal/units_read.h"

#include <limits>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace json_test {
namespace {

using records::DecodeJson;
using records::EncodeJson;
using records::Unit;
using records::Units;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A true result from Scan means the text was refused. The check is EXPECT because ASSERT cannot be
// used in a function that returns a value, so a bad text marks the test as failed and the function
// still returns t.
horal::Time TimeOf(std::string_view text) {
  horal::Time t;
  EXPECT_FALSE(t.Scan(std::string(text)));
  return t;
}

// Holds the same seventeen keys that EncodesInFieldOrder expects in the output, so a field added
// to Unit needs a key here too. The values cover escaped quotes, Cyrillic text, a negative number,
// a null and both date forms.
constexpr std::string_view kFullUnit = R"({
  "Id": 12, "OrgInn": "7701", "Name": "Кафедра \"ИТ\"", "ParentId": 3, "LevelIdx": 2, "IsHidden": 1,
  "OKVED": "85.22", "BriefName": "ИТ", "CreateOrderNo": "12-к", "CreateOrderDate": "2015-09-01 00:00:00",
  "CloseOrderNo": null, "CloseOrderDate": "2020-01-31", "ChiefName": "Иванов И. И.", "PersNumber": 1200,
  "Code": "1234567", "SortNumber": -4, "ChiefTabN": "0042"})";

TEST(UnitJson, DecodesEveryField) {
  Unit u;
  ASSERT_FALSE(DecodeJson(kFullUnit, u));
  EXPECT_EQ(u.Id, 12);
  EXPECT_EQ(u.OrgInn, "7701");
  EXPECT_EQ(u.Name, "Кафедра \"ИТ\"");
  EXPECT_EQ(u.ParentId, 3);
  EXPECT_EQ(u.LevelIdx, 2);
  EXPECT_EQ(u.IsHidden, 1);
  EXPECT_EQ(u.OKVED, "85.22");
  EXPECT_EQ(u.BriefName, "ИТ");
  EXPECT_EQ(u.CreateOrderNo, "12-к");
  EXPECT_EQ(u.CreateOrderDate, TimeOf("2015-09-01 00:00:00"));
  EXPECT_FALSE(u.CloseOrderNo.has_value());
  EXPECT_EQ(u.CloseOrderDate, TimeOf("2020-01-31 00:00:00")) << "the date-only form is midnight UTC";
  EXPECT_EQ(u.ChiefName, "Иванов И. И.");
  EXPECT_EQ(u.PersNumber, 1200);
  EXPECT_EQ(u.Code, "1234567");
  EXPECT_EQ(u.SortNumber, -4);
  EXPECT_EQ(u.ChiefTabN, "0042");
  // JSON carries no children, so a decoded unit must not claim that they are loaded.
  EXPECT_FALSE(u.IsChildrenReady());
}

TEST(UnitJson, KeysIgnoreCaseUnknownKeysAndNesting) {
  Unit u;
  // The nested Ids 99 and 98 come after the real id 5, so a reader that took nested keys for
  // fields would overwrite the 5 and fail the check below.
  ASSERT_FALSE(DecodeJson(R"({"id": 5, "PARENTID": 1, "okved": "x", "Extra": {"Id": 99, "Code": [1, {"Name": 2}]},
                             "List": [{"Id": 98}], "code": "77"})",
                          u));
  EXPECT_EQ(u.Id, 5) << "keys inside an ignored member are not fields";
  EXPECT_EQ(u.ParentId, 1);
  EXPECT_EQ(u.OKVED, "x");
  EXPECT_EQ(u.Code, "77");
}

TEST(UnitJson, NullAndMissingKeys) {
  Unit u;
  // The fields get values first so that "left unchanged" can be told from "reset": a plain Id that
  // null had cleared would read 0, not 7.
  u.Id = 7;
  u.Code = "1";
  u.Name = "kept";
  u.BriefName = "dropped";
  u.CreateOrderDate = TimeOf("2000-01-01");
  ASSERT_FALSE(DecodeJson(R"({"Id": null, "Code": null, "BriefName": null, "CreateOrderDate": null})", u));
  EXPECT_EQ(u.Id, 7) << "null leaves a plain field unchanged";
  EXPECT_EQ(u.Code, "1");
  EXPECT_EQ(u.Name, "kept") << "a missing key leaves the field unchanged";
  EXPECT_FALSE(u.BriefName.has_value()) << "null makes a nullable field absent";
  EXPECT_FALSE(u.CreateOrderDate.has_value());
  // A null in place of the whole object is accepted as well and changes nothing.
  ASSERT_FALSE(DecodeJson("null", u));
  EXPECT_EQ(u.Id, 7);
}

TEST(UnitJson, WrongTypeFailsTheDecode) {
  // The messages name the JSON type found, the field and the field's type, with a star for a
  // nullable one. 1.0 is refused for an integer although its value is whole, and
  // 9223372036854775808 is one above the largest int64. A date given as a number is parsed from
  // its digits: in 20200101 the year takes 2020, and 0101 stands where a dash is due.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"Id": "5"})", "cannot decode string into Unit.Id of type int64"},
      {R"({"Id": 1.0})", "cannot decode number into Unit.Id of type int64"},
      {R"({"Id": 9223372036854775808})", "cannot decode number 9223372036854775808 into Unit.Id of type int64"},
      {R"({"ParentId": true})", "cannot decode bool into Unit.ParentId of type *int64"},
      {R"({"Name": 5})", "cannot decode number into Unit.Name of type *string"},
      {R"({"Code": ["1"]})", "cannot decode array into Unit.Code of type string"},
      {R"({"OrgInn": {}})", "cannot decode object into Unit.OrgInn of type string"},
      {R"({"CreateOrderDate": 20200101})", R"(parsing time "20200101" as "%Y-%m-%d": cannot parse "0101" as "-")"},
      {R"({"CreateOrderDate": "2020-02-30"})", R"(parsing time "2020-02-30" as "%Y-%m-%d": day out of range)"},
      {R"({"CreateOrderDate": " 2020-02-03"})",
       R"(parsing time " 2020-02-03" as "%Y-%m-%d": cannot parse " 2020-02-03" as "%Y")"},
      {R"({"CreateOrderDate": "2020-02-03\n"})", R"(parsing time "2020-02-03\n" as "%Y-%m-%d": extra text: "\n")"},
      {R"({"CloseOrderDate": {"at": "2020-01-01"}})",
       "cannot decode object into Unit.CloseOrderDate of type *horal.Time"},
      {R"([])", "cannot decode array into Unit"},
      {R"("x")", "cannot decode string into Unit"},
  };
  for (const auto& [json, message] : cases) {
    Unit u;
    EXPECT_EQ(DecodeJson(json, u).Message(), message) << json;
  }
}

// A unit list whose third unit holds a member nested `depth` levels deep,
// beyond the fast reader's bound when deep enough.
std::string ListNestedAtThird(std::size_t depth) {
  // Depth 2 gives [[]] as the member's value. Units 1 and 2 are complete before the deep member
  // begins, which is why FastReaderTakesWhatItIsSureOf expects two units handed over at depth
  // 1100, where the reader gives up, and four at depth 1000, where it does not.
  return R"([{"Id": 1}, {"Id": 2, "Name": "b"}, {"Id": 3, "Deep": )" + std::string(depth, '[') +
         std::string(depth, ']') + R"(}, {"Id": 4}])";
}

// The size is compared after a successful decode only, so the failing cases give 0 there.
// DecodedOneAtATimeAsInTheList uses just the text.
struct ListCase {
  std::string json;
  std::size_t want_size;
  std::string want_error;  // a prefix; empty for success
};
// Many failing texts begin with a good unit, so that the failure comes after the fast reader has
// already handed something over. Raw string literals keep backslashes for the JSON parser, while
// the ordinary ones put real bytes in the text, such as a bare tab, control characters or broken
// UTF-8. The literal with \x1f is split in two because a hex escape takes in all the hex digits
// that follow it, and d, e and f are such digits. 1e400 is well-formed JSON but too large for a
// double, hence its different error.
const ListCase kListCases[] = {
      {"null", 0, ""},
      {" [] ", 0, ""},
      {R"([{"Id": 1}, {}, {"Id": 3, "ParentId": 1}])", 3, ""},
      {R"({"Id": 1})", 0, "cannot decode object into Units"},
      {R"("units")", 0, "cannot decode string into Units"},
      {"42", 0, "cannot decode number into Units"},
      {"[1]", 0, "cannot decode number into Unit"},
      {"[null]", 0, "cannot decode null into Unit"},
      {"[[]]", 0, "cannot decode array into Unit"},
      {R"([{"Id": 1}, {"Id": "2"}])", 0, "cannot decode string into Unit.Id of type int64"},
      {"<html><body>Forbidden</body></html>", 0, "[json.exception.parse_error.101] parse error at line 1, column 1"},
      {R"([{"Id": 1})", 0, "[json.exception.parse_error.101]"},
      {"[] []", 0, "[json.exception.parse_error.101]"},
      {"", 0, "[json.exception.parse_error.101]"},
      {R"([{"Id": 1, "Name": "a", "PersNumber": 5, "Extra": {"Name": "b"}}, {"Id": 2}])", 2, ""},
      {R"([{"Id": 1, "Name": "a"}, {"Id": 2, "Name": 3}])", 0, "cannot decode number into Unit.Name of type"},
      // The edges of the fast reader (internal::DecodeUnitsEach).
      {R"([{"Id": 1, "Name": "\ud83d\ude00 \u00e9\n\"", "CreateOrderDate": "2015-09-01 00:00:00",
           "CloseOrderDate": null, "Code": null}, {"id": 5, "ID": 6, "SortNumber": -9223372036854775808,
           "ParentId": 9223372036854775807, "LevelIdx": -0}])",
       2, ""},
      {ListNestedAtThird(10), 4, ""},
      {ListNestedAtThird(1100), 4, ""},
      {R"([{"Id": 1}] x)", 0, "[json.exception.parse_error.101]"},
      {R"([{"Id": 1},])", 0, "[json.exception.parse_error.101]"},
      {R"([{"Id": 1} {"Id": 2}])", 0, "[json.exception.parse_error.101]"},
      {"[{\"Id\": 1}, {\"Name\": \"a\tb\"}]", 0, "[json.exception.parse_error.101]"},
      {R"([{"Id": 1}, {"Name": "\ud800"}])", 0, "[json.exception.parse_error.101]"},
      {R"([{"Id": 1}, {"Name": "\x"}])", 0, "[json.exception.parse_error.101]"},
      {R"([{"Id": 1}, {"Id": 01}])", 0, "[json.exception.parse_error.101]"},
      {R"([{"Id": 1}, {"Name": "a"])", 0, "[json.exception.parse_error.101]"},
      {R"([{"Id": 1}, {"Id": 1e400}])", 0, "[json.exception.out_of_range.406]"},
      {R"([{"Id": 1}, {"Id": 2.5}])", 0, "cannot decode number into Unit.Id of type int64"},
      {R"([{"Id": 1}, {"CreateOrderDate": "2020-01-01\u0020"}])", 0, "parsing time"},
      {R"([{"Id": 1}, {"CreateOrderDate": "2020-02-30"}])", 0, "parsing time"},
      {R"([{"Id": 1}, {"CreateOrderDate": 5}])", 0, "parsing time"},
      {R"([{"Id": 1}, null])", 0, "cannot decode null into Unit"},
      // The plain reader's edges: where it stops inside a string (every
      // place in an eight-byte word), bytes it must not take, numbers and
      // words it must read exactly, and space anywhere between tokens.
      {R"([{"Name": ""}, {"Name": "a"}, {"Name": "abcdefg"}, {"Name": "abcdefgh"}, {"Name": "abcdefghi"},
           {"Name": "abcdefghijklmnop"}, {"Name": "abcdefghijklmnopq"}, {"Name": "abcdefg\"hijk"},
           {"Name": "abcdefgh\\"}, {"Name": "\/"}, {"Name": "лаборатория №1"}])",
       11, ""},
      {"[{\"Name\": \"a\x7f\"}]", 1, ""},
      {R"([{"\u0049d": 7, "Code": "1"}, {"Id": -0, "ParentId": -12, "IsHidden": 0}])", 2, ""},
      // Keys at one place that differ from the object before's.
      {R"([{"Id": 1, "Name": "a"}, {"Id": 2, "NameX": "b"}, {"Id": 3, "Nam": "c"}, {"ID": 4, "name": "d"},
           {"Id": 5, "Na\u006de": "e"}, {"Id": 6, "Name": "f", "Code": "6"}, {"Code": "7", "Id": 7}])",
       7, ""},
      {R"([{"ParentId": 1, "Code": "a", "CreateOrderNo": "1", "OrgInn": "1"},
           {"ParentIx": 2, "Codx": "b", "CreateOrderNx": "2", "OrgInx": "2"},
           {"xarentId": 3, "xode": "c", "xreateOrderNo": "3"}, {"ParentId": 4, "Code": "d", "CreateOrderNo": "4"}])",
       4, ""},
      {" [ {\n\"Id\"\t:\r1 , \"Name\" :\"x\" } ,\n{ } ] \n", 2, ""},
      {"[{\"Id\": 1}, {\"Name\": \"abcdefgh\x01ijklmnopq\"}]", 0, "[json.exception.parse_error.101]"},
      {"[{\"Id\": 1}, {\"Name\": \"abc\x1f" "defghijklm\"}]", 0, "[json.exception.parse_error.101]"},
      {"[{\"Id\": 1}, {\"Name\": \"a\xff\"}]", 0, "[json.exception.parse_error.101]"},
      {"[{\"Id\": 1}, {\"Name\": \"a\xc0\x80\"}]", 0, "[json.exception.parse_error.101]"},
      {"[{\"Id\": 1}, {\"Name\": \"\xed\xa0\x80\"}]", 0, "[json.exception.parse_error.101]"},
      {"[{\"Id\": 1}, {\"Name\": \"\xd0\"}]", 0, "[json.exception.parse_error.101]"},
      {R"([{"Id": 1}, {"Id": -}])", 0, "[json.exception.parse_error.101]"},
      {R"([{"Id": 1}, {"Id": -01}])", 0, "[json.exception.parse_error.101]"},
      {R"([{"Id": 1}, {"Id": 1E2}])", 0, "cannot decode number into Unit.Id of type int64"},
      {R"([{"Id": 1}, {"IsHidden": tru}])", 0, "[json.exception.parse_error.101]"},
      {R"([{"Id": 1}, {"Name": nullx}])", 0, "[json.exception.parse_error.101]"},
      {R"([{"Id": 1}, {"Id": 2,}])", 0, "[json.exception.parse_error.101]"},
      {R"([{"Id": 1}, {"Id" 2}])", 0, "[json.exception.parse_error.101]"},
      {R"([{"Id": 1}, {"Name": "abc)", 0, "[json.exception.parse_error.101]"},
};

TEST(UnitsJson, ListShapes) {
  for (const auto& c : kListCases) {
    // For the text null the expected size is 0; a decode that kept these two units would give 2.
    Units units{Unit(), Unit()};  // emptied by the decode
    core::Error err = DecodeJson(c.json, units);
    if (c.want_error.empty()) {
      EXPECT_FALSE(err) << c.json << ": " << err.Message();
      EXPECT_EQ(units.size(), c.want_size) << c.json;
    } else {
      // Comparing the start alone keeps the JSON library's wording after its error id out of the
      // test.
      EXPECT_THAT(err.Message(), StartsWith(c.want_error)) << c.json;
    }
  }
  // ParentId 1 makes the second unit a child of the first, so the root must have one child. This
  // shows that decoded units can be linked into a tree directly.
  Units units;
  ASSERT_FALSE(DecodeJson(R"([{"Id": 1}, {"Id": 3, "ParentId": 1}])", units));
  EXPECT_EQ(units[1].ParentId, 1);
  EXPECT_EQ(units.CalculateTree()[0].GetChildrenPtrs().size(), 1u);
}

// One unit at a time, the decode hands over what the whole list holds (no
// field of one unit left in the next) and fails with the same messages.
TEST(UnitsJson, DecodedOneAtATimeAsInTheList) {
  for (const auto& c : kListCases) {
    Units whole;
    const core::Error whole_err = DecodeJson(c.json, whole);
    Units each;
    // The callback gets a unit it may change and moves it out. If the decode uses the same object
    // for the next unit, it has to reset the fields first, since a moved-from unit may hold
    // anything.
    const core::Error each_err = records::DecodeJsonEach(c.json, [&](Unit& u) { each.push_back(std::move(u)); });
    EXPECT_EQ(each_err.Message(), whole_err.Message()) << c.json;
    // After a failure the callback may already have received the units before the bad one, so the
    // two lists are compared on success alone. Both paths must still fail with the same message.
    if (!whole_err) {
      // Comparing the encoded text covers all the JSON fields at once, though not fractions of a
      // second, which are not written.
      EXPECT_EQ(EncodeJson(each), EncodeJson(whole)) << c.json;
    }
  }
}

// Which texts the fast reader reads whole, and how many units it hands over
// before it leaves a text to the other reader: every other unit is decoded
// there and handed over once (DecodedOneAtATimeAsInTheList compares the two).
TEST(UnitsJson, FastReaderTakesWhatItIsSureOf) {
  // The field whole is the expected return value, and handed is the count expected both in the out
  // parameter and from the callback. False does not mean that nothing was delivered: with "[{"Id":
  // 1}, {"Id": 2}] []" both units are out before the extra brackets are met. Whoever goes on with
  // the text must therefore skip that many units, or they would be handed over twice.
  const struct {
    std::string json;
    bool whole;
    std::size_t handed;
  } cases[] = {
      {" [ ] ", true, 0},
      {R"([{"Id": 1, "Name": "\u00e9"}, {"Id": 2, "Unknown": {"a": [1, null, true]}}])", true, 2},
      {ListNestedAtThird(1000), true, 4},
      {ListNestedAtThird(1100), false, 2},
      {"null", false, 0},
      {R"({"Id": 1})", false, 0},
      {R"([{"Id": 1}, 2])", false, 1},
      {R"([{"Id": 1}, {"Id": 2.0}])", false, 1},
      {R"([{"Id": 1}, {"Id": 9223372036854775808}])", false, 1},
      {R"([{"Id": 1}, {"CreateOrderDate": "2020-01-01\u0020"}])", false, 1},
      {R"([{"Id": 1}, {"Id": 2}] [])", false, 2},
      {R"([{"Id": 1, "Name": "a\"b"}, {"\u0049d": 2}, {"Name": "a\u0000"}])", true, 3},
      {"[{\"Id\": 1}, {\"Name\": \"\xff\"}]", false, 1},
  };
  for (const auto& c : cases) {
    Unit scratch;
    std::size_t seen = 0;
    // No case expects 99, so a reader that returns without setting the count fails the comparison.
    std::size_t handed = 99;
    EXPECT_EQ(records::internal::DecodeUnitsEach(c.json, scratch, [&](Unit&) { ++seen; }, handed), c.whole) << c.json;
    EXPECT_EQ(handed, c.handed) << c.json;
    EXPECT_EQ(seen, c.handed) << c.json;
  }
}

TEST(UnitJson, EncodesInFieldOrder) {
  Unit u;
  u.Id = 5;
  u.OrgInn = "77";
  u.Name = "Кафедра \"ИТ\"";
  // The half second is there to show what the written form drops.
  u.CreateOrderDate = TimeOf("2015-09-01 10:11:12.5");
  u.Code = "1";
  EXPECT_EQ(EncodeJson(u),
            R"({"Id":5,"OrgInn":"77","Name":"Кафедра \"ИТ\"","ParentId":null,"LevelIdx":0,"IsHidden":0,)"
            R"("OKVED":null,"BriefName":null,"CreateOrderNo":null,"CreateOrderDate":"2015-09-01 10:11:12",)"
            R"("CloseOrderNo":null,"CloseOrderDate":null,"ChiefName":null,"PersNumber":null,"Code":"1",)"
            R"("SortNumber":null,"ChiefTabN":null})");
  EXPECT_EQ(EncodeJson(Units{}), "[]");

  Unit full;
  ASSERT_FALSE(DecodeJson(kFullUnit, full));
  Units again;
  ASSERT_FALSE(DecodeJson(EncodeJson(Units{full, u}), again));
  // ASSERT, because the lines below index both elements.
  ASSERT_EQ(again.size(), 2u);
  EXPECT_TRUE(again[0].IsEqualsTo(full));
  EXPECT_FALSE(again[1].IsEqualsTo(u)) << "the fraction of a second is not written";
  // With 10:11:12.5 cut to 10:11:12 the two units are equal, so the fraction was the only
  // difference the round trip made.
  u.CreateOrderDate = TimeOf("2015-09-01 10:11:12");
  EXPECT_TRUE(again[1].IsEqualsTo(u));
}

TEST(PersonJson, KeysAreTheColumnNames) {
  records::Person p;
  // The key of the member Lastname is SurName, matched here as "surname"; a key "Lastname" belongs
  // to no field and is skipped. It comes second, so taking it by mistake would replace the
  // expected name.
  ASSERT_FALSE(DecodeJson(R"({"EmpGUID": 9, "surname": "Петров", "Lastname": "ignored", "_id": 4,
                             "MiddleName": null, "Person_Id": 8, "BirthDay": "1990-01-02"})",
                          p));
  EXPECT_EQ(p.EmpGUID, 9);
  EXPECT_EQ(p.Lastname, "Петров");
  EXPECT_EQ(p.Id, 4);
  EXPECT_EQ(p.PersonId, 8);
  EXPECT_EQ(p.BirthDay, "1990-01-02");
  EXPECT_EQ(EncodeJson(p),
            R"({"EmpGUID":9,"person_id":8,"SurName":"Петров","FirstName":"","MiddleName":null,"Sex":null,)"
            R"("_Id":4,"BirthDay":"1990-01-02","Citizenship":null,"CitizenType":null,"Phone":null,)"
            R"("Phone2":null,"Phone3":null})");
  records::People people;
  ASSERT_FALSE(DecodeJson(R"([{"EmpGUID": 1}, {"EmpGUID": 2}])", people));
  // The numbers come back in list order.
  EXPECT_EQ(people.GetEmpGUIDs(), (std::vector<std::int64_t>{1, 2}));
}

TEST(FormularJson, RealsTruthsAndDates) {
  records::Formular f;
  // Rate is given as the integer 1 to show that a real field takes whole numbers, while an integer
  // field refuses 1.0. OrgDiv follows UnitId, so reading it as the same field would turn 12 into
  // 99.
  ASSERT_FALSE(DecodeJson(R"({"StfCardId": 3, "Rate": 1, "IsHead": true, "StartDate": "2020-09-01 08:00:00",
                             "UnitId": 12, "OrgDiv": 99})",
                          f));
  EXPECT_EQ(f.Rate, 1.0);
  EXPECT_EQ(f.IsHead, true);
  EXPECT_EQ(f.StartDate->String(), "2020-09-01");
  // The remainder of the Unix time by 86400 is the number of seconds since midnight UTC: 08:00:00
  // gives 28800. String shows the date alone, so the hour has to be checked this way.
  EXPECT_EQ(f.StartDate->Unix() % 86400, 8 * 3600) << "a Date keeps its time of day";
  EXPECT_EQ(f.UnitId, 12) << "JSON keys are the field names, not the columns";
  // Decodes into the same form without clearing it. The encoded text checked below relies on this:
  // StartDate, IsHead and UnitId still come from the first decode, and the failed decode of IsHead
  // must leave it true.
  ASSERT_FALSE(DecodeJson(R"({"Rate": 0.25})", f));
  EXPECT_EQ(f.Rate, 0.25);
  EXPECT_EQ(DecodeJson(R"({"IsHead": 1})", f).Message(), "cannot decode number into Formular.IsHead of type *bool");
  EXPECT_THAT(EncodeJson(f), HasSubstr(R"("StartDate":"2020-09-01","EndDate":null,)"));
  EXPECT_THAT(EncodeJson(f), HasSubstr(R"("Rate":0.25,"IsHead":true,"UnitId":12,)"));
  records::Formulars forms;
  EXPECT_EQ(DecodeJson(R"([{"Rate": "1"}])", forms).Message(),
            "cannot decode string into Formular.Rate of type *float64");
}

TEST(TimesheetRowJson, PlainDatesAndShortReals) {
  records::TimesheetRow row;
  // 7.1 has no exact float, so Hours must hold the float nearest to it, which is what 7.1f is.
  ASSERT_FALSE(DecodeJson(R"({"ADate": "2024-01-15", "Days": 1, "Hours": 7.1, "StaffCardId": 5})", row));
  EXPECT_EQ(row.ADate.String(), "2024-01-15");
  EXPECT_EQ(row.Days, 1.0f);
  EXPECT_EQ(row.Hours, 7.1f);
  EXPECT_EQ(row.StfCardId, 0) << "the column name is not the JSON key";
  std::string encoded = EncodeJson(row);
  // ODate was not in the text and is not nullable, so it is written as the zero date, 0001-01-01,
  // and not as null.
  EXPECT_THAT(encoded, HasSubstr(R"("ADate":"2024-01-15","ODate":"0001-01-01",)"));
  // Written as a double, the float 7.1 would come out as about 7.0999999046, so the encoder has to
  // choose the digits for a float.
  EXPECT_THAT(encoded, HasSubstr(R"("Days":1.0,"Hours":7.1,)")) << "shortest form of the float";

  // A date that is not nullable does not ignore null as a plain integer does: the word itself is
  // parsed as a date and fails at the year.
  EXPECT_EQ(DecodeJson(R"({"ODate": null})", row).Message(),
            R"(parsing time "null" as "%Y-%m-%d": cannot parse "null" as "%Y")");
  // The largest float is about 3.4028235e38, so 1e39 is out of range although a double holds it
  // easily.
  EXPECT_EQ(DecodeJson(R"({"Days": 1e39})", row).Message(),
            "cannot decode number 1e39 into TimesheetRow.Days of type float32");
  EXPECT_EQ(DecodeJson(R"({"Hours": -3.5e38})", row).Message(),
            "cannot decode number -3.5e38 into TimesheetRow.Hours of type *float32");
  // Numbers a little above the largest float still round down to it. The limit is halfway to the
  // next step, about 3.40282357e38, and 3.4028236e38 lies just beyond it.
  EXPECT_EQ(DecodeJson(R"({"Days": 3.4028236e38})", row).Message(),
            "cannot decode number 3.4028236e38 into TimesheetRow.Days of type float32")
      << "rounds past the largest float";
}

TEST(TimesheetRowJson, LargestFloatRoundTrips) {
  // The shortest text of the largest float lies above it as a double, but
  // rounds to it as a float.
  records::TimesheetRow row;
  // The exact value is about 3.40282347e38 and its shortest text is 3.4028235e38. A range check
  // made on the double would refuse that text, so the check has to come after rounding to float.
  // Hours repeats the case with a minus sign.
  row.Days = std::numeric_limits<float>::max();
  row.Hours = -std::numeric_limits<float>::max();
  records::TimesheetRow back;
  ASSERT_FALSE(DecodeJson(EncodeJson(row), back)) << EncodeJson(row);
  EXPECT_EQ(back.Days, row.Days);
  EXPECT_EQ(back.Hours, row.Hours);
}

}  // namespace
}  // namespace json_test
