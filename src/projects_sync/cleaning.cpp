#include "projects_sync/cleaning.h"

#include <unordered_map>

#include <fmt/core.h>

#include "core/unicode.h"

namespace projects_sync {
namespace {

// `text` re-encoded with its first `count` characters mapped to upper case; a
// byte that starts no valid UTF-8 sequence becomes U+FFFD.
std::string upperCaseFirst(std::string_view text, std::size_t count) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0, index = 0; i < text.size(); ++index) {
    const core::Rune rune = core::DecodeRune(text.substr(i));
    core::AppendRune(out, index < count ? core::SimpleUpperCase(rune.code) : rune.code);
    i += rune.size;
  }
  return out;
}

}  // namespace

const records::Unit& newestUnit(const records::Unit& kept, const records::Unit& candidate) {
  if (kept.CreateOrderDate && candidate.CreateOrderDate &&
      candidate.CreateOrderDate->Unix() >= kept.CreateOrderDate->Unix()) {
    return candidate;
  }
  return kept;
}

std::string foldWhiteSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;  // white space seen since the last piece
  for (std::size_t i = 0; i < text.size();) {
    const core::Rune rune = core::DecodeRune(text.substr(i));
    if (core::IsWhiteSpace(rune.code)) {
      pending_space = true;
    } else {
      if (pending_space && !out.empty()) out.push_back(' ');
      pending_space = false;
      out.append(text.substr(i, rune.size));
    }
    i += rune.size;
  }
  return out;
}

std::string capitalize(std::string_view text) { return upperCaseFirst(text, 1); }

std::string upperCase(std::string_view text) { return upperCaseFirst(text, text.size()); }

namespace {

// Which unit of a fetched list is kept for each PersNumber, and the
// PersNumber of every unit that passed the filter, by Id.
struct Kept {
  std::map<std::int64_t, std::size_t> indexByPersNumber;
  std::unordered_map<std::int64_t, std::int64_t> persNumberById;
};

Kept kept(const records::Units& units) {
  Kept k;
  k.persNumberById.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const records::Unit& unit = units[i];
    if (!unit.PersNumber || unit.IsHidden == 1 || !unit.Name || !unit.BriefName) continue;
    k.persNumberById[unit.Id] = *unit.PersNumber;
    const auto [entry, inserted] = k.indexByPersNumber.try_emplace(*unit.PersNumber, i);
    if (!inserted && &newestUnit(units[entry->second], unit) == &unit) entry->second = i;
  }
  return k;
}

// A kept unit cleaned in place: no cached tree, the parent as a PersNumber,
// the names normalised.
void clean(records::Unit& unit, const Kept& k) {
  unit.Flush();
  if (unit.ParentId) {
    const auto parent = k.persNumberById.find(*unit.ParentId);
    unit.ParentId = parent == k.persNumberById.end() ? 0 : parent->second;
  }
  unit.Name = capitalize(foldWhiteSpace(*unit.Name));
  unit.BriefName = upperCase(foldWhiteSpace(*unit.BriefName));
}

}  // namespace

UnitMap cleanUnits(const records::Units& units) {
  const Kept k = kept(units);
  UnitMap map;
  for (const auto& [persNumber, index] : k.indexByPersNumber) clean(map.emplace(persNumber, units[index]).first->second, k);
  return map;
}

std::string projectName(const records::Unit& unit) {
  return fmt::format("{} [{}]", unit.BriefName.value_or(""), unit.PersNumber.value_or(0));
}

std::vector<WantedProject> WantedProjects(records::Units units) {
  const Kept k = kept(units);
  std::vector<WantedProject> wanted;
  wanted.reserve(k.indexByPersNumber.size());
  for (const auto& [persNumber, index] : k.indexByPersNumber) {
    records::Unit& unit = units[index];
    clean(unit, k);
    std::string name = projectName(unit);  // before the names are moved out
    wanted.push_back(WantedProject{.persNumber = persNumber,
                                   .briefName = std::move(*unit.BriefName),
                                   .name = std::move(name),
                                   .description = std::move(*unit.Name),
                                   .parentPersNumber = unit.ParentId});
  }
  return wanted;
}

}  // namespace projects_sync
