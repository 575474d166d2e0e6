/*
 * Binds the fields of a timesheet row to their column names in one constant table, and handles the
 * row's cached person and form. Comparison goes through that table, so it sees persisted fields
 * and not the caches.
 */
#include "records/timesheet_row.h"

#include <array>

namespace records {

namespace {

using T = TimesheetRowFields;

// The size must match the rows: one row too many does not compile, while too large a size leaves
// an empty entry at the end.
constexpr std::array<Field<T>, 27> kFields{{
    {"Id", {"Id"}, &T::Id},
    {"ADate", {"ADate"}, &T::ADate},
    {"ODate", {"ODate"}, &T::ODate},
    {"MonthYear", {"MonthYear"}, &T::MonthYear},
    {"EmpGUID", {"EmpGuid"}, &T::EmpGUID},
    {"PersonId", {"person_id"}, &T::PersonId},
    {"StfCardId", {"StaffCardId"}, &T::StfCardId},
    {"TimeUseCode", {"TimeUseCode"}, &T::TimeUseCode},
    {"Days", {"Days"}, &T::Days},
    {"Hours", {"Hours"}, &T::Hours},
    {"Author", {"Author"}, &T::Author},
    {"ParentId", {"ParentId"}, &T::ParentId},
    {"TableId", {"TableId"}, &T::TableId},
    {"TableState", {"TableState"}, &T::TableState},
    {"State", {"State"}, &T::State},
    {"AstDate", {"AstDate"}, &T::AstDate},
    {"SID", {"SID"}, &T::SID},
    {"Nullified", {"Nullified"}, &T::Nullified},
    {"ParentState", {"ParentState"}, &T::ParentState},
    {"BlockerId", {"BlockerId"}, &T::BlockerId},
    {"OrgInn", {"OrgInn"}, &T::OrgInn},
    {"DivInn", {"DivInn"}, &T::DivInn},
    {"TabN", {"TabN"}, &T::TabN},
    {"ScGUID", {"scGUID"}, &T::ScGUID},
    {"Description", {"Description"}, &T::Description},
    {"TimeUseClass", {"TimeUseClass"}, &T::TimeUseClass},
    {"RequiredHours", {"RequiredHours"}, &T::RequiredHours},
}};

}  // namespace

FieldTable<TimesheetRowFields> TimesheetRowFields::Table() { return kFields; }

// EmpGUID and StfCardId keep their values, so PreparePerson and PrepareFormular can fill the
// caches again from the same keys.
void TimesheetRow::Flush() {
  person = Person();
  personReady = false;
  formular = Formular();
  formularReady = false;
}

bool TimesheetRow::IsEqualsTo(const TimesheetRow& compareTo) const { return FieldsEqual(Table(), *this, compareTo); }

}  // namespace records
