// Unit: the organisation's unit (department) record, shared by the sync tool,
// the unit directory client and the database view "unit"; Units, its list;
// UnitPtrs, a list of pointers into such a list; and the parent-child tree
// computed in place over a list.
//
// Ownership: children, UnitPtrs entries and map values point into the Units
// list they were built from; that list must not grow or shrink while they
// are in use (moving the whole list keeps them). A copy of a unit or a list
// never points into the original: it drops the computed children. Children
// loaded from the database (PrepareChildren) live in a list the unit owns and
// shares with its copies. Plain values; a record
// or list belongs to one thread at a time.
//
// The table binding, scopes and named filters are in unit_quarn.h; the
// loaders (Prepare..., Is...Ready, Get...) query the database through the
// kind's default handle (defaultDB_Unit and its siblings).
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "horal/horal.h"
#include "records/binding.h"
#include "records/fields.h"
#include "records/formular.h"
#include "records/scopes.h"

namespace records {

class Unit;
struct Units;
class UnitScope;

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

class Unit : public UnitFields, public FieldsStruct<Unit, UnitFields>, public ScopeForms<Unit, UnitScope> {
 public:
  // The direct children. Throws core::Fatal "unit is not ready for method
  // GetChildrenPtrs: ..." until the tree has been computed.
  const UnitPtrs& GetChildrenPtrs() const;
  // False on a copy of a unit whose children were computed (CalculateTree
  // on the copy's list computes them again); children read from the
  // database are shared with copies.
  bool IsChildrenReady() const { return children.ready; }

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

  // ---- Table binding (unit_quarn.h) ----
  // UnitView().
  const quarn::View& View() const override;
  // "AfterFind" as a quarn::HookFuncAnyErr; no other hook.
  std::any Method(std::string_view name) override;

  // Named filters: Scope() and the UnitScope filter of the same name.
  UnitScope LatestOnly(std::chrono::nanoseconds howLong) const;
  UnitScope ActiveOnly() const;
  UnitScope ConsiderPersNumbers() const;
  UnitScope ConsiderUniqueCodes() const;
  UnitScope RealOnly() const;
  UnitScope UnhiddenOnly() const;
  UnitScope NonEmptyOnly() const;

  // ---- Loaders (loaders.cpp) ----
  // Reads the unit's forms: by PersNumber when it has one (each form then
  // gets this unit's Id as UnitId), else by UnitId == Id; replaces the cache
  // and marks it ready. A unit without PersNumber whose Id is 0 gets no
  // forms without a query. A database error is fatal.
  Unit& PrepareFormulars();
  bool IsFormularsReady() const { return formularsReady; }
  // A copy of the cached forms; fatal "unit is not ready for method
  // GetFormulars: ..." before a preparation.
  Formulars GetFormulars() const;
  // The unit's own form cache, ready or not; changes reach the unit.
  Formulars* GetFormularsPtr() { return &formulars; }
  // Computes, without the database, whether the unit is active now: its
  // CreateOrderDate is present and not later than now, and its
  // CloseOrderDate is absent or, plus one day, not earlier than now.
  Unit& PrepareIsActive();
  // The computed flag; fatal "unit is not ready for method IsActive: ..."
  // before PrepareIsActive.
  bool IsActive() const;
  // Reads the direct children (ParentId == Id), one statement, unless they
  // are ready already. A database error is fatal.
  Unit& PrepareChildren();
  // Reads the whole subtree, depth first, one statement per unit not yet
  // ready. A ParentId loop back to a unit on the path is fatal, naming it.
  Unit& PrepareChildrenTree();

 private:
  friend struct Units;

  Unit& prepareChildrenTree(bool recursive);

  // The direct children and whether they are known. Children computed by
  // CalculateTree point into the list this unit is in, which a copy is not
  // in: a copy starts without them (not ready). Children read from the
  // database live in `loaded`, which copies share, so they keep them.
  struct ChildLinks {
    UnitPtrs ptrs;
    bool ready = false;
    std::shared_ptr<Units> loaded;

    ChildLinks() = default;
    ChildLinks(const ChildLinks& other) { *this = other; }
    ChildLinks& operator=(const ChildLinks& other);
    ChildLinks(ChildLinks&&) noexcept = default;
    ChildLinks& operator=(ChildLinks&&) noexcept = default;
    void Clear();
  };

  ChildLinks children;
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
  // The message of CalculateTree's core::Fatal for a list of `units` units
  // that lacks the parent `parentId`.
  static std::string MissingParentMessage(std::size_t units, std::int64_t parentId);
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

  // ---- Loaders (loaders.cpp) ----
  // Reads the forms of every unit with one statement: by PersNumber or OrgDiv
  // (those of the units; past 10,000 keys in all, by PersNumber then by
  // OrgDiv, 10,000 keys a statement, each form once), after the form filters ActiveOnly and PPSOnly when
  // asked, and the additional condition (a text head and its arguments) when
  // given. A form with a PersNumber of a unit goes to that unit (its UnitId
  // rewritten), any other to the unit whose Id is its UnitId; the caches
  // grow (they are not emptied) and every unit is marked ready. A first
  // additional element that is not a text and a database error are fatal.
  template <class... A>
  Units& PrepareFormulars(bool activeOnly, bool ppsOnly, const A&... additionalCondition) {
    return prepareFormulars(activeOnly, ppsOnly, Condition{CondValue(additionalCondition)...});
  }
  // The cached forms of every unit, in list order; fatal at the first unit
  // not ready.
  Formulars GetFormulars() const;
  // PrepareChildren and PrepareChildrenTree of every unit, in place.
  Units& PrepareChildren();
  Units& PrepareChildrenTree();

 private:
  Units& prepareFormulars(bool activeOnly, bool ppsOnly, const Condition& additionalCondition);
};

}  // namespace records
