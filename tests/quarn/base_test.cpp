// Descriptors, field tags, the column-name conversion and Inspect.
#include "quarn/base.h"

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "quarn/values.h"
#include "support/sql/fatal_message.h"

namespace base_test {
namespace {

using quarn::ParsedTag;
using test_support::FatalMessage;

// Parsing stops at an unknown option and drops what follows: in "a,other,pk" the column is "a",
// but pk is never reached, so isPK stays false. An empty column before the first comma is allowed.
TEST(QuarnTagTest, QuarnTagReadsColumnThenOptionsUpToTheFirstUnknownOne) {
  struct Case {
    std::string tag;
    ParsedTag want;
  };
  const Case cases[] = {
      {"", {}},
      {"id", {.column = "id"}},
      {"id,pk", {.column = "id", .isPK = true}},
      {"addr,embedded:prefixed", {.column = "addr", .embedded = "prefixed"}},
      {"a,other,pk", {.column = "a"}},
      {",pk,file:unit.go", {.isPK = true, .structFile = "unit.go"}},
      {"x,embedded", {.column = "x"}},  // an option without its value reads as empty
  };
  for (const Case& c : cases) EXPECT_EQ(quarn::ParseStructFieldTag(c.tag), c.want) << c.tag;
}

// Without a column element the column comes from the field name, as in ParentId to parent_id. A
// field named Id is the key by default only while the tag has at most one element: "column:key"
// keeps the default, "column:key;size:10" loses it. An explicit primary_key works for other names
// too, and an unknown element such as junk is ignored.
TEST(QuarnTagTest, OrmTagDefaultsTheKeyByFieldNameOnlyForSingleElementTags) {
  struct Case {
    std::string tag;
    std::string field;
    ParsedTag want;
  };
  const Case cases[] = {
      {"", "Id", {.column = "id", .isPK = true}},
      {"", "Ident", {.column = "ident"}},
      {"column:key", "Id", {.column = "key", .isPK = true}},
      {"column:key;size:10", "Id", {.column = "key"}},
      {"primary_key", "ParentId", {.column = "parent_id", .isPK = true}},
      {"column:c;embedded:embedded;file:f.go;junk", "X", {.column = "c", .embedded = "embedded", .structFile = "f.go"}},
  };
  for (const Case& c : cases) EXPECT_EQ(quarn::ParseStructFieldOrmTag(c.tag, c.field), c.want) << c.tag;
}

// The pair is (unique index, plain index). Only the exact words count, so "unique" alone sets
// neither.
TEST(QuarnTagTest, SqlTagSetsIndexWishes) {
  EXPECT_EQ(quarn::parseStructFieldSQLTag("unique_index,index"), std::make_pair(true, true));
  EXPECT_EQ(quarn::parseStructFieldSQLTag("index"), std::make_pair(false, true));
  EXPECT_EQ(quarn::parseStructFieldSQLTag("unique"), std::make_pair(false, false));
  EXPECT_EQ(quarn::parseStructFieldSQLTag(""), std::make_pair(false, false));
}

// The first argument chooses the tag that names the column: false reads the quarn tag, true the
// orm tag. The sql tag is read in both modes.
TEST(QuarnTagTest, ConsiderTagFillsTheFieldFromItsTags) {
  quarn::FieldInfo field;
  field.ConsiderTag(false, "Code", {.quarn = "code,pk", .orm = "column:ignored", .sql = "unique_index", .sql_size = "6"});
  EXPECT_EQ(field.Column, "code");
  EXPECT_TRUE(field.IsPK);
  EXPECT_TRUE(field.IsUnique);
  EXPECT_FALSE(field.HasIndex);
  EXPECT_EQ(field.SQLSize, 6);

  // The orm tag is empty here, so the column is derived from ParentId; that name is not Id, so the
  // field does not become the key.
  quarn::FieldInfo orm;
  orm.ConsiderTag(true, "ParentId", {.quarn = "ignored", .sql = "index"});
  EXPECT_EQ(orm.Column, "parent_id");
  EXPECT_FALSE(orm.IsPK);
  EXPECT_TRUE(orm.HasIndex);

  // The whole tag must be a number. Trailing text and a value too large for the size are fatal
  // with different messages, and both name the field.
  EXPECT_EQ(FatalMessage([] { quarn::FieldInfo().ConsiderTag(false, "Code", {.sql_size = "6x"}); }),
            "quarn: sql_size tag of Code: parsing \"6x\": invalid syntax");
  EXPECT_EQ(FatalMessage([] { quarn::FieldInfo().ConsiderTag(false, "Code", {.sql_size = "99999999999"}); }),
            "quarn: sql_size tag of Code: parsing \"99999999999\": value out of range");
}

// In a run of capitals the last one starts the next word when a lowercase letter follows:
// PKFieldIndex splits before the F of Field, and ABc gives a_bc. An underscore already in the name
// is not doubled. HTTPS and OKVED show that a name made only of capitals may or may not be split.
TEST(QuarnOrmFieldNameTest, ConvertsFieldNamesToColumnNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"ParentId", "parent_id"},     {"PersNumber", "pers_number"}, {"CreateOrderDate", "create_order_date"},
      {"OKVED", "okved"},            {"PKFieldIndex", "pk_field_index"}, {"UserID", "user_id"},
      {"EmpGUID", "emp_guid"},       {"HTTPServer", "http_server"}, {"HTTPS", "http_s"},
      {"TabN", "tab_n"},             {"ABc", "a_bc"},               {"aBC", "abc"},
      {"Field_Name", "field_name"},  {"A", "a"},                    {"", ""},
      {"UIDValue", "uid_value"},     {"UTF8Text", "utf8_text"},
      // Letters outside ASCII start no word but are lowered all the same.
      {"Имя", "имя"},                {"ÄrgerID", "ärger_id"},       {"CafÉ", "café"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(quarn::toOrmFieldName(name), want) << name;
}

TEST(QuarnOrmFieldNameThreadedTest, ConvertsEachNameOnceAcrossThreads) {
  // The counter covers the whole process, so only its growth is compared. The probe name must not
  // be converted anywhere else before this test, or the growth would be 0 instead of 1.
  const std::size_t before = quarn::toOrmFieldNameConversions();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 100; ++i) EXPECT_EQ(quarn::toOrmFieldName("MemoProbeID"), "memo_probe_id");
    });
  }
  // The counter is read after the joins, when all 400 calls are done.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(quarn::toOrmFieldNameConversions(), before + 1);
}

