// Person: a member of staff (database view "face_view"); People, its list.
// Plain values; a record or list belongs to one thread at a time.
//
// The table binding and scopes are in person_quarn.h; the loaders query the
// database through the kinds' default handles.
#pragma once

#include <any>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/binding.h"
#include "records/fields.h"
#include "records/formular.h"
#include "records/scopes.h"

namespace records {

class PersonScope;

// The persisted fields of a person, in column order. The JSON keys are the
// column names, not the field names.
struct PersonFields {
  static constexpr std::string_view kTypeName = "Person";
  // The rows of PersonFields, in declaration order.
  static FieldTable<PersonFields> Table();

  std::int64_t EmpGUID = 0;
  std::optional<std::int64_t> PersonId;
  std::string Lastname;
  std::string Firstname;
  std::optional<std::string> Patronymic;
  std::optional<std::int64_t> Sex;
  std::int64_t Id = 0;
  std::optional<std::string> BirthDay;
  std::optional<std::int64_t> Citizenship;
  std::optional<std::string> CitizenType;
  std::optional<std::string> Phone;
  std::optional<std::string> Phone2;
  std::optional<std::string> Phone3;
};

struct Person : PersonFields, FieldsStruct<Person, PersonFields>, ScopeForms<Person, PersonScope> {
  // The person as an HTML link for read-only pages: surname, first name,
  // patronymic and, when BirthDay is longer than 10 bytes, its first 10 in
  // parentheses; escaped. "Не назначено" when EmpGUID is 0. The arguments
  // are ignored.
  std::string View_readTag(std::string_view fieldName = {}, const std::any& parent = {},
                           std::span<const std::any> args = {}) const;
  bool IsStruct() const { return true; }

  // ---- Table binding (person_quarn.h) ----
  // PersonView(). A person has no hooks.
  const quarn::View& View() const override;

  // ---- Loaders (loaders.cpp) ----
  // Reads the forms with this EmpGUID (none, without a query, when it is 0),
  // replaces the cache and marks it ready. A database error is fatal.
  Person& PrepareFormulars();
  bool IsFormularsReady() const { return formularsReady; }
  // A copy of the cached forms; fatal "person is not ready for method
  // GetFormulars: ..." before a preparation.
  Formulars GetFormulars() const;
  // The person's own form cache, ready or not; changes reach the person.
  Formulars* GetFormularsPtr() { return &formulars; }

 private:
  friend struct People;

  Formulars formulars;
  bool formularsReady = false;
};

// Same fields, columns and JSON keys as Person; a query filter.
struct PersonFilter : PersonFields {};

struct People : std::vector<Person> {
  using std::vector<Person>::vector;

  // EmpGUID to the person; a later person with the same EmpGUID wins. The
  // pointers refer into this list, which must stay in place while used.
  std::unordered_map<std::int64_t, Person*> ToMap();
  // Copies of the last person of each EmpGUID. Callers may rely on no order;
  // this one keeps the kept persons in list order.
  People Deduplicate() const;
  // The EmpGUID of every person, in list order, repeats kept.
  std::vector<std::int64_t> GetEmpGUIDs() const;

  // ---- Loaders (loaders.cpp) ----
  // Reads the forms of all people with one statement (one per 10,000
  // distinct EmpGUIDs past that many) and appends each to
  // the cache of the person with its EmpGUID (the later of two people with
  // one EmpGUID); caches are not emptied first. Every person is marked
  // ready. No people, no statement. A database error is fatal.
  People& PrepareFormulars();
};

}  // namespace records
