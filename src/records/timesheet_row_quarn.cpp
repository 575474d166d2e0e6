/*
 * Builds both views as function-local statics, which makes first use thread-safe. The log view is
 * derived from the row view's descriptor, so asking for it first builds both.
 */
#include "records/timesheet_row_quarn.h"

namespace records {

const timesheetRowViewTypeType& TimesheetRowView() {
  static const timesheetRowViewTypeType view(DescriptorOf<TimesheetRowFields>("table_view"));
  return view;
}

const timesheetRowViewTypeType_log& TimesheetRowViewLogRow() {
  static const timesheetRowViewTypeType_log view(TimesheetRowView().StructInfo().ToLog());
  return view;
}

const quarn::View& TimesheetRow::View() const { return TimesheetRowView(); }

const quarn::View& TimesheetRowLogRow::View() const { return TimesheetRowViewLogRow(); }

}  // namespace records
