// Formular: a personnel form, one appointment of a person to a unit, with its
// dates, position and rate (database view "formular_view"); Formulars, its
// list. Plain values; a record or list belongs to one thread at a time.
#pragma once

#include <any>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "horal/horal.h"
#include "records/fields.h"

namespace records {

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

struct Formular : FormularFields {
  // The form as an HTML link for read-only pages: "<a href=...>StfCardId —"
  // start and end date, unit code, position and unit label, all escaped. An
  // absent date is shown as empty text. The arguments are ignored.
  std::string View_readTag(std::string_view fieldName = {}, const std::any& parent = {},
                           std::span<const std::any> args = {}) const;
  // Hook run after loading: trims spaces (U+0020 only) from both ends of
  // UnitShortName, when present, and of UnitName. Never fails.
  core::Error AfterFind();
  bool IsStruct() const { return true; }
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
};

}  // namespace records