quarn::FieldInfo Field(std::string name, std::string column, std::string type) {
  quarn::FieldInfo field;
  field.Name = std::move(name);
  field.Column = std::move(column);
  field.Type = std::move(type);
  return field;
}

TEST(QuarnStructInfoTest, FullNameJoinsTheEnclosingFields) {
  quarn::FieldInfo c = Field("C", "c", "int");
  EXPECT_EQ(c.FullName(), "C");
  // The path runs from the outermost enclosing field inwards; the field's own name comes last.
  c.FieldsPath = {Field("A", "", "A"), Field("B", "", "B")};
  EXPECT_EQ(c.FullName(), "A.B.C");
}

TEST(QuarnStructInfoTest, ToLogAppendsTheFourLogFieldsAndLeavesTheSourceAlone) {
  // Runs once with a key at index 0 and once with -1, which marks a view. Appending the log fields
  // at the end keeps either index valid.
  for (int pk : {0, -1}) {
    quarn::StructInfo unit{.Type = "Unit", .SQLName = "unit", .PKFieldIndex = pk, .SkipMethodOrder = true};
    for (int i = 0; i < 17; ++i) unit.Fields.push_back(Field("F" + std::to_string(i), "c" + std::to_string(i), "int"));
    const quarn::StructInfo original = unit;

    quarn::StructInfo log = unit.ToLog();
    EXPECT_EQ(unit, original);
    EXPECT_EQ(log.SQLName, "unit_log");
    EXPECT_EQ(log.Type, "Unit");
    EXPECT_EQ(log.PKFieldIndex, pk);
    EXPECT_TRUE(log.SkipMethodOrder);
    // 17 fields and the 4 added ones make 21. This has to be an ASSERT, because the lines below
    // index up to 20.
    ASSERT_EQ(log.Fields.size(), 21u);
    EXPECT_EQ(log.Fields[16], unit.Fields[16]);
    EXPECT_EQ(log.Fields[17], Field("LogAuthor", "log_author", "*string"));
    EXPECT_EQ(log.Fields[18], Field("LogAction", "log_action", "string"));
    EXPECT_EQ(log.Fields[19], Field("LogDate", "log_date", "time.Time"));
    EXPECT_EQ(log.Fields[20], Field("LogComment", "log_comment", "string"));
  }
}

