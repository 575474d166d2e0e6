#include "projects_sync/cleaning.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_map>

#include <fmt/core.h>
#include <fmt/format.h>

#include "core/text.h"
#include "core/unicode.h"

namespace projects_sync {
namespace {

// The length of the run at the start of `text` that re-encoding leaves as it
// is: valid UTF-8 (ASCII and two-byte sequences seen as valid here).
std::size_t validRun(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      ++i;
    } else if (byte >= 0xC2 && byte <= 0xDF && i + 1 < text.size() &&
               (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      i += 2;
    } else {
      const core::Rune rune = core::DecodeRune(text.substr(i));
      if (!rune.valid) break;
      i += rune.size;
    }
  }
  return i;
}

// `text` re-encoded with its first `count` characters mapped to upper case; a
// byte that starts no valid UTF-8 sequence becomes U+FFFD. ASCII is mapped
// without a look-up in the Unicode tables (its simple upper case is A to Z);
// after the first `count` characters, valid runs are copied whole.
std::string upperCaseFirst(std::string_view text, std::size_t count) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0, index = 0; i < text.size(); ++index) {
    if (index >= count) {
      const std::size_t run = validRun(text.substr(i));
      out.append(text.substr(i, run));
      i += run;
      if (i == text.size()) break;
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out.push_back(index < count ? core::AsciiUpper(text[i]) : text[i]);
      ++i;
      continue;
    }
    const core::Rune rune = core::DecodeRune(text.substr(i));
    core::AppendRune(out, index < count ? core::SimpleUpperCase(rune.code) : rune.code);
    i += rune.size;
  }
  return out;
}

// The ASCII white space: what IsWhiteSpace says of a byte below 0x80.
constexpr bool isAsciiSpace(unsigned char byte) { return (byte >= 0x09 && byte <= 0x0D) || byte == ' '; }

// The length of the run at the start of `text` that holds no white space. A
// byte that starts no white space is passed by without decoding.
std::size_t runWithoutSpace(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (isAsciiSpace(byte)) break;
      ++i;
    } else if (!core::MayStartWhiteSpace(byte)) {
      ++i;
    } else {
      const core::Rune rune = core::DecodeRune(text.substr(i));
      if (core::IsWhiteSpace(rune.code)) break;
      i += rune.size;
    }
  }
  return i;
}

// The end of the run from `at` of characters that are surely valid and no
// white space: ASCII but its white space, and two-byte sequences but those
// of U+0080 to U+00BF (among them U+0085 and U+00A0).
std::size_t plainRunEnd(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if (isAsciiSpace(byte)) break;
      ++at;
    } else if (byte >= 0xC3 && byte <= 0xDF && at + 1 < text.size() &&
               (static_cast<unsigned char>(text[at + 1]) & 0xC0) == 0x80) {
      at += 2;
    } else {
      break;
    }
  }
  return at;
}

// upperCaseFirst(foldWhiteSpace(text), count) in one pass. Each character is
// seen where both passes see it (a valid sequence holds no byte that starts
// white space, and what surrounds a piece, white space or the one space,
// continues no sequence); the characters copied unchanged are appended in
// runs.
std::string foldedUpperCaseFirst(std::string_view text, std::size_t count) {
  std::string out;
  out.reserve(text.size());
  std::size_t index = 0;       // characters appended
  std::size_t copied = 0;      // the start of the run to copy, when `copying`
  bool copying = false;
  bool spaced = false;         // white space since the last character
  const auto flush = [&](std::size_t at) {
    if (copying) out.append(text.substr(copied, at - copied));
    copying = false;
  };
  for (std::size_t i = 0; i < text.size();) {
    if (copying) {
      i = plainRunEnd(text, i);
      if (i == text.size()) break;
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    const core::Rune rune = core::DecodeRune(text.substr(i));
    const bool space =
        byte < 0x80 ? isAsciiSpace(byte) : core::MayStartWhiteSpace(byte) && core::IsWhiteSpace(rune.code);
    if (space) {
      flush(i);
      spaced = true;
    } else {
      // A run copied is flushed at the white space after it.
      if (spaced && !out.empty()) out.push_back(' ');
      spaced = false;
      if (index < count || !rune.valid) {
        flush(i);
        if (byte < 0x80) {
          out.push_back(core::AsciiUpper(text[i]));
        } else {
          core::AppendRune(out, rune.valid ? core::SimpleUpperCase(rune.code) : core::kReplacementCharacter);
        }
      } else if (!copying) {
        copying = true;
        copied = i;
      }
      ++index;
    }
    i += rune.size;
  }
  flush(text.size());
  return out;
}

// CreateOrderDate in whole seconds since the epoch, the form the dedupe
// compares.
std::optional<std::int64_t> createdSecond(const records::Unit& unit) {
  if (!unit.CreateOrderDate) return std::nullopt;
  return unit.CreateOrderDate->Unix();
}

// Whether a unit created at `candidate` replaces one created at `kept`.
bool replaces(std::optional<std::int64_t> kept, std::optional<std::int64_t> candidate) {
  return kept && candidate && *candidate >= *kept;
}

// Whether a fetched unit takes part in the cleaning at all.
bool passes(const records::Unit& unit) {
  return unit.PersNumber && unit.IsHidden != 1 && unit.Name && unit.BriefName;
}

// A unit's parent as a PersNumber: absent stays absent, an Id no unit that
// passed the filter has becomes 0.
std::optional<std::int64_t> parentPersNumber(const std::unordered_map<std::int64_t, std::int64_t>& persNumberById,
                                             std::optional<std::int64_t> parentId) {
  if (!parentId) return std::nullopt;
  const auto parent = persNumberById.find(*parentId);
  return parent == persNumberById.end() ? 0 : parent->second;
}

}  // namespace

