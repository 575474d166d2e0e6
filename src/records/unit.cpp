/*
 * Implements the unit record and the tree laid over a flat list of units. Units::CalculateTree
 * turns ParentId values into child pointers and marks the units ready; GetChildrenPtrs refuses to
 * hand the pointers out before that. Unit::DoRecursive follows them with a visitor, and the list
 * walks and GetRecursive forms are built on it. Flush drops a unit's links, so a walk through that
 * unit then needs its children prepared again.
 */
#include "records/unit.h"

#include <array>
#include <charconv>
#include <unordered_set>

#include <fmt/core.h>

#include "core/fatal.h"
#include "records/text.h"

namespace records {

namespace {

using U = UnitFields;

constexpr std::array<Field<U>, 17> kFields{{
    {"Id", {"id"}, &U::Id},
    {"OrgInn", {"OrgInn"}, &U::OrgInn},
    {"Name", {"Name"}, &U::Name},
    {"ParentId", {"ParentId"}, &U::ParentId},
    {"LevelIdx", {"LevelIdx"}, &U::LevelIdx},
    {"IsHidden", {"IsHidden"}, &U::IsHidden},
    {"OKVED", {"OKVED"}, &U::OKVED},
    {"BriefName", {"BriefName"}, &U::BriefName},
    {"CreateOrderNo", {"CreateOrderNo"}, &U::CreateOrderNo},
    {"CreateOrderDate", {"CreateOrderDate"}, &U::CreateOrderDate},
    {"CloseOrderNo", {"CloseOrderNo"}, &U::CloseOrderNo},
    {"CloseOrderDate", {"CloseOrderDate"}, &U::CloseOrderDate},
    {"ChiefName", {"ChiefName"}, &U::ChiefName},
    {"PersNumber", {"PersNumber"}, &U::PersNumber},
    {"Code", {"Code"}, &U::Code},
    {"SortNumber", {"SortNumber"}, &U::SortNumber},
    {"ChiefTabN", {"ChiefTabN"}, &U::ChiefTabN},
}};

// An optional sign and decimal digits, nothing else, as a signed 64-bit
// integer; throws core::Fatal otherwise.
std::int64_t ParseDecimal(const std::string& text) {
  std::string_view digits = text;
  // from_chars accepts a leading minus but no plus, so the plus is removed here.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // With the plus gone, "+-5" would parse as -5; a shorter view that still starts with a minus
  // reveals the second sign.
  bool signed_twice = text.size() > digits.size() && !digits.empty() && digits.front() == '-';
  if (ec == std::errc::result_out_of_range) {
    throw core::Fatal(fmt::format("parsing \"{}\" as an integer: value out of range", text));
  }
  // Checking end rejects trailing characters: "12a" parses as 12 but stops before the end. An
  // empty text or a lone "+" fails through ec.
  if (ec != std::errc() || end != digits.data() + digits.size() || signed_twice) {
    throw core::Fatal(fmt::format("parsing \"{}\" as an integer: invalid syntax", text));
  }
  return n;
}

}  // namespace

FieldTable<UnitFields> UnitFields::Table() { return kFields; }

// A visitor returning false ends the walk of the current unit only; the next one still starts.
bool UnitPtrs::DoRecursive(const UnitVisitor& f, const std::any& arg) const {
  for (Unit* unit : *this) unit->DoRecursive(f, arg);
  return true;
}

std::vector<std::int64_t> UnitPtrs::GetUnitIds() const {
  std::vector<std::int64_t> ids;
  ids.reserve(size());
  for (const Unit* unit : *this) ids.push_back(unit->Id);
  return ids;
}

const UnitPtrs& Unit::GetChildrenPtrs() const {
  if (!children.ready) {
    throw core::Fatal(
        "unit is not ready for method GetChildrenPtrs: it's required to call CalculateTree method, first");
  }
  return children.ptrs;
}

Unit::ChildLinks& Unit::ChildLinks::operator=(const ChildLinks& other) {
  // Without this check, self-assignment would drop computed children.
  if (this == &other) return *this;
  loaded = other.loaded;
  // Pointers are copied only together with the shared list they point into, which the copied
  // shared_ptr keeps alive.
  ptrs = loaded ? other.ptrs : UnitPtrs{};
  ready = loaded && other.ready;
  return *this;
}

void Unit::ChildLinks::Clear() {
  ptrs.clear();
  ready = false;
  // Gives up this unit's share only; copies holding the list keep their children.
  loaded.reset();
}

bool Unit::DoRecursive(const UnitVisitor& f, const std::any& arg) {
  // An explicit stack instead of recursion, so that a deep tree cannot
  // exhaust the call stack; `on_path` holds the units of that stack.
  struct Step {
    Unit* unit;
    std::size_t next_child;
  };
  // The visitor runs before the children are looked up, so on a unit that is not ready it is
  // called once before GetChildrenPtrs throws.
  if (!f(*this, arg)) return false;
  std::vector<Step> path{{this, 0}};
  std::unordered_set<const Unit*> on_path{this};
  while (!path.empty()) {
    Step& step = path.back();
    const UnitPtrs& children_of = step.unit->GetChildrenPtrs();
    if (step.next_child == children_of.size()) {
      // Keeps the set equal to the current path, so a unit met again on another branch does not
      // count as a loop.
      on_path.erase(step.unit);
      path.pop_back();
      continue;
    }
    // The index moves on before the push below, which may reallocate path and invalidate step.
    Unit* child = children_of[step.next_child++];
    if (!on_path.insert(child).second) {
      throw core::Fatal(fmt::format("Loop in units tree: unit.Id == {} is its own ancestor", child->Id));
    }
    if (!f(*child, arg)) return false;
    path.push_back({child, 0});
  }
  return true;
}

UnitPtrs Unit::GetRecursive() {
  UnitPtrs visited;
  DoRecursive([&](Unit& unit, const std::any&) {
    visited.push_back(&unit);
    return true;
  });
  return visited;
}

void Unit::Flush() {
  children.Clear();
  formulars.clear();
  formularsReady = false;
  isActive = false;
  isActiveReady = false;
}

bool Unit::IsEqualsTo(const Unit& compareTo) const { return FieldsEqual(Table(), *this, compareTo); }

std::string Unit::GetVoipCodeString() const {
  std::int64_t n = ParseDecimal(Code);
  // The widths are minimums with zero padding: 4567 splits into 0, 45 and 67 and gives "00 045
  // 67".
  return fmt::format("{:02} {:03} {:02}", n / 100000, n / 100 % 1000, n % 100);
}

std::string Unit::View_readTag(std::string_view, const std::any&, std::span<const std::any>) const {
  if (Id == 0) return std::string(kNotAssigned);
  std::string label = BriefName.value_or("");
  // Without a BriefName the label starts with the space, as in " (Name)". It is assembled raw and
  // escaped once, as a whole, below.
  if (Name) label += " (" + *Name + ")";
  return fmt::format("<a href=\"/vel/unitsByID/{}?fullscreen=true\">{} — {}</a>", Id, HtmlEscape(Code),
                     HtmlEscape(label));
}

core::Error Unit::AfterFind(const std::any&) {
  if (Name) TrimSpaces(*Name);
  if (BriefName) TrimSpaces(*BriefName);
  return {};
}

std::string Units::MissingParentMessage(std::size_t units, std::int64_t parentId) {
  return fmt::format("Not full units list. len(units) == {}; *unit.ParentId == {}", units, parentId);
}

// Loops are not detected here: a unit whose ParentId is its own Id becomes its own child, and
// DoRecursive throws on reaching it. A ParentId that is present but 0 is looked up like any other.
Units& Units::CalculateTree() {
  // All links are cleared before any is added, since a parent may come after its children in the
  // list.
  for (Unit& unit : *this) {
    unit.children.Clear();
  }
  auto index = ToMap();
  for (Unit& unit : *this) {
    if (!unit.ParentId) continue;
    auto parent = index.find(*unit.ParentId);
    if (parent == index.end()) {
      throw core::Fatal(MissingParentMessage(size(), *unit.ParentId));
    }
    parent->second->children.ptrs.push_back(&unit);
  }
  // Set only after every parent was found, so a throw above leaves partly filled pointers that
  // GetChildrenPtrs does not expose.
  for (Unit& unit : *this) unit.children.ready = true;
  return *this;
}

std::unordered_map<std::int64_t, Unit*> Units::ToMap() {
  std::unordered_map<std::int64_t, Unit*> map;
  map.reserve(size());
  for (Unit& unit : *this) map[unit.Id] = &unit;
  return map;
}

std::unordered_map<std::int64_t, Unit*> Units::ToPersNumberMap() {
  std::unordered_map<std::int64_t, Unit*> map;
  for (Unit& unit : *this) {
    // Units without a PersNumber are left out, so the map can be smaller than the list.
    if (unit.PersNumber) map[*unit.PersNumber] = &unit;
  }
  return map;
}

UnitPtrs Units::ToPtrSlice() {
  UnitPtrs ptrs;
  ptrs.reserve(size());
  for (Unit& unit : *this) ptrs.push_back(&unit);
  return ptrs;
}

std::vector<std::int64_t> Units::GetPersNumbers() const {
  std::vector<std::int64_t> numbers;
  for (const Unit& unit : *this) {
    if (unit.PersNumber) numbers.push_back(*unit.PersNumber);
  }
  return numbers;
}

std::vector<std::int64_t> Units::GetUnitIds() const {
  std::vector<std::int64_t> ids;
  ids.reserve(size());
  for (const Unit& unit : *this) ids.push_back(unit.Id);
  return ids;
}

// In a chain where 1 is the parent of 2 and 2 of 3, the walks visit 1, 2, 3, then 2, 3, then 3.
bool Units::DoRecursive(const UnitVisitor& f, const std::any& arg) {
  for (Unit& unit : *this) unit.DoRecursive(f, arg);
  return true;
}

// Repeats are kept, so the result can be longer than the list; for one entry per unit use
// ToPtrSlice.
UnitPtrs Units::GetRecursive() {
  UnitPtrs visited;
  DoRecursive([&](Unit& unit, const std::any&) {
    visited.push_back(&unit);
    return true;
  });
  return visited;
}

}  // namespace records
