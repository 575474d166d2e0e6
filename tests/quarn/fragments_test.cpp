// Names, value expansion, operators, condition splitting, filter tails and
// table creation.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "support/sql/fatal_message.h"

namespace fragments_test {
namespace {

using core::Value;
using quarn::Arg;
using quarn_test::Item;
using quarn_test::Note;
using quarn_test::Recorded;
using test_support::FatalMessage;

// A view with a schema gets the schema as a quoted part of its own, and its columns repeat the
// full view name. A backquote inside a name is doubled.
TEST(QuarnFragmentTest, QualifiedNamesQuoteEveryPart) {
  Recorded r;
  EXPECT_EQ(r.db->QualifiedView(Item::TheTable()), "`item`");
  EXPECT_EQ(r.db->QualifiedView(Note::TheView()), "`app`.`note`");
  EXPECT_EQ(r.db->QualifiedColumns(Note::TheView()), (std::vector<std::string>{"`app`.`note`.`text`", "`app`.`note`.`at`"}));
  EXPECT_EQ(r.db->EscapeTableName("we`ird"), "`we``ird`");
}

// Each backquote in the name is doubled before the outer pair is added, so the name cannot close
// its own quotes. The name of two backquotes therefore becomes six: four inside and two around.
TEST(QuarnFragmentTest, QuotingCannotBeEndedByTheName) {
  quarn::MySQLDialect mysql;
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "`plain`"},
      {"a`b", "`a``b`"},
      {"x` ; DROP TABLE t; --", "`x`` ; DROP TABLE t; --`"},
      {"``", "``````"},
      {"", "``"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(mysql.QuoteIdentifier(name), want) << name;
}

// Offers String() and no database value of its own, so conversion has to fall back on its text.
struct Shown {
  std::string text;
  explicit Shown(std::string t) : text(std::move(t)) {}
  std::string String() const { return "<" + text + ">"; }
};

// The two functions must agree on the kind of argument. An absent value binds nothing and is
// compared with IS NULL, a list is expanded into one value per element under IN, and anything else
// binds one value under an equals sign.
TEST(QuarnFragmentTest, ValueForSqlExpandsListsAndConvertsTheRest) {
  Recorded r;
  struct Case {
    std::string name;
    Arg arg;
    std::vector<Value> want;
    std::string wantOperator;
  };
  // An empty list still yields IN with a placeholder although it has no values to bind. A lone
  // uint16 is bound as the text "9", while in a list it becomes an integer. The largest unsigned
  // 64-bit number does not fit a signed one and so keeps its unsigned type. A list of stringers is
  // not expanded but rendered as one text.
  const Case cases[] = {
      {"absent", Arg(), {}, " IS NULL"},
      {"absent optional", std::optional<int>(), {}, " IS NULL"},
      {"present optional", std::optional<int>(4), {std::int64_t{4}}, " = ?"},
      {"NULL value", Value(core::Null{}), {}, " IS NULL"},
      {"integer", 7, {std::int64_t{7}}, " = ?"},
      {"64-bit integer", std::int64_t{-7}, {std::int64_t{-7}}, " = ?"},
      {"float", 1.5f, {1.5}, " = ?"},
      {"text", std::string("x"), {std::string("x")}, " = ?"},
      {"literal", "lit", {std::string("lit")}, " = ?"},
      {"list of texts", std::vector<std::string>{"a", "b", "c"},
       {std::string("a"), std::string("b"), std::string("c")}, " IN (?)"},
      {"list of integers", std::vector<int>{1, 2}, {std::int64_t{1}, std::int64_t{2}}, " IN (?)"},
      {"empty list of integers", std::vector<std::int64_t>{}, {}, " IN (?)"},
      {"list of doubles", std::vector<double>{0.5}, {0.5}, " IN (?)"},
      // Truth values stay truth values, which the driver binds as 1 and 0.
      {"truth value", true, {true}, " = ?"},
      {"false", false, {false}, " = ?"},
      {"other integer width", std::uint16_t{9}, {std::string("9")}, " = ?"},
      {"list of truth values", std::vector<bool>{true, false}, {true, false}, " IN (?)"},
      {"list of C strings", std::vector<const char*>{"1300", "15000"},
       {std::string("1300"), std::string("15000")}, " IN (?)"},
      {"list of string views", std::vector<std::string_view>{"a", "b"}, {std::string("a"), std::string("b")},
       " IN (?)"},
      {"list of other integer widths", std::vector<std::uint16_t>{9, 10}, {std::int64_t{9}, std::int64_t{10}},
       " IN (?)"},
      {"list of unsigned 64-bit integers", std::vector<std::uint64_t>{18446744073709551615u},
       {std::uint64_t{18446744073709551615u}}, " IN (?)"},
      {"list of timestamps", std::vector<core::Timestamp>{{1}, {2}}, {core::Timestamp{1}, core::Timestamp{2}},
       " IN (?)"},
      {"list of stringers", std::vector<Shown>{Shown("a"), Shown("b")}, {std::string("[<a> <b>]")}, " = ?"},
      {"driver valuer", core::Timestamp{1}, {core::Timestamp{1}}, " = ?"},
      {"stringer", Shown("s"), {std::string("<s>")}, " = ?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(r.db->ValueForSQL(c.arg), c.want) << c.name;
    EXPECT_EQ(r.db->OperatorAndPlaceholderOfValueForSQL(c.arg, 3), c.wantOperator) << c.name;
  }
  // The DB holds the same dialect object, so switching it here changes what the existing DB
  // produces. The argument 3 is the number of the placeholder, hence $3.
  r.dialect->numbered = true;
  EXPECT_EQ(r.db->OperatorAndPlaceholderOfValueForSQL(std::vector<int>{1}, 3), " IN ($3)");
}

// The split takes no notice of SQL quoting: a question mark inside a string literal separates too.
// A condition with n question marks gives n + 1 pieces, empty ones included, so "?" gives two
// empty texts and an empty condition gives one.
TEST(QuarnFragmentTest, SplitConditionAtEveryQuestionMark) {
  Recorded r;
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"a = 1", {"a = 1"}},
      {"a = ? AND b = ?", {"a = ", " AND b = ", ""}},
      {"?", {"", ""}},
      {"name = '?' OR x = ?", {"name = '", "' OR x = ", ""}},
      {"", {""}},
  };
  for (const auto& [condition, want] : cases) EXPECT_EQ(r.db->SplitConditionByPlaceholders(condition), want) << condition;
}

// A filter written by hand, field by field.
class HandFilter : public quarn::Filter {
 public:
  std::vector<quarn::FilterField> fields;
  std::vector<quarn::FilterField> FilterFields() const override { return fields; }
};

// Builds a field with a single value. The type name is fixed, whatever the value holds.
quarn::FilterField Plain(std::string name, quarn::Tags tags, Value value) {
  quarn::FilterField f;
  f.name = std::move(name);
  f.tags = std::move(tags);
  // Decided before the value is moved into the field below. NULL, the integer 0 and the empty text
  // count as zero; other kinds of value do not, whatever they hold.
  f.isZero = std::holds_alternative<core::Null>(value) || value == Value(std::int64_t{0}) ||
             value == Value(std::string());
  f.value = std::move(value);
  f.typeName = "int";
  return f;
}

// Builds a field that holds another filter. The caller states whether it is zero, since that is
// not derived from the nested fields.
quarn::FilterField Nested(std::string name, quarn::Tags tags, const quarn::Filter* nested, bool isZero) {
  quarn::FilterField f;
  f.name = std::move(name);
  f.tags = std::move(tags);
  f.kind = quarn::FilterField::Kind::kNested;
  // Only the pointer is kept, so the nested filter must outlive each use of the field.
  f.nested = nested;
  f.isZero = isZero;
  // A recognisable text for the record as a whole, bound when the tag names no embedding mode.
  f.value = std::string("nested value");
  f.typeName = "Address";
  return f;
}

TEST(QuarnFilterTailTest, NonZeroFieldsBecomeEqualityConditions) {
  Recorded r;
  // A unit-like filter: PersNumber refers to 1234, IsHidden is 1.
  HandFilter unit;
  // Two of the six fields survive. Id is 0 and Name is NULL, so they are not set; Cache and Skip
  // have values but are excluded by "-" in the quarn or the sql tag. The pk option on PersNumber
  // makes no difference to the condition.
  unit.fields = {
      Plain("Id", {.quarn = "id"}, std::int64_t{0}),
      Plain("IsHidden", {.quarn = "IsHidden"}, std::int64_t{1}),
      Plain("Name", {.quarn = "Name"}, core::Null{}),
      Plain("Cache", {.quarn = "-"}, std::int64_t{9}),
      Plain("Skip", {.quarn = "skip", .sql = "-"}, std::int64_t{9}),
      Plain("PersNumber", {.quarn = "PersNumber,pk"}, std::int64_t{1234}),
  };
  quarn::WhereTail tail = r.db->GetWhereTailForFilter(unit, nullptr, "", false);
  EXPECT_FALSE(tail.err);
  EXPECT_EQ(tail.tail, "`IsHidden` = ? AND `PersNumber` = ?");
  EXPECT_EQ(tail.args, (sql::Args{std::int64_t{1}, std::int64_t{1234}}));

  // With nothing set the tail is empty and has no arguments, so a caller has to expect a filter
  // without conditions.
  HandFilter zero;
  zero.fields = {Plain("Id", {.quarn = "id"}, std::int64_t{0}), Plain("Code", {.quarn = "Code"}, std::string())};
  quarn::WhereTail none = r.db->GetWhereTailForFilter(zero, nullptr, "", false);
  EXPECT_EQ(none.tail, "");
  EXPECT_TRUE(none.args.empty());

  r.dialect->numbered = true;
  // Numbers count the conditions written, not the fields: IsHidden and PersNumber are the second
  // and sixth fields but get $1 and $2. The prefix goes inside the quotes, as part of the column
  // name.
  quarn::WhereTail numbered = r.db->GetWhereTailForFilter(unit, nullptr, "t_", false);
  EXPECT_EQ(numbered.tail, "\"t_IsHidden\" = $1 AND \"t_PersNumber\" = $2");
}

// The prefixed mode joins the outer and the nested column with two underscores, the embedded mode
// uses the nested column alone, and without a mode the record is bound as one value, or skipped
// when it is zero.
TEST(QuarnFilterTailTest, NestedRecordsFollowTheirMode) {
  Recorded r;
  HandFilter address;
  // The orm tag names another column than the quarn tag, so a result with town would show that the
  // wrong one was used. Zip is empty and must not appear in any case.
  address.fields = {Plain("City", {.quarn = "city", .orm = "column:town"}, std::string("Omsk")),
                    Plain("Zip", {.quarn = "zip"}, std::string())};
  HandFilter empty;
  empty.fields = {Plain("City", {.quarn = "city"}, std::string())};

  struct Case {
    std::string name;
    quarn::FilterField field;
    bool imitateOrm;
    std::string wantTail;
    sql::Args wantArgs;
  };
  // In the last case no column is given, so home_addr comes from the field name HomeAddr. In the
  // third the record itself is not zero, yet its only field is, so it adds nothing.
  const Case cases[] = {
      {"prefixed", Nested("Addr", {.quarn = "addr,embedded:prefixed"}, &address, false), false, "`addr__city` = ?",
       {std::string("Omsk")}},
      {"embedded", Nested("Addr", {.quarn = "addr,embedded:embedded"}, &address, false), false, "`city` = ?",
       {std::string("Omsk")}},
      {"embedded with nothing set", Nested("Addr", {.quarn = "addr,embedded:embedded"}, &empty, false), false, "", {}},
      {"no mode and zero", Nested("Addr", {.quarn = "addr"}, &address, true), false, "", {}},
      {"no mode binds the whole value", Nested("Addr", {.quarn = "addr"}, &address, false), false, "`addr` = ?",
       {std::string("nested value")}},
      {"orm prefixed", Nested("HomeAddr", {.orm = "embedded:prefixed"}, &address, false), true,
       "`home_addr__city` = ?", {std::string("Omsk")}},
  };
  for (const Case& c : cases) {
    HandFilter outer;
    // The leading Id makes the joining visible: when the nested part yields nothing, no stray AND
    // may follow the first condition.
    outer.fields = {Plain("Id", {.quarn = "id"}, std::int64_t{2}), c.field};
    quarn::WhereTail tail = r.db->GetWhereTailForFilter(outer, nullptr, "", c.imitateOrm);
    std::string idColumn = "`id` = ?";
    EXPECT_EQ(tail.tail, c.wantTail.empty() ? idColumn : idColumn + " AND " + c.wantTail) << c.name;
    sql::Args wantArgs = {std::int64_t{2}};
    wantArgs.insert(wantArgs.end(), c.wantArgs.begin(), c.wantArgs.end());
    EXPECT_EQ(tail.args, wantArgs) << c.name;
  }

  // A column-name function given with the ORM-compatible form names the nested fields too.
  HandFilter outer;
  outer.fields = {Nested("Addr", {.orm = "embedded:prefixed"}, &address, false)};
  // The function receives the field names, Addr and City, and its results are used in place of the
  // derived columns. Each level is named separately before the two are joined.
  auto upper = [](std::string_view name) { return "X" + std::string(name); };
  EXPECT_EQ(r.db->GetWhereTailForFilter(outer, upper, "", true).tail, "`XAddr__XCity` = ?");
}

TEST(QuarnFilterTailTest, NestedLevelsAddTheirPrefixesAndNumberFromOneAgain) {
  Recorded r;
  r.dialect->numbered = true;
  HandFilter geo;
  geo.fields = {Plain("Lat", {.quarn = "lat"}, std::int64_t{55}), Plain("Lon", {.quarn = "lon"}, std::int64_t{73})};
  HandFilter address;
  address.fields = {Plain("City", {.quarn = "city"}, std::string("Omsk")),
                    Nested("Geo", {.quarn = "geo,embedded:prefixed"}, &geo, false)};
  HandFilter outer;
  // Prefixes pile up from the outside in: t_, then addr__, then geo__, then the column, which
  // gives t_addr__geo__lat. A field after the nested record, such as Code, goes back to the outer
  // prefix alone.
  outer.fields = {Plain("Id", {.quarn = "id"}, std::int64_t{2}),
                  Nested("Addr", {.quarn = "addr,embedded:prefixed"}, &address, false),
                  Plain("Code", {.quarn = "code"}, std::string("X"))};
  quarn::WhereTail tail = r.db->GetWhereTailForFilter(outer, nullptr, "t_", false);
  EXPECT_FALSE(tail.err);
  EXPECT_EQ(tail.tail,
            "\"t_id\" = $1 AND \"t_addr__city\" = $1 AND \"t_addr__geo__lat\" = $1 AND \"t_addr__geo__lon\" = $2 "
            "AND \"t_code\" = $2");
  // Arguments follow the order of the conditions, with the nested values placed where their record
  // stands among the outer fields.
  EXPECT_EQ(tail.args, (sql::Args{std::int64_t{2}, std::string("Omsk"), std::int64_t{55}, std::int64_t{73},
                                  std::string("X")}));
}

// An unknown mode ends in a fatal error rather than in the tail's err. It is raised even though
// the nested filter has no fields, and the message gives the mode, the field and its type name.
TEST(QuarnFilterTailTest, UnsupportedNestingModeIsFatal) {
  Recorded r;
  HandFilter address;
  HandFilter outer;
  outer.fields = {Nested("Addr", {.quarn = "addr,embedded:flattened"}, &address, false)};
  EXPECT_EQ(FatalMessage([&] { r.db->GetWhereTailForFilter(outer, nullptr, "", false); }),
            "Not implemented case: embedded == \"flattened\": Addr (Address)");
}

TEST(QuarnFilterTailTest, BoundRecordsAreFiltersOfTheirSetFields) {
  Recorded r;
  Item item;
  item.Name = "box";
  // Id stays at 0 and is left out, but an optional counts as set once it holds a value, even 0.
  // That makes it possible to filter for a size of zero.
  item.Size = 0;  // present: not the zero value of an optional
  HandFilter filter;
  filter.fields = Item::Fields().FilterFields(item);
  quarn::WhereTail tail = r.db->GetWhereTailForFilter(filter, nullptr, "", false);
  EXPECT_EQ(tail.tail, "`name` = ? AND `size` = ?");
  EXPECT_EQ(tail.args, (sql::Args{std::string("box"), std::int64_t{0}}));
}

quarn::FieldInfo Field(std::string name, std::string column, std::string type, bool pk = false) {
  quarn::FieldInfo f;
  f.Name = std::move(name);
  f.Column = std::move(column);
  f.Type = std::move(type);
  f.IsPK = pk;
  return f;
}

// A leading asterisk in the type makes the column NULL, otherwise it is NOT NULL. An integer key
// also gets AUTO_INCREMENT, a text key does not.
TEST(QuarnCreateTableTest, ColumnDefinitionsFollowTheFieldTypes) {
  quarn::MySQLDialect mysql;
  struct Case {
    quarn::FieldInfo field;
    std::string want;
  };
  quarn::FieldInfo sized = Field("Code", "Code", "string");
  // An explicit size replaces the default 255 for text, giving VARCHAR(6).
  sized.SQLSize = 6;
  quarn::FieldInfo bytes = Field("Raw", "raw", "*[]byte");
  const Case cases[] = {
      {Field("Id", "id", "int64", true), "`id` BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY"},
      {Field("Code", "code", "string", true), "`code` VARCHAR(255) NOT NULL PRIMARY KEY"},
      {Field("Name", "Name", "*string"), "`Name` VARCHAR(255) NULL"},
      {sized, "`Code` VARCHAR(6) NOT NULL"},
      {Field("N", "n", "int"), "`n` INT NOT NULL"},
      {Field("U", "u", "*uint64"), "`u` BIGINT UNSIGNED NULL"},
      {Field("F", "f", "float32"), "`f` FLOAT NOT NULL"},
      {Field("B", "b", "bool"), "`b` BOOL NOT NULL"},
      {Field("At", "at", "*horal.Time"), "`at` DATETIME NULL"},
      {Field("On", "on", "horal.Date"), "`on` DATE NOT NULL"},
      {Field("Log", "log_date", "time.Time"), "`log_date` DATETIME NOT NULL"},
      {bytes, "`raw` BLOB NULL"},
  };
  for (const Case& c : cases) EXPECT_EQ(mysql.ColumnDefinitionForField(c.field), c.want) << c.field.Type;
  // A type without a column mapping is fatal and is not replaced by some general column type.
  EXPECT_EQ(FatalMessage([&] { mysql.ColumnDefinitionForField(Field("M", "m", "map[string]int")); }),
            "quarn: no MySQL column type for field M of type map[string]int");
}

// Children has no column name and is left out of the statement, and the schema does not appear in
// the table name.
TEST(QuarnCreateTableTest, StatementCreatesTheTableThenItsIndexes) {
  Recorded r;
  quarn::StructInfo unit{.Type = "Unit", .SQLSchema = "ignored", .SQLName = "unit",
                         .Fields = {Field("Id", "id", "int64", true), Field("Name", "Name", "*string"),
                                    Field("Children", "", "[]Unit")},
                         .PKFieldIndex = 0};
  auto [created, err] = r.db->CreateTableIfNotExists(unit);
  EXPECT_FALSE(created);
  EXPECT_FALSE(err);
  EXPECT_EQ(r.sql->Queries("exec"),
            std::vector<std::string>{
                "CREATE TABLE IF NOT EXISTS `unit` (`id` BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY, `Name` "
                "VARCHAR(255) NULL); "});

  // Each index wish adds a statement after the table's own, in field order and within the same
  // exec call. Index names are built as table, column and idx or uidx, and then quoted as a whole,
  // so the backquote in the table name is doubled there as well.
  unit.Fields[1].HasIndex = true;
  unit.Fields.push_back(Field("Code", "Code", "string"));
  unit.Fields.back().IsUnique = true;
  unit.SQLName = "un`it";
  // Sets a failing answer for the next exec. Its error must come back unchanged in the second
  // result, and the statement is recorded all the same, which the check below relies on.
  r.sql->execAnswers = {{sql::Result(), core::NewError("denied")}};
  EXPECT_EQ(r.db->CreateTableIfNotExists(unit).second.Message(), "denied");
  EXPECT_EQ(r.sql->Queries("exec").back(),
            "CREATE TABLE IF NOT EXISTS `un``it` (`id` BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY, `Name` "
            "VARCHAR(255) NULL, `Code` VARCHAR(255) NOT NULL); "
            "CREATE INDEX IF NOT EXISTS `un``it_Name_idx` ON `un``it` (`Name`); "
            "CREATE UNIQUE INDEX IF NOT EXISTS `un``it_Code_uidx` ON `un``it` (`Code`)");
}

}  // namespace
}  // namespace fragments_test