TEST(QuarnStructInfoTest, KeyFieldOfAViewIsFatal) {
  quarn::StructInfo table{.SQLName = "t", .Fields = {Field("A", "a", "int"), Field("B", "b", "int")}, .PKFieldIndex = 1};
  EXPECT_TRUE(table.IsTable());
  EXPECT_EQ(table.PKField().Name, "B");
  EXPECT_EQ(table.Columns(), (std::vector<std::string>{"a", "b"}));
  quarn::StructInfo view = table;
  // A negative key index is what makes the copy a view; the fields themselves are unchanged.
  view.PKFieldIndex = -1;
  EXPECT_FALSE(view.IsTable());
  EXPECT_EQ(FatalMessage([&] { view.PKField(); }), "quarn: not a table");
}

// A value that converts itself to a database value.
struct Money {
  std::int64_t cents = 0;
  core::Value Value() const { return std::to_string(cents / 100) + "." + std::to_string(cents % 100); }
};

// Text is shown between backquotes while it can stand there unescaped, tabs included. A backquote,
// a newline or a control character switches to double quotes with escapes. An optional shows its
// type with a leading asterisk, and <nil> when it is empty.
TEST(QuarnInspectTest, RendersValuesWithAndWithoutTheirType) {
  EXPECT_EQ(quarn::Inspect(std::string("plain text"), true), "`plain text` (string)");
  EXPECT_EQ(quarn::Inspect(std::string("tab\there"), false), "`tab\there`");
  EXPECT_EQ(quarn::Inspect(std::string("a`b"), false), "\"a`b\"");
  EXPECT_EQ(quarn::Inspect(std::string("say \"hi\"\n\\"), false), "\"say \\\"hi\\\"\\n\\\\\"");
  EXPECT_EQ(quarn::Inspect(std::string("\x01"), false), "\"\\x01\"");
  EXPECT_EQ(quarn::Inspect(std::optional<std::int64_t>(), true), "<nil> (*int64)");
  EXPECT_EQ(quarn::Inspect(std::optional<int>(5), false), "5");
  EXPECT_EQ(quarn::Inspect(std::optional<std::string>(), true), "<nil> (*string)");
  EXPECT_EQ(quarn::Inspect(std::optional<std::string>("x"), true), "`x` (*string)");
  EXPECT_EQ(quarn::Inspect(5, true), "5 (int)");
  EXPECT_EQ(quarn::Inspect(true, true), "true (bool)");
  EXPECT_EQ(quarn::Inspect(1.5, true), "1.5 (float64)");
  // A float is printed with the shortest digits that suit its own width; widened to double first,
  // 0.1f would show extra digits.
  EXPECT_EQ(quarn::Inspect(0.1f, true), "0.1 (float32)");
  EXPECT_EQ(quarn::Inspect(std::optional<float>(7.25f), false), "7.25");
  EXPECT_EQ(quarn::Inspect(0.1, false), "0.1");
  // The timestamp counts nanoseconds since the Unix epoch: 1,500,000,000 seconds is 02:40 UTC on
  // 14 July 2017.
  EXPECT_EQ(quarn::Inspect(core::Timestamp{1'500'000'000'000'000'000}, true),
            "2017-07-14 02:40:00 UTC (time.Time)");
  // Money is rendered through its Value(): 1234 / 100 is 12 and 1234 % 100 is 34.
  EXPECT_EQ(quarn::InspectBare(Money{1234}), "12.34");
}

TEST(QuarnInspectTest, RecordStringShowsEveryFieldWithItsType) {
  quarn_test::Item item;
  item.Id = 5;
  item.Name = "box";
  EXPECT_EQ(item.String(), "Id: 5 (int64), Name: `box` (string), Size: <nil> (*int64)");
}

}  // namespace
}  // namespace base_test
