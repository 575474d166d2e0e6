/*
 * Maps a person's fields to columns, renders a person as an HTML link, and indexes, thins or lists
 * people by EmpGUID. The list methods take EmpGUID as the identity, so persons that still have 0
 * count as one in ToMap and Deduplicate.
 */
#include "records/person.h"

#include <array>

#include <fmt/core.h>

#include "records/text.h"

namespace records {

namespace {

using P = PersonFields;

constexpr std::array<Field<P>, 13> kFields{{
    {"EmpGUID", {"EmpGUID"}, &P::EmpGUID},
    {"PersonId", {"person_id", "person_id"}, &P::PersonId},
    {"Lastname", {"SurName", "SurName"}, &P::Lastname},
    {"Firstname", {"FirstName", "FirstName"}, &P::Firstname},
    {"Patronymic", {"MiddleName", "MiddleName"}, &P::Patronymic},
    {"Sex", {"Sex"}, &P::Sex},
    {"Id", {"_Id", "_Id"}, &P::Id},
    {"BirthDay", {"BirthDay"}, &P::BirthDay},
    {"Citizenship", {"Citizenship"}, &P::Citizenship},
    {"CitizenType", {"CitizenType"}, &P::CitizenType},
    {"Phone", {"Phone"}, &P::Phone},
    {"Phone2", {"Phone2"}, &P::Phone2},
    {"Phone3", {"Phone3"}, &P::Phone3},
}};

}  // namespace

FieldTable<PersonFields> PersonFields::Table() { return kFields; }

std::string Person::View_readTag(std::string_view, const std::any&, std::span<const std::any>) const {
  if (EmpGUID == 0) return std::string(kNotAssigned);
  std::string label = Lastname + " " + Firstname;
  if (Patronymic) label += " " + *Patronymic;
  // A longer timestamp is cut to its date: "1980-05-17T00:00:00" adds " (1980-05-17)", while a
  // value of exactly 10 bytes adds nothing.
  if (BirthDay && BirthDay->size() > 10) label += " (" + BirthDay->substr(0, 10) + ")";
  return fmt::format("<a href=\"/vel/people/{}?fullscreen=true\">{}</a>", EmpGUID, HtmlEscape(label));
}

std::unordered_map<std::int64_t, Person*> People::ToMap() {
  std::unordered_map<std::int64_t, Person*> map;
  map.reserve(size());
  for (Person& p : *this) map[p.EmpGUID] = &p;
  return map;
}

People People::Deduplicate() const {
  std::unordered_map<std::int64_t, const Person*> last;
  // Later persons overwrite earlier ones, so each entry ends as the address of the last: EmpGUIDs
  // 7, 9, 7 keep the second and third persons.
  for (const Person& p : *this) last[p.EmpGUID] = &p;
  People kept;
  kept.reserve(last.size());
  for (const Person& p : *this) {
    // Comparing addresses, not fields, picks exactly one person per EmpGUID.
    if (last[p.EmpGUID] == &p) kept.push_back(p);
  }
  return kept;
}

std::vector<std::int64_t> People::GetEmpGUIDs() const {
  std::vector<std::int64_t> guids;
  guids.reserve(size());
  for (const Person& p : *this) guids.push_back(p.EmpGUID);
  return guids;
}

}  // namespace records
