// The table bindings: views, descriptors and the records' Struct operations.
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

namespace bindings_test {
namespace {

using records::Formular;
using records::Person;
using records::TimesheetRow;
using records::Unit;
using records::UnitLogRow;
using test_support::FatalMessage;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::StartsWith;

using Columns = std::vector<std::string>;

// Order matters in these lists as much as content: Values follows the same positions, so index 0
// is the id and index 13 the PersNumber. They are written out by hand so that a moved or renamed
// column makes a test fail.
const Columns kUnitColumns = {"id",          "OrgInn",        "Name",           "ParentId",     "LevelIdx",
                              "IsHidden",    "OKVED",         "BriefName",      "CreateOrderNo", "CreateOrderDate",
                              "CloseOrderNo", "CloseOrderDate", "ChiefName",     "PersNumber",   "Code",
                              "SortNumber",  "ChiefTabN"};
const Columns kPersonColumns = {"EmpGUID",     "person_id",   "SurName", "FirstName", "MiddleName",
                                "Sex",         "_Id",         "BirthDay", "Citizenship", "CitizenType",
                                "Phone",       "Phone2",      "Phone3"};
const Columns kFormularColumns = {"EmpGUID",  "person_id",   "StfCardId",      "TabN",           "Tip_formular",
                                  "StartDate", "EndDate",    "Name",           "Prof_BriefName", "Start_work",
                                  "Category", "Cod_Catgory", "Name_podr",      "Podr_BriefName", "Code",
                                  "ChiefName", "RateAmount", "IsHead",         "OrgDiv",         "PersNumber"};
const Columns kTimesheetRowColumns = {
    "Id",          "ADate",       "ODate",       "MonthYear", "EmpGuid", "person_id", "StaffCardId",
    "TimeUseCode", "Days",        "Hours",       "Author",    "ParentId", "TableId",  "TableState",
    "State",       "AstDate",     "SID",         "Nullified", "ParentState", "BlockerId", "OrgInn",
    "DivInn",      "TabN",        "scGUID",      "Description", "TimeUseClass", "RequiredHours"};
const Columns kLogColumns = {"log_author", "log_action", "log_date", "log_comment"};

// The list is taken by value, so the shared constants stay as they are. The log columns go at the
// end: 17 unit columns become 21, and the main columns keep their positions.
Columns WithLog(Columns columns) {
  columns.insert(columns.end(), kLogColumns.begin(), kLogColumns.end());
  return columns;
}

// The view is held by address and not owned. That works because the accessors return references to
// lasting objects, and it allows checks for the very same view instead of a similar one.
struct ViewCase {
  const quarn::View* view;
  std::string name;
  Columns columns;
};

// Every record kind appears twice, as its main view and as its log view. The log table is the main
// name plus "_log", with the log columns appended.
std::vector<ViewCase> AllViews() {
  return {
      {&records::UnitView(), "unit", kUnitColumns},
      {&records::UnitViewLogRow(), "unit_log", WithLog(kUnitColumns)},
      {&records::PersonView(), "face_view", kPersonColumns},
      {&records::PersonViewLogRow(), "face_view_log", WithLog(kPersonColumns)},
      {&records::FormularView(), "formular_view", kFormularColumns},
      {&records::FormularViewLogRow(), "formular_view_log", WithLog(kFormularColumns)},
      {&records::TimesheetRowView(), "table_view", kTimesheetRowColumns},
      {&records::TimesheetRowViewLogRow(), "table_view_log", WithLog(kTimesheetRowColumns)},
  };
}

TEST(RecordViews, NamesColumnsAndRecords) {
  for (const ViewCase& c : AllViews()) {
    EXPECT_EQ(c.view->Name(), c.name);
    EXPECT_EQ(c.view->Schema(), "");
    EXPECT_EQ(c.view->Columns(), c.columns) << c.name;
    // The view's records are bound to it and read a row of every column.
    std::unique_ptr<quarn::Struct> record = c.view->NewStruct();
    // Compares addresses: the new record must refer to this same view object. A log view that
    // created plain records would fail here.
    EXPECT_EQ(&record->View(), c.view) << c.name;
    // Reading a row needs one destination per column, so a field missing from Pointers would break
    // each read of that view.
    EXPECT_EQ(record->Pointers().size(), c.columns.size()) << c.name;
    EXPECT_EQ(record->Values().size(), c.columns.size()) << c.name;
  }
}

TEST(RecordViews, ColumnsIsANewListEveryCall) {
  std::vector<std::string> columns = records::UnitView().Columns();
  // Changes both an element and the length of the returned list. If Columns handed out shared
  // storage, the second call would show the damage, and so would the statements built from it.
  columns[0] = "changed";
  columns.pop_back();
  EXPECT_EQ(records::UnitView().Columns(), kUnitColumns);
}

// The lookup goes from field name to column name and is case-sensitive: on the unit view "Id"
// gives "id", while "id" gives an empty string, the answer for an unmapped name. Log fields are
// known only to the log views, which also know the main fields.
TEST(RecordViews, ColumnNameByFieldName) {
  struct Case {
    const quarn::View* view;
    std::string field;
    std::string want;
  };
  const std::vector<Case> cases = {
      {&records::UnitView(), "Id", "id"},
      {&records::UnitView(), "PersNumber", "PersNumber"},
      {&records::UnitView(), "id", ""},        // column names are not field names
      {&records::UnitView(), "children", ""},  // cached, not mapped
      {&records::PersonView(), "Id", "_Id"},
      {&records::PersonView(), "Lastname", "SurName"},
      {&records::FormularView(), "UnitId", "OrgDiv"},
      {&records::FormularView(), "CategoryCode", "Cod_Catgory"},
      {&records::TimesheetRowView(), "Id", "Id"},
      {&records::TimesheetRowView(), "ScGUID", "scGUID"},
      {&records::UnitView(), "LogDate", ""},
      {&records::UnitViewLogRow(), "LogDate", "log_date"},
      {&records::UnitViewLogRow(), "Id", "id"},
      {&records::PersonViewLogRow(), "LogAuthor", "log_author"},
      {&records::FormularViewLogRow(), "LogDate", "log_date"},
      {&records::TimesheetRowViewLogRow(), "LogComment", "log_comment"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.view->ColumnNameByFieldName(c.field), c.want) << c.view->Name() << "." << c.field;
}

TEST(RecordDescriptors, FixedViewDataAndTypeNames) {
  quarn::StructInfo unit = records::UnitView().StructInfo();
  EXPECT_EQ(unit.Type, "Unit");
  EXPECT_EQ(unit.SQLSchema, "");
  EXPECT_EQ(unit.SQLName, "unit");
  // The value -1 says that no field is the primary key, which agrees with IsPK being false for
  // each field in the loop below.
  EXPECT_EQ(unit.PKFieldIndex, -1);
  EXPECT_FALSE(unit.ImitateOrm);
  EXPECT_FALSE(unit.SkipMethodOrder);
  for (const quarn::StructInfo& info :
       {unit, records::PersonView().StructInfo(), records::FormularView().StructInfo(),
        records::TimesheetRowView().StructInfo()}) {
    for (const quarn::FieldInfo& field : info.Fields) {
      EXPECT_FALSE(field.IsPK || field.IsUnique || field.HasIndex) << field.Name;
      EXPECT_EQ(field.SQLSize, 0) << field.Name;
      EXPECT_TRUE(field.FieldsPath.empty() && field.Embedded.empty() && field.StructFile.empty()) << field.Name;
    }
  }

  // The index is the zero-based position in the descriptor and matches the column lists above:
  // formular field 16 is Rate, stored in column RateAmount. A leading "*" in the type marks a
  // field that may be absent.
  struct Case {
    quarn::StructInfo info;
    std::size_t index;
    std::string name;
    std::string type;
  };
  const std::vector<Case> cases = {
      {unit, 0, "Id", "int64"},
      {unit, 2, "Name", "*string"},
      {unit, 3, "ParentId", "*int64"},
      {unit, 9, "CreateOrderDate", "*horal.Time"},
      {records::FormularView().StructInfo(), 5, "StartDate", "*horal.Date"},
      {records::FormularView().StructInfo(), 16, "Rate", "*float64"},
      {records::FormularView().StructInfo(), 17, "IsHead", "*bool"},
      {records::TimesheetRowView().StructInfo(), 1, "ADate", "horal.Date"},
      {records::TimesheetRowView().StructInfo(), 8, "Days", "float32"},
      {records::TimesheetRowView().StructInfo(), 9, "Hours", "*float32"},
  };
  for (const Case& c : cases) {
    // at() throws on an index past the end, so a descriptor that lost fields fails the test
    // instead of reading foreign memory.
    EXPECT_EQ(c.info.Fields.at(c.index).Name, c.name);
    EXPECT_EQ(c.info.Fields.at(c.index).Type, c.type) << c.name;
  }
}

TEST(RecordDescriptors, LogViewsAreTheMainDescriptorWithTheLogFields) {
  Unit unit;
  UnitLogRow row;
  // The log row's fields are the log descriptor's, in order; their display
  // type names agree with it.
  std::string text = row.String();
  EXPECT_THAT(text, EndsWith("LogAuthor: <nil> (*string), LogAction: `` (string), LogDate: 1970-01-01 00:00:00 UTC "
                             "(time.Time), LogComment: `` (string)"));
  // The log row's text must begin with the complete text of an equal plain unit, followed by the
  // log fields. This ties the order of the main fields in both kinds together.
  EXPECT_THAT(text, StartsWith(unit.String() + ", "));
  EXPECT_TRUE(row.FieldPointerByName("LogDate").has_value());
  EXPECT_TRUE(row.FieldPointerByName("Id").has_value());
  EXPECT_FALSE(unit.FieldPointerByName("LogDate").has_value());
  EXPECT_EQ(&row.View(), &records::UnitViewLogRow());
  EXPECT_EQ(&unit.View(), &records::UnitView());
}

TEST(RecordStruct, FieldReferences) {
  Unit unit;
  // References come back in the order asked for, not in column order, so the first one belongs to
  // PersNumber. They write straight into the record, which must therefore outlive them.
  std::vector<sql::Dest> refs = unit.FieldPointersByNames({"PersNumber", "Id"});
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_FALSE(refs[0].Assign(std::int64_t{1234}));
  EXPECT_FALSE(refs[1].Assign(std::int64_t{5}));
  EXPECT_EQ(unit.PersNumber, 1234);
  EXPECT_EQ(unit.Id, 5);

  // An optional field's reference makes it absent on NULL, present on a value.
  std::optional<sql::Dest> name = unit.FieldPointerByName("Name");
  ASSERT_TRUE(name.has_value());
  EXPECT_FALSE(name->Assign(std::string("Кафедра")));
  EXPECT_EQ(unit.Name, "Кафедра");
  EXPECT_FALSE(name->Assign(core::Null{}));
  EXPECT_FALSE(unit.Name.has_value());

  EXPECT_FALSE(unit.FieldPointerByName("id").has_value());
  EXPECT_FALSE(unit.FieldPointerByName("children").has_value());
  // An empty list of names means all fields, not none: 17 for a unit and, with the four log
  // fields, 21 for its log row.
  EXPECT_EQ(unit.FieldPointersByNames({}).size(), 17u);
  // An unknown name is treated differently by the two lookups: the single one returns no value,
  // which callers can test, while the list form is fatal.
  EXPECT_EQ(FatalMessage([&] { unit.FieldPointersByNames({"Id", "children"}); }), "Invalid field name:children");

  UnitLogRow row;
  EXPECT_EQ(row.FieldPointersByNames({}).size(), 21u);
  std::vector<sql::Dest> logRefs = row.FieldPointersByNames({"LogAction", "Code"});
  EXPECT_FALSE(logRefs[0].Assign(std::string("update")));
  EXPECT_FALSE(logRefs[1].Assign(std::string("1234567")));
  EXPECT_EQ(row.LogAction, "update");
  EXPECT_EQ(row.Code, "1234567");
  // Only the field name LogAction is accepted here; the column name log_action is refused even
  // though the view has such a column.
  EXPECT_EQ(FatalMessage([&] { row.FieldPointersByNames({"log_action"}); }), "Invalid field name:log_action");
}

TEST(RecordStruct, ValuesInColumnOrder) {
  const core::Value null = core::Null{};
  // A fresh record shows which fields are optional: those give NULL, while the others give zero or
  // an empty string. Position 1, OrgInn, is an empty string, and position 2, Name, is NULL.
  EXPECT_THAT(Unit().Values(),
              ElementsAreArray(sql::Args{std::int64_t{0}, std::string(), null, null, std::int64_t{0}, std::int64_t{0},
                                         null, null, null, null, null, null, null, null, std::string(), null, null}));

  Formular f;
  f.StfCardId = 7;
  // The moment is 12:26:40 UTC on that day. Converting to a date drops the time, and the value is
  // passed on as the bytes "2020-09-13".
  f.StartDate = horal::Date(horal::Time::FromUnix(1'600'000'000, 0));  // 2020-09-13 UTC
  f.Rate = 0.5;
  f.IsHead = false;
  sql::Args values = f.Values();
  ASSERT_EQ(values.size(), 20u);
  EXPECT_EQ(values[2], core::Value(std::int64_t{7}));
  EXPECT_EQ(values[5], core::Value(core::Bytes{"2020-09-13"}));
  EXPECT_EQ(values[6], null);
  EXPECT_EQ(values[16], core::Value(0.5));
  EXPECT_EQ(values[17], core::Value(false));

  TimesheetRow row;
  // Days is a 32-bit float but is passed on as a double. The number 1.5 is exact in both, so the
  // comparison needs no tolerance.
  row.Days = 1.5f;
  EXPECT_EQ(row.Values().at(8), core::Value(1.5));
}

TEST(RecordStruct, DisplayText) {
  Unit unit;
  unit.Id = 5;
  unit.OrgInn = "77";
  unit.PersNumber = 1234;
  // Each field is shown as name, value and type. An empty string appears as two backticks and an
  // absent one as <nil>, so the two stay distinguishable.
  EXPECT_THAT(unit.String(), StartsWith("Id: 5 (int64), OrgInn: `77` (string), Name: <nil> (*string), "));
  EXPECT_THAT(unit.String(), EndsWith("PersNumber: 1234 (*int64), Code: `` (string), SortNumber: <nil> (*int64), "
                                      "ChiefTabN: <nil> (*string)"));

  Person person;
  // The value contains backticks itself, so the display switches to double quotes to keep its end
  // recognisable.
  person.Lastname = "Ivanov `the first`";
  EXPECT_THAT(person.String(), testing::HasSubstr("Lastname: \"Ivanov `the first`\" (string)"));

  records::FormularLogRow row;
  row.LogComment = "moved";
  EXPECT_THAT(row.String(), EndsWith("LogComment: `moved` (string)"));
}

// The log row carries the unit's own behaviour: AfterFind strips the outer spaces from Name, and
// the code is grouped 2-3-2, so "1234567" becomes "12 345 67". Its scope reads the main unit view,
// although View() on the same row gives the log view.
TEST(RecordStruct, LogRowActsOnItsRecord) {
  records::UnitLogRow row;
  row.Name = "  Кафедра  ";
  row.Code = "1234567";
  EXPECT_FALSE(row.AfterFind());
  EXPECT_EQ(row.Name, "Кафедра");
  EXPECT_EQ(row.GetVoipCodeString(), "12 345 67");
  // Its scopes are those of the unit kind and read the unit view.
  EXPECT_EQ(&row.Scope().View(), &records::UnitView());
}

}  // namespace
}  // namespace bindings_test