const records::Unit& newestUnit(const records::Unit& kept, const records::Unit& candidate) {
  return replaces(createdSecond(kept), createdSecond(candidate)) ? candidate : kept;
}

std::string foldWhiteSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t piece = runWithoutSpace(text.substr(i));
    if (piece > 0) {
      // One space between pieces, none before the first.
      if (!out.empty()) out.push_back(' ');
      out.append(text.substr(i, piece));
      i += piece;
    }
    if (i < text.size()) i += core::DecodeRune(text.substr(i)).size;  // the white space after it
  }
  return out;
}

std::string capitalize(std::string_view text) { return upperCaseFirst(text, 1); }

std::string upperCase(std::string_view text) { return upperCaseFirst(text, text.size()); }

std::string cleanName(std::string_view name) { return foldedUpperCaseFirst(name, 1); }

std::string cleanBriefName(std::string_view briefName) { return foldedUpperCaseFirst(briefName, briefName.size()); }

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
    if (!passes(unit)) continue;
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
  unit.ParentId = parentPersNumber(k.persNumberById, unit.ParentId);
  unit.Name = cleanName(*unit.Name);
  unit.BriefName = cleanBriefName(*unit.BriefName);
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

void WantedCollector::Add(const records::Unit& unit) {
  if (!passes(unit)) return;
  Candidate& c = passed_.emplace_back();
  c.id = unit.Id;
  c.parentId = unit.ParentId;
  c.created = createdSecond(unit);
  c.project.persNumber = *unit.PersNumber;
  c.project.briefName = cleanBriefName(*unit.BriefName);
  // projectName's form, without a format string to read per unit.
  const fmt::format_int persNumber(c.project.persNumber);
  c.project.name.reserve(c.project.briefName.size() + persNumber.size() + 3);
  c.project.name.append(c.project.briefName).append(" [").append(persNumber.data(), persNumber.size()).push_back(']');
  c.project.description = cleanName(*unit.Name);
}

std::vector<WantedProject> WantedCollector::Finish() && {
  // Every unit that passed, by Id, a later one of an Id replacing the
  // earlier: the parents' PersNumbers.
  using IdAndPersNumber = std::pair<std::int64_t, std::int64_t>;
  std::vector<IdAndPersNumber> persNumberById;
  persNumberById.reserve(passed_.size());
  for (const Candidate& c : passed_) persNumberById.emplace_back(c.id, c.project.persNumber);
  std::ranges::stable_sort(persNumberById, {}, &IdAndPersNumber::first);
  const auto parentOf = [&persNumberById](std::optional<std::int64_t> parentId) -> std::optional<std::int64_t> {
    if (!parentId) return std::nullopt;
    const auto after = std::ranges::upper_bound(persNumberById, *parentId, {}, &IdAndPersNumber::first);
    return after == persNumberById.begin() || std::prev(after)->first != *parentId ? 0 : std::prev(after)->second;
  };

  // Each PersNumber's units in list order, the newest kept: their places
  // sorted, not the candidates, which are moved once, into the result.
  using PersNumberAndPlace = std::pair<std::int64_t, std::size_t>;
  std::vector<PersNumberAndPlace> order;
  order.reserve(passed_.size());
  for (std::size_t i = 0; i < passed_.size(); ++i) order.emplace_back(passed_[i].project.persNumber, i);
  std::ranges::sort(order);
  std::vector<WantedProject> wanted;
  wanted.reserve(passed_.size());
  for (std::size_t first = 0; first < order.size();) {
    std::size_t kept = order[first].second;
    std::size_t next = first + 1;
    for (; next < order.size() && order[next].first == order[first].first; ++next) {
      if (replaces(passed_[kept].created, passed_[order[next].second].created)) kept = order[next].second;
    }
    passed_[kept].project.parentPersNumber = parentOf(passed_[kept].parentId);
    wanted.push_back(std::move(passed_[kept].project));
    first = next;
  }
  return wanted;
}

std::vector<WantedProject> WantedProjects(records::Units units) {
  WantedCollector collector;
  for (records::Unit& unit : units) collector.Add(unit);
  return std::move(collector).Finish();
}

}  // namespace projects_sync
