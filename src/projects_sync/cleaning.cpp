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

UnitMap cleanUnits(const records::Units& units) {
  std::unordered_map<std::int64_t, std::int64_t> persNumberById;
  UnitMap map;
  for (const records::Unit& unit : units) {
    if (!unit.PersNumber || unit.IsHidden == 1 || !unit.Name || !unit.BriefName) continue;
    persNumberById[unit.Id] = *unit.PersNumber;
    const auto [entry, inserted] = map.try_emplace(*unit.PersNumber, unit);
    if (!inserted && &newestUnit(entry->second, unit) == &unit) entry->second = unit;
  }
  for (auto& [persNumber, unit] : map) {
    unit.Flush();
    if (unit.ParentId) {
      const auto parent = persNumberById.find(*unit.ParentId);
      unit.ParentId = parent == persNumberById.end() ? 0 : parent->second;
    }
    unit.Name = capitalize(foldWhiteSpace(*unit.Name));
    unit.BriefName = upperCase(foldWhiteSpace(*unit.BriefName));
  }
  return map;
}

std::string projectName(const records::Unit& unit) {
  return fmt::format("{} [{}]", unit.BriefName.value_or(""), unit.PersNumber.value_or(0));
}

std::vector<WantedProject> WantedProjects(const UnitMap& units) {
  std::vector<WantedProject> wanted;
  wanted.reserve(units.size());
  for (const auto& [persNumber, unit] : units) {
    wanted.push_back(WantedProject{.persNumber = persNumber,
                                   .briefName = unit.BriefName.value_or(""),
                                   .name = projectName(unit),
                                   .description = unit.Name.value_or(""),
                                   .parentPersNumber = unit.ParentId});
  }
  return wanted;
}

}  // namespace projects_sync
