/*
 * Binds units to their database views and builds the SQL conditions behind the named unit filters.
 * Both views are function-local statics; the log view is derived from the unit view's descriptor,
 * so asking for it first builds the other. The filter methods on a unit forward to the same filter
 * on its Scope(), so each condition is written once.
 */
#include "records/unit_quarn.h"

#include <fmt/core.h>

#include "records/formular_quarn.h"

namespace records {

const unitViewTypeType& UnitView() {
  static const unitViewTypeType view(DescriptorOf<UnitFields>("unit"));
  return view;
}

const unitViewTypeType_log& UnitViewLogRow() {
  static const unitViewTypeType_log view(UnitView().StructInfo().ToLog());
  return view;
}

const quarn::View& Unit::View() const { return UnitView(); }

const quarn::View& UnitLogRow::View() const { return UnitViewLogRow(); }

// The hook captures `this`, so it must not run after the unit is gone. Names other than
// "AfterFind" give an empty std::any.
std::any Unit::Method(std::string_view name) {
  if (name == "AfterFind") return quarn::HookFuncAnyErr([this](std::any dbI) { return AfterFind(dbI); });
  return {};
}

const Unit UnitSQL;

// `open` carries its own outer parentheses, so it can be reused whole in the subquery, which adds
// the parents of matching units, one level up only. A unit closed at noon on the 5th matches while
// `cutoff` is before noon on the 6th.
std::string UnitLatestCondition(const horal::Time& cutoff) {
  std::string open = fmt::format(
      "((CreateOrderDate IS NULL OR CreateOrderDate < NOW()) AND (CloseOrderDate IS NULL OR "
      "DATE_ADD(CloseOrderDate, INTERVAL 1 DAY) > '{}'))",
      cutoff.String());
  return open + " OR (Id IN (SELECT ParentId FROM unit WHERE " + open + "))";
}

UnitScope UnitScope::LatestOnly(std::chrono::nanoseconds howLong) const {
  // In UTC, the zone the stored times are written and read in (and NOW()'s).
  horal::Time cutoff = horal::Time::FromUnixNano(horal::Now().UnixNano() + howLong.count(), core::Zone::Utc);
  return Where(UnitLatestCondition(cutoff));
}

UnitScope UnitScope::ActiveOnly() const { return LatestOnly(std::chrono::nanoseconds(0)); }

UnitScope UnitScope::ConsiderPersNumbers() const { return Group("PersNumber DESC").Order("CreateOrderDate", "DESC"); }

UnitScope UnitScope::ConsiderUniqueCodes() const { return Group("Code DESC").Order("id", "DESC"); }

UnitScope UnitScope::RealOnly() const { return Where("LENGTH(Code) = 6"); }

UnitScope UnitScope::UnhiddenOnly() const { return Where("IsHidden=0"); }

UnitScope UnitScope::NonEmptyOnly() const {
  return Where("Id IN (SELECT OrgDiv FROM formular_view WHERE " + std::string(kFormularActiveCondition) + ")");
}

UnitScope Unit::LatestOnly(std::chrono::nanoseconds howLong) const { return Scope().LatestOnly(howLong); }
UnitScope Unit::ActiveOnly() const { return Scope().ActiveOnly(); }
UnitScope Unit::ConsiderPersNumbers() const { return Scope().ConsiderPersNumbers(); }
UnitScope Unit::ConsiderUniqueCodes() const { return Scope().ConsiderUniqueCodes(); }
UnitScope Unit::RealOnly() const { return Scope().RealOnly(); }
UnitScope Unit::UnhiddenOnly() const { return Scope().UnhiddenOnly(); }
UnitScope Unit::NonEmptyOnly() const { return Scope().NonEmptyOnly(); }

}  // namespace records
