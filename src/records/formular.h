// Formular: a personnel form, one appointment of a person to a unit, with its
// dates, position and rate (database view "formular_view"); Formulars, its
// list. Plain values; a record or list belongs to one thread at a time. The
// cached unit and person are immutable once loaded and shared by the copies
// of a form.
//
// The table binding, scopes and named filters are in formular_quarn.h; the
// loaders query the database through the kinds' default handles.
#pragma once

#include <any>
#include <cstdint>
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
#include "records/scopes.h"

namespace records {

class Unit;
struct Person;
struct People;
class FormularScope;

// The persisted fields of a form, in column order. JSON keys are the field
// names.
struct FormularFields {
  static constexpr std::string_view kTypeName = "Formular";
  // The rows of FormularFields, in declaration order.
  static FieldTable<FormularFields> Table();

  std::int64_t EmpGUID = 0;
  std::optional<std::int64_t> PersonId;
  std::int64_t StfCardId = 0;
  std::int64_t PersonnelNumber = 0;
  std::string FormularType;
  std::optional<horal::Date> StartDate;
  std::optional<horal::Date> EndDate;
  std::string AppointmentName;
  std::optional<std::string> AppointmentShortName;
  std::optional<horal::Date> WorkStart;
  std::string Category;
  std::int64_t CategoryCode = 0;
  std::string UnitName;
  std::optional<std::string> UnitShortName;
  std::string UnitCode;
  std::optional<std::string> ChiefName;
  std::optional<double> Rate;
  std::optional<bool> IsHead;
  std::int64_t UnitId = 0;
  std::optional<std::int64_t> PersNumber;
};

struct Formular : FormularFields, FieldsStruct<Formular, FormularFields>, ScopeForms<Formular, FormularScope> {
  // The form as an HTML link for read-only pages: "<a href=...>StfCardId —"
  // start and end date, unit code, position and unit label, all escaped. An
  // absent date is shown as empty text. The arguments are ignored.
  std::string View_readTag(std::string_view fieldName = {}, const std::any& parent = {},
                           std::span<const std::any> args = {}) const;
  // Hook run after loading: trims spaces (U+0020 only) from both ends of
  // UnitShortName, when present, and of UnitName. Never fails.
  core::Error AfterFind();
  bool IsStruct() const { return true; }

  // ---- Table binding (formular_quarn.h) ----
  // FormularView().
  const quarn::View& View() const override;
  // "AfterFind" as a quarn::HookFuncErr; no other hook.
  std::any Method(std::string_view name) override;

  // Named filters: Scope() and the FormularScope filter of the same name.
  FormularScope ActiveOnly() const;
  FormularScope PPSOnly() const;

  // ---- Loaders (loaders.cpp) ----
  // Reads the unit whose Id is UnitId (a zero unit when none has it, or when
  // UnitId is 0, then without a query) and marks it ready. Any other
  // database error leaves it not ready and is not reported.
  Formular& PrepareUnit();
  bool IsUnitReady() const { return unitReady; }
  // A copy of the cached unit; fatal "formular is not ready for method
  // GetUnit: ..." before PrepareUnit succeeded.
  Unit GetUnit() const;
  // Reads the person with this EmpGUID, as PrepareUnit reads the unit.
  Formular& PreparePerson();
  bool IsPersonReady() const { return personReady; }
  // A copy of the cached person; fatal "formular is not ready for method
  // GetPerson: ..." before a preparation.
  Person GetPerson() const;
  // Computes, without the database, whether the form is active now: its
  // StartDate is present and not later than now, and its EndDate is absent
  // or, plus one day, not earlier than now.
  Formular& PrepareIsActive();
  // The computed flag; fatal "formular is not ready for method IsActive:
  // ..." before PrepareIsActive.
  bool IsActive() const;

 private:
  friend struct Formulars;

  std::shared_ptr<const Unit> unit;
  bool unitReady = false;
  std::shared_ptr<const Person> person;
  bool personReady = false;
  bool isActive = false;
  bool isActiveReady = false;
};

// Same fields, columns and JSON keys as Formular; a query filter.
struct FormularFilter : FormularFields {};

struct Formulars : std::vector<Formular> {
  using std::vector<Formular>::vector;

  // StfCardId to the form; a later form with the same StfCardId wins. The
  // pointers refer into this list, which must stay in place while used.
  std::unordered_map<std::int64_t, Formular*> ToMap();
  // The StfCardId of every form, in list order, repeats kept.
  std::vector<std::int64_t> GetStfCardIds() const;
  // The distinct EmpGUIDs of the forms, each once, in no particular order.
  std::vector<std::int64_t> GetEmpGUIDs() const;

  // ---- Loaders (loaders.cpp) ----
  // PrepareIsActive of every form, in place.
  Formulars& PrepareIsActive();
  // Reads the people of all forms with one statement (one per 10,000
  // EmpGUIDs past that many) and gives every form
  // the person with its EmpGUID (a zero person when none was read), marked
  // ready. No forms, no statement. A database error is fatal.
  Formulars& PreparePeople();
  // GetPerson() of every form, in list order.
  People GetPeople() const;
};

}  // namespace records
