/*
 * Binds the formular record to its columns and adds the behaviour of single records and of lists.
 * The table drives the generic field code; AfterFind trims the unit names that View_readTag later
 * puts into its link, and the list methods index or collect ids from the loaded records.
 */
#include "records/formular.h"

#include <array>
#include <unordered_set>

#include <fmt/core.h>

#include "records/text.h"

namespace records {

namespace {

using F = FormularFields;

// Each row is the field name, its tags with only the column given, and the member, so the JSON key
// falls back to the field name. The array size must match the rows: a larger number would leave
// trailing entries with an empty name.
constexpr std::array<Field<F>, 20> kFields{{
    {"EmpGUID", {"EmpGUID"}, &F::EmpGUID},
    {"PersonId", {"person_id"}, &F::PersonId},
    {"StfCardId", {"StfCardId"}, &F::StfCardId},
    {"PersonnelNumber", {"TabN"}, &F::PersonnelNumber},
    {"FormularType", {"Tip_formular"}, &F::FormularType},
    {"StartDate", {"StartDate"}, &F::StartDate},
    {"EndDate", {"EndDate"}, &F::EndDate},
    {"AppointmentName", {"Name"}, &F::AppointmentName},
    {"AppointmentShortName", {"Prof_BriefName"}, &F::AppointmentShortName},
    {"WorkStart", {"Start_work"}, &F::WorkStart},
    {"Category", {"Category"}, &F::Category},
    {"CategoryCode", {"Cod_Catgory"}, &F::CategoryCode},
    {"UnitName", {"Name_podr"}, &F::UnitName},
    {"UnitShortName", {"Podr_BriefName"}, &F::UnitShortName},
    {"UnitCode", {"Code"}, &F::UnitCode},
    {"ChiefName", {"ChiefName"}, &F::ChiefName},
    {"Rate", {"RateAmount"}, &F::Rate},
    {"IsHead", {"IsHead"}, &F::IsHead},
    {"UnitId", {"OrgDiv"}, &F::UnitId},
    {"PersNumber", {"PersNumber"}, &F::PersNumber},
}};

std::string DateOrEmpty(const std::optional<horal::Date>& date) { return date ? date->String() : std::string(); }

}  // namespace

FieldTable<FormularFields> FormularFields::Table() { return kFields; }

// The parameters are ignored. A short name "HR" with the name "Staff" gives the label "HR
// (Staff)"; without a short name the label is the name alone. The label is escaped once, after it
// is put together.
std::string Formular::View_readTag(std::string_view, const std::any&, std::span<const std::any>) const {
  std::string unit_label = UnitShortName ? *UnitShortName + " (" + UnitName + ")" : UnitName;
  return fmt::format("<a href=\"/vel/formulars/{}?fullscreen=true\">{} — {}: [{}] {} — {}</a>", StfCardId,
                     HtmlEscape(DateOrEmpty(StartDate)), HtmlEscape(DateOrEmpty(EndDate)), HtmlEscape(UnitCode),
                     HtmlEscape(AppointmentName), HtmlEscape(unit_label));
}

core::Error Formular::AfterFind() {
  if (UnitShortName) TrimSpaces(*UnitShortName);
  TrimSpaces(UnitName);
  return {};
}

// The map points into this list, so it must not outlive the list or be used after its elements
// move. When two records share a StfCardId, the later one wins.
std::unordered_map<std::int64_t, Formular*> Formulars::ToMap() {
  std::unordered_map<std::int64_t, Formular*> map;
  map.reserve(size());
  for (Formular& f : *this) map[f.StfCardId] = &f;
  return map;
}

// Keeps list order and repeats, unlike GetEmpGUIDs.
std::vector<std::int64_t> Formulars::GetStfCardIds() const {
  std::vector<std::int64_t> ids;
  ids.reserve(size());
  for (const Formular& f : *this) ids.push_back(f.StfCardId);
  return ids;
}

// Each id appears once, in no particular order, because the result is copied from a hash set.
std::vector<std::int64_t> Formulars::GetEmpGUIDs() const {
  std::unordered_set<std::int64_t> distinct;
  for (const Formular& f : *this) distinct.insert(f.EmpGUID);
  return {distinct.begin(), distinct.end()};
}

}  // namespace records
