// TimesheetRow's table binding: the views "table_view" and "table_view_log",
// the log row, the kind's default handle, and TimesheetRowScope (no named
// filters; the kind has no query root).
//
// The views are made on first use and never change; they may be read from
// any thread. defaultDB_TimesheetRow is set once at start-up (SetDefaultDB)
// before scopes are made on several threads; it is not guarded.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "quarn/db.h"
#include "records/binding.h"
#include "records/scopes.h"
#include "records/timesheet_row.h"

namespace records {

// The view "table_view": the 27 columns of TimesheetRow.
class timesheetRowViewTypeType final : public BoundView<TimesheetRow> {
 public:
  using BoundView::BoundView;
  // A copy of the descriptor.
  quarn::StructInfo StructInfo() const { return info(); }
};

// A row of "table_view_log": the row's 27 fields and the four log fields.
class TimesheetRowLogRow final : public LogRow<TimesheetRow, TimesheetRowFields> {
 public:
  // TimesheetRowViewLogRow().
  const quarn::View& View() const override;
};

class timesheetRowViewTypeType_log final : public BoundView<TimesheetRowLogRow> {
 public:
  using BoundView::BoundView;
};

const timesheetRowViewTypeType& TimesheetRowView();
const timesheetRowViewTypeType_log& TimesheetRowViewLogRow();

// The handle new timesheet row scopes get; null until set.
inline std::shared_ptr<quarn::DB> defaultDB_TimesheetRow;

class TimesheetRowScope final
    : public BasicScope<TimesheetRowScope, TimesheetRow, TimesheetRowFilter, std::vector<TimesheetRow>> {
 public:
  static constexpr std::string_view kFilterName = "TimesheetRowFilter";
  static const quarn::View& TheView() { return TimesheetRowView(); }
  static std::shared_ptr<quarn::DB>& DefaultDB() { return defaultDB_TimesheetRow; }

  using BasicScope::BasicScope;
};

}  // namespace records
