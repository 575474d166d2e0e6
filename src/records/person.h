// Person: a member of staff (database view "face_view"); People, its list.
// Plain values; a record or list belongs to one thread at a time.
#pragma once

#include <any>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/fields.h"

namespace records {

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

struct Person : PersonFields {
  // The person as an HTML link for read-only pages: surname, first name,
  // patronymic and, when BirthDay is longer than 10 bytes, its first 10 in
  // parentheses; escaped. "Не назначено" when EmpGUID is 0. The arguments
  // are ignored.
  std::string View_readTag(std::string_view fieldName = {}, const std::any& parent = {},
                           std::span<const std::any> args = {}) const;
  bool IsStruct() const { return true; }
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
};

}  // namespace records
