// Unit's table binding: the views "unit" and "unit_log", the log row, the
// kind's default handle and query root, and UnitScope with its named
// filters.
//
// The views are made on first use and never change; they may be read from
// any thread. defaultDB_Unit is set once at start-up (SetDefaultDB) before
// scopes are made on several threads; it is not guarded.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "horal/horal.h"
#include "quarn/db.h"
#include "records/binding.h"
#include "records/scopes.h"
#include "records/unit.h"

namespace records {

// The view "unit": the 17 columns of Unit.
class unitViewTypeType final : public BoundView<Unit> {
 public:
  using BoundView::BoundView;
  // A copy of the descriptor.
  quarn::StructInfo StructInfo() const { return info(); }
};

// A row of "unit_log": the unit's 17 fields, then LogAuthor, LogAction,
// LogDate and LogComment.
class UnitLogRow final : public LogRow<Unit, UnitFields> {
 public:
  // UnitViewLogRow().
  const quarn::View& View() const override;
};

// The view "unit_log": the unit's columns and the four log columns; its
// records are UnitLogRow values.
class unitViewTypeType_log final : public BoundView<UnitLogRow> {
 public:
  using BoundView::BoundView;
};

const unitViewTypeType& UnitView();
const unitViewTypeType_log& UnitViewLogRow();

// The handle new unit scopes get; null until set.
inline std::shared_ptr<quarn::DB> defaultDB_Unit;

// The query root of the loaders: a zero unit.
extern const Unit UnitSQL;

// The LatestOnly condition with the closing cut-off `cutoff`, written in its
// text form in its own zone: C OR (Id IN (SELECT ParentId FROM unit WHERE C)).
std::string UnitLatestCondition(const horal::Time& cutoff);

class UnitScope final : public BasicScope<UnitScope, Unit, UnitFilter, Units> {
 public:
  static constexpr std::string_view kFilterName = "UnitFilter";
  static const quarn::View& TheView() { return UnitView(); }
  static std::shared_ptr<quarn::DB>& DefaultDB() { return defaultDB_Unit; }

  using BasicScope::BasicScope;

  // Named filters; each returns a new scope.
  // The units open at now + howLong: created before the database's NOW() or
  // without CreateOrderDate, and not closed or closed (plus one day) after
  // that moment, written in UTC like every stored time; together with their
  // parents.
  UnitScope LatestOnly(std::chrono::nanoseconds howLong) const;
  // LatestOnly(0).
  UnitScope ActiveOnly() const;
  // Groups by "PersNumber DESC", ordered by CreateOrderDate DESC.
  UnitScope ConsiderPersNumbers() const;
  // Groups by "Code DESC", ordered by id DESC.
  UnitScope ConsiderUniqueCodes() const;
  // "LENGTH(Code) = 6".
  UnitScope RealOnly() const;
  // "IsHidden=0".
  UnitScope UnhiddenOnly() const;
  // The units that are the OrgDiv of an active form (FormularScope's
  // ActiveOnly condition over "formular_view").
  UnitScope NonEmptyOnly() const;
};

}  // namespace records
