// TimesheetRow: one row of a working-time sheet (database view "table_view").
// Its EmpGUID and StfCardId name its person and its form. Plain values; a
// record belongs to one thread at a time.
//
// The table binding and scopes are in timesheet_row_quarn.h; the loaders
// query the database through the kinds' default handles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "horal/horal.h"
#include "records/binding.h"
#include "records/fields.h"
#include "records/formular.h"
#include "records/person.h"
#include "records/scopes.h"

namespace records {

class TimesheetRowScope;

// The persisted fields of a timesheet row, in column order. JSON keys are
// the field names.
struct TimesheetRowFields {
  static constexpr std::string_view kTypeName = "TimesheetRow";
  // The rows of TimesheetRowFields, in declaration order.
  static FieldTable<TimesheetRowFields> Table();

  std::int64_t Id = 0;
  horal::Date ADate;
  horal::Date ODate;
  horal::Date MonthYear;
  std::int64_t EmpGUID = 0;
  std::int64_t PersonId = 0;
  std::int64_t StfCardId = 0;
  std::string TimeUseCode;
  float Days = 0;
  std::optional<float> Hours;
  std::optional<std::int64_t> Author;
  std::optional<std::int64_t> ParentId;
  std::optional<std::int64_t> TableId;
  std::int64_t TableState = 0;
  std::int64_t State = 0;
  std::optional<horal::Date> AstDate;
  std::int64_t SID = 0;
  std::optional<std::int64_t> Nullified;
  std::int64_t ParentState = 0;
  std::optional<std::int64_t> BlockerId;
  std::optional<std::string> OrgInn;
  std::optional<std::string> DivInn;
  std::optional<std::int64_t> TabN;
  std::optional<std::int64_t> ScGUID;
  std::string Description;
  std::int64_t TimeUseClass = 0;
  std::int64_t RequiredHours = 0;
};

class TimesheetRow : public TimesheetRowFields,
                     public FieldsStruct<TimesheetRow, TimesheetRowFields>,
                     public ScopeForms<TimesheetRow, TimesheetRowScope> {
 public:
  // Empties the cached person and form and clears their ready flags.
  void Flush();
  // Equality of the persisted fields (reals by numeric equality); the cached
  // person and form never take part.
  bool IsEqualsTo(const TimesheetRow& compareTo) const;
  bool IsStruct() const { return true; }

  // ---- Table binding (timesheet_row_quarn.h) ----
  // TimesheetRowView(). A timesheet row has no hooks.
  const quarn::View& View() const override;

  // ---- Loaders (loaders.cpp) ----
  // Reads the person with this EmpGUID (a zero person when none has it, or
  // when EmpGUID is 0, then without a query) and marks it ready. Any other
  // database error is fatal.
  TimesheetRow& PreparePerson();
  bool IsPersonReady() const { return personReady; }
  // A copy of the cached person; fatal "formular is not ready for method
  // GetPerson: ..." before PreparePerson.
  Person GetPerson() const;
  // Reads the form with this StfCardId, as PreparePerson reads the person.
  TimesheetRow& PrepareFormular();
  bool IsFormularReady() const { return formularReady; }
  // A copy of the cached form; fatal "formular is not ready for method
  // GetFormular: ..." before PrepareFormular.
  Formular GetFormular() const;

 private:
  Person person;
  bool personReady = false;
  Formular formular;
  bool formularReady = false;
};

// Same fields and columns as TimesheetRow; a query filter.
struct TimesheetRowFilter : TimesheetRowFields {};

}  // namespace records
