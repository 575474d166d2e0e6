// Unit: the organisation's unit (department) record, shared by the sync tool,
// the unit directory client and the database view "unit"; Units, its list;
// UnitPtrs, a list of pointers into such a list; and the parent-child tree
// computed in place over a list.
//
// Ownership: children, UnitPtrs entries and map values point into the Units
// list they were built from; that list must not grow, shrink or move while
// they are in use. Plain values; a record or list belongs to one thread at a
// time.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "horal/horal.h"
#include "records/fields.h"
#include "records/formular.h"

namespace records {

struct Unit;

// The walk visitor: gets each unit and the walk's argument, returns whether
// to go on.
using UnitVisitor = std::function<bool(Unit&, const std::any&)>;

struct UnitPtrs : std::vector<Unit*> {
  using std::vector<Unit*>::vector;

  // Walks from every referenced unit in order (see Unit::DoRecursive),
  // ignoring each walk's result; returns true.
  bool DoRecursive(const UnitVisitor& f, const std::any& arg = {}) const;
  // The Id of every referenced unit, in order.
  std::vector<std::int64_t> GetUnitIds() const;
};

// The 17 persisted fields of a unit, in column order. JSON keys are the field
// names.
struct UnitFields {
  static constexpr std::string_view kTypeName = "Unit";
  // The rows of UnitFields, in declaration order.
  static FieldTable<UnitFields> Table();

  std::int64_t Id = 0;
  std::string OrgInn;
  std::optional<std::string> Name;
  std::optional<std::int64_t> ParentId;
  std::int64_t LevelIdx = 0;
  std::int64_t IsHidden = 0;
  std::optional<std::string> OKVED;
  std::optional<std::string> BriefName;
  std::optional<std::string> CreateOrderNo;
  std::optional<horal::Time> CreateOrderDate;
  std::optional<std::string> CloseOrderNo;
  std::optional<horal::Time> CloseOrderDate;
  std::optional<std::string> ChiefName;
  std::optional<std::int64_t> PersNumber;
  std::string Code;
  std::optional<std::int64_t> SortNumber;
  std::optional<std::string> ChiefTabN;
};

class Unit : public UnitFields {
 public:
  // The direct children. Throws core::Fatal "unit is not ready for method
  // GetChildrenPtrs: ..." until the tree has been computed.
  const UnitPtrs& GetChildrenPtrs() const;
  bool IsChildrenReady() const { return childrenReady; }

  // Depth first, parent before children: calls f(unit, arg); when it returns
  // false the walk ends at once and returns false (the unit's children and
  // every later unit stay unvisited). Needs the tree (GetChildrenPtrs).
  // Throws core::Fatal naming the unit when the tree loops back to a unit
  // already on the walk's path. Runs in constant stack depth.
  bool DoRecursive(const UnitVisitor& f, const std::any& arg = {});
  // This unit and its descendants in walk order.
  UnitPtrs GetRecursive();

  // Back to the state of a freshly decoded unit: no children, no forms, no
  // ready flags.
  void Flush();
  // Equality of the persisted fields; the cached ones never take part.
  bool IsEqualsTo(const Unit& compareTo) const;
  // Code read as a decimal integer n, shown as "%02v %03v %02v" of
  // n / 100000, n / 100 % 1000 and n % 100 (the code 1234567 gives
  // "12 345 67"). Throws core::Fatal with the parse error when Code is not
  // an optional sign followed by digits.
  std::string GetVoipCodeString() const;
  // The unit as an HTML link for read-only pages: Code and the label
  // (BriefName, then " (Name)" when Name is present), escaped; "Не
  // назначено" when Id is 0. The arguments are ignored.
  std::string View_readTag(std::string_view fieldName = {}, const std::any& parent = {},
                           std::span<const std::any> args = {}) const;
  // Hook run after loading: trims spaces (U+0020 only) from both ends of
  // Name and BriefName when present. The handle is ignored; never fails.
  core::Error AfterFind(const std::any& dbI = {});
  bool IsStruct() const { return true; }

 private:
  friend struct Units;

  UnitPtrs children;
  bool childrenReady = false;
  Formulars formulars;
  bool formularsReady = false;
  bool isActive = false;
  bool isActiveReady = false;
};

// A filter with the fields and columns of Unit.
struct UnitFilter : UnitFields {};

struct Units : std::vector<Unit> {
  using std::vector<Unit>::vector;

  // Links every unit to its direct children (in list order) and marks all
  // ready; children computed earlier are dropped first. Roots are the units
  // without ParentId; of two units with one Id the later gets the children.
  // Throws core::Fatal "Not full units list. len(units) == N;
  // *unit.ParentId == P" when a parent is missing; no unit is ready then.
  Units& CalculateTree();
  // Id to unit; a later unit with the same Id wins.
  std::unordered_map<std::int64_t, Unit*> ToMap();
  // PersNumber to unit for the units that have one; a later unit wins.
  std::unordered_map<std::int64_t, Unit*> ToPersNumberMap();
  UnitPtrs ToPtrSlice();
  // The PersNumbers of the units that have one, in list order.
  std::vector<std::int64_t> GetPersNumbers() const;
  std::vector<std::int64_t> GetUnitIds() const;
  // Walks from every element as a root, ignoring each walk's result; returns
  // true. A unit is visited once per ancestor in the list, plus once itself.
  bool DoRecursive(const UnitVisitor& f, const std::any& arg = {});
  UnitPtrs GetRecursive();
};

}  // namespace records
