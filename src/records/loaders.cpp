// The loaders: preparations that fill the records' caches of related records
// through the kinds' query roots and default handles, their readiness tests
// and accessors, and the two activity computations that need no database.
#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include <fmt/core.h>

#include "core/fatal.h"
#include "records/formular_quarn.h"
#include "records/person_quarn.h"
#include "records/timesheet_row_quarn.h"
#include "records/unit_quarn.h"

namespace records {

namespace {

constexpr std::int64_t kDayNanos = 86'400'000'000'000;

// Ends the program with the database error of a loader.
void FatalUnlessNoRows(const core::Error& err) {
  if (err && !err.Is(quarn::ErrNoRows)) throw core::Fatal(err.Message());
}

// The most keys a statement's IN lists carry: the server refuses a
// statement of more than 65,535 placeholders, so longer lists go out in parts.
constexpr std::size_t kKeysPerStatement = 10'000;

// The rows select(keys) reads, for keys in parts of at most
// kKeysPerStatement, each part one statement; a list that fits goes out as
// it is. Parts carry each key once: a key in two parts would read its rows
// twice, which one statement never does. A database error is fatal.
template <class Select>
auto SelectInParts(const std::vector<std::int64_t>& keys, const Select& select) {
  if (keys.size() <= kKeysPerStatement) {
    auto read = select(keys);
    FatalUnlessNoRows(read.second);
    return std::move(read.first);
  }
  std::vector<std::int64_t> distinct;
  std::unordered_set<std::int64_t> seen;
  for (std::int64_t key : keys) {
    if (seen.insert(key).second) distinct.push_back(key);
  }
  decltype(select(keys).first) rows;
  for (std::size_t start = 0; start < distinct.size(); start += kKeysPerStatement) {
    const std::size_t end = std::min(distinct.size(), start + kKeysPerStatement);
    auto read = select(std::vector<std::int64_t>(distinct.begin() + start, distinct.begin() + end));
    FatalUnlessNoRows(read.second);
    rows.insert(rows.end(), std::make_move_iterator(read.first.begin()), std::make_move_iterator(read.first.end()));
  }
  return rows;
}

[[noreturn]] void FatalNotReady(std::string_view record, std::string_view method, std::string_view preparation) {
  throw core::Fatal(fmt::format("{} is not ready for method {}: it's required to call {} method, first", record,
                                method, preparation));
}

// Started: present and not later than now. Not ended: absent, or plus one
// day not earlier than now. Both bounds count.
template <class T>
bool ActiveAt(std::int64_t now, const std::optional<T>& start, const std::optional<T>& end) {
  bool started = start && start->UnixNano() <= now;
  bool notEnded = !end || end->UnixNano() >= now - kDayNanos;
  return started && notEnded;
}

}  // namespace

// ---- Formular -----------------------------------------------------------------

Formular& Formular::PrepareUnit() {
  if (UnitId == 0) {
    unit = std::make_shared<const Unit>();
    unitReady = true;
    return *this;
  }
  Unit filter;
  filter.Id = UnitId;
  auto [read, err] = UnitSQL.First(filter);
  unit = std::make_shared<const Unit>(std::move(read));
  if (err && !err.Is(quarn::ErrNoRows)) return *this;
  unitReady = true;
  return *this;
}

Unit Formular::GetUnit() const {
  if (!unitReady) FatalNotReady("formular", "GetUnit", "PrepareUnit");
  return *unit;
}

Formular& Formular::PreparePerson() {
  if (EmpGUID == 0) {
    person = std::make_shared<const Person>();
    personReady = true;
    return *this;
  }
  Person filter;
  filter.EmpGUID = EmpGUID;
  auto [read, err] = PersonSQL.First(filter);
  person = std::make_shared<const Person>(std::move(read));
  if (err && !err.Is(quarn::ErrNoRows)) return *this;
  personReady = true;
  return *this;
}

Person Formular::GetPerson() const {
  if (!personReady) FatalNotReady("formular", "GetPerson", "PreparePerson");
  return *person;
}

Formular& Formular::PrepareIsActive() {
  isActive = ActiveAt(horal::Now().UnixNano(), StartDate, EndDate);
  isActiveReady = true;
  return *this;
}

bool Formular::IsActive() const {
  if (!isActiveReady) FatalNotReady("formular", "IsActive", "PrepareIsActive");
  return isActive;
}

Formulars& Formulars::PrepareIsActive() {
  for (Formular& formular : *this) formular.PrepareIsActive();
  return *this;
}

Formulars& Formulars::PreparePeople() {
  std::vector<std::int64_t> guids = GetEmpGUIDs();
  if (guids.empty()) return *this;
  People people = SelectInParts(
      guids, [](const std::vector<std::int64_t>& part) { return PersonSQL.Select("EmpGUID IN (?)", part); });
  // One shared copy per person; of two people with one EmpGUID the later wins.
  std::unordered_map<std::int64_t, std::shared_ptr<const Person>> byGuid;
  for (Person& person : people) {
    const std::int64_t guid = person.EmpGUID;  // read before the person is moved
    byGuid[guid] = std::make_shared<const Person>(std::move(person));
  }
  auto nobody = std::make_shared<const Person>();
  for (Formular& formular : *this) {
    auto it = byGuid.find(formular.EmpGUID);
    formular.person = it == byGuid.end() ? nobody : it->second;
    formular.personReady = true;
  }
  return *this;
}

People Formulars::GetPeople() const {
  People people;
  people.reserve(size());
  for (const Formular& formular : *this) people.push_back(formular.GetPerson());
  return people;
}

// ---- Person -------------------------------------------------------------------

Person& Person::PrepareFormulars() {
  if (EmpGUID == 0) {
    formulars.clear();
    formularsReady = true;
    return *this;
  }
  Formular filter;
  filter.EmpGUID = EmpGUID;
  auto [read, err] = FormularSQL.Select(filter);
  formulars = std::move(read);
  FatalUnlessNoRows(err);
  formularsReady = true;
  return *this;
}

Formulars Person::GetFormulars() const {
  if (!formularsReady) FatalNotReady("person", "GetFormulars", "PrepareFormulars");
  return formulars;
}

People& People::PrepareFormulars() {
  std::vector<std::int64_t> guids = GetEmpGUIDs();
  if (guids.empty()) return *this;
  Formulars read = SelectInParts(
      guids, [](const std::vector<std::int64_t>& part) { return FormularSQL.Select("EmpGUID IN (?)", part); });
  std::unordered_map<std::int64_t, Person*> byGuid = ToMap();
  for (Formular& formular : read) {
    if (auto it = byGuid.find(formular.EmpGUID); it != byGuid.end()) {
      it->second->formulars.push_back(std::move(formular));
    }
  }
  for (Person& person : *this) person.formularsReady = true;
  return *this;
}

// ---- TimesheetRow ---------------------------------------------------------------

TimesheetRow& TimesheetRow::PreparePerson() {
  if (EmpGUID == 0) {
    person = Person();
    personReady = true;
    return *this;
  }
  Person filter;
  filter.EmpGUID = EmpGUID;
  auto [read, err] = PersonSQL.First(filter);
  person = std::move(read);
  FatalUnlessNoRows(err);
  personReady = true;
  return *this;
}

Person TimesheetRow::GetPerson() const {
  if (!personReady) FatalNotReady("formular", "GetPerson", "PreparePerson");
  return person;
}

TimesheetRow& TimesheetRow::PrepareFormular() {
  if (StfCardId == 0) {
    formular = Formular();
    formularReady = true;
    return *this;
  }
  Formular filter;
  filter.StfCardId = StfCardId;
  auto [read, err] = FormularSQL.First(filter);
  formular = std::move(read);
  FatalUnlessNoRows(err);
  formularReady = true;
  return *this;
}

Formular TimesheetRow::GetFormular() const {
  if (!formularReady) FatalNotReady("formular", "GetFormular", "PrepareFormular");
  return formular;
}

// ---- Unit ---------------------------------------------------------------------

Unit& Unit::PrepareFormulars() {
  Formular filter;
  if (PersNumber) {
    filter.PersNumber = PersNumber;
  } else if (Id != 0) {
    filter.UnitId = Id;
  } else {
    formulars.clear();
    formularsReady = true;
    return *this;
  }
  auto [read, err] = FormularSQL.Select(filter);
  formulars = std::move(read);
  if (PersNumber) {
    for (Formular& formular : formulars) formular.UnitId = Id;
  }
  FatalUnlessNoRows(err);
  formularsReady = true;
  return *this;
}

Formulars Unit::GetFormulars() const {
  if (!formularsReady) FatalNotReady("unit", "GetFormulars", "PrepareFormulars");
  return formulars;
}

Unit& Unit::PrepareIsActive() {
  isActive = ActiveAt(horal::Now().UnixNano(), CreateOrderDate, CloseOrderDate);
  isActiveReady = true;
  return *this;
}

bool Unit::IsActive() const {
  if (!isActiveReady) FatalNotReady("unit", "IsActive", "PrepareIsActive");
  return isActive;
}

Unit& Unit::PrepareChildren() { return prepareChildrenTree(false); }

Unit& Unit::PrepareChildrenTree() { return prepareChildrenTree(true); }

Unit& Unit::prepareChildrenTree(bool recursive) {
  if (children.ready) return *this;
  // Reads the children of `parent` into a list it owns.
  auto load = [](Unit& parent) {
    Unit filter;
    filter.ParentId = parent.Id;
    auto [read, err] = UnitSQL.Select(filter);
    FatalUnlessNoRows(err);
    parent.children.loaded = std::make_shared<Units>(std::move(read));
    parent.children.ptrs = parent.children.loaded->ToPtrSlice();
  };
  load(*this);
  if (recursive) {
    // Depth first with an explicit stack, in the order a recursive walk
    // would read; `onPath` holds the Ids of the units on the stack.
    struct Step {
      Unit* unit;
      std::size_t next;
    };
    std::vector<Step> path{{this, 0}};
    std::unordered_set<std::int64_t> onPath{Id};
    while (!path.empty()) {
      Step& step = path.back();
      if (step.next == step.unit->children.ptrs.size()) {
        step.unit->children.ready = true;
        onPath.erase(step.unit->Id);
        path.pop_back();
        continue;
      }
      Unit* child = step.unit->children.ptrs[step.next++];
      if (child->children.ready) continue;
      if (!onPath.insert(child->Id).second) {
        throw core::Fatal(fmt::format("Loop in units tree: unit.Id == {} is its own ancestor", child->Id));
      }
      load(*child);
      path.push_back({child, 0});
    }
  }
  children.ready = true;
  return *this;
}

Units& Units::prepareFormulars(bool activeOnly, bool ppsOnly, const Condition& additionalCondition) {
  if (empty()) return *this;
  std::vector<std::int64_t> ids = GetUnitIds();
  std::vector<std::int64_t> persNumbers = GetPersNumbers();
  FormularScope scope = FormularSQL.Scope();
  if (activeOnly) scope = scope.ActiveOnly();
  if (ppsOnly) scope = scope.PPSOnly();
  if (!additionalCondition.empty() && additionalCondition.front().Text() == nullptr) {
    FatalTypeError(additionalCondition.front().TypeName(), "string");
  }
  // The forms of the scope whose keys match `condition`, and the
  // additional condition.
  auto selectWhere = [&](std::string_view condition, const auto&... keys) {
    FormularScope keyed = scope.Where(condition, keys...);
    if (!additionalCondition.empty()) keyed = keyed.WhereCondition(additionalCondition);
    return keyed.Select();
  };
  auto byOrgDiv = [&](const std::vector<std::int64_t>& part) { return selectWhere("OrgDiv IN (?)", part); };
  Formulars read;
  if (persNumbers.empty()) {
    read = SelectInParts(ids, byOrgDiv);
  } else if (persNumbers.size() + ids.size() <= kKeysPerStatement) {
    auto [all, err] = selectWhere("PersNumber IN (?) OR OrgDiv IN (?)", persNumbers, ids);
    FatalUnlessNoRows(err);
    read = std::move(all);
  } else {
    // Too many keys for one statement: the forms of the PersNumbers, then
    // those of the Ids except the ones with one of the PersNumbers, which
    // came with the first.
    read = SelectInParts(
        persNumbers, [&](const std::vector<std::int64_t>& part) { return selectWhere("PersNumber IN (?)", part); });
    const std::unordered_set<std::int64_t> numbered(persNumbers.begin(), persNumbers.end());
    for (Formular& formular : SelectInParts(ids, byOrgDiv)) {
      if (!formular.PersNumber || !numbered.contains(*formular.PersNumber)) read.push_back(std::move(formular));
    }
  }
  std::unordered_map<std::int64_t, Unit*> byId = ToMap();
  std::unordered_map<std::int64_t, Unit*> byPersNumber = ToPersNumberMap();
  // The unit of every form first, so that each cache grows once.
  std::vector<Unit*> owners(read.size(), nullptr);
  std::unordered_map<Unit*, std::size_t> added;
  for (std::size_t i = 0; i < read.size(); ++i) {
    Formular& formular = read[i];
    if (formular.PersNumber) {
      if (auto it = byPersNumber.find(*formular.PersNumber); it != byPersNumber.end()) {
        owners[i] = it->second;
        formular.UnitId = it->second->Id;
      }
    }
    // A form without PersNumber, or whose PersNumber no unit here has (it
    // was read through OrgDiv), goes to the unit of its UnitId.
    if (owners[i] == nullptr) {
      if (auto it = byId.find(formular.UnitId); it != byId.end()) owners[i] = it->second;
    }
    if (owners[i] != nullptr) ++added[owners[i]];
  }
  for (auto [unit, count] : added) unit->formulars.reserve(unit->formulars.size() + count);
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (owners[i] != nullptr) owners[i]->formulars.push_back(std::move(read[i]));
  }
  for (Unit& unit : *this) unit.formularsReady = true;
  return *this;
}

Formulars Units::GetFormulars() const {
  Formulars all;
  for (const Unit& unit : *this) {
    Formulars some = unit.GetFormulars();
    all.insert(all.end(), std::make_move_iterator(some.begin()), std::make_move_iterator(some.end()));
  }
  return all;
}

Units& Units::PrepareChildren() {
  for (Unit& unit : *this) unit.PrepareChildren();
  return *this;
}

Units& Units::PrepareChildrenTree() {
  for (Unit& unit : *this) unit.PrepareChildrenTree();
  return *this;
}

}  // namespace records
