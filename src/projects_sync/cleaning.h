// projects_sync cleaning: the directory's unit list turned into the units a
// run syncs (one per PersNumber, parents as PersNumbers, names normalised)
// and the projects they want. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "projects_sync/model.h"
#include "records/unit.h"

namespace projects_sync {

// The cleaned units by PersNumber. std::map, so that a walk goes in ascending
// PersNumber and two runs on the same data print the same lines. Every unit
// in it has normalised Name and BriefName, ParentId holding the parent's
// PersNumber (0 for a parent that was skipped or is missing), and no cached
// tree (its children pointed into the fetched list).
using UnitMap = std::map<std::int64_t, records::Unit>;

// The winner of two units with one PersNumber, `kept` met first in the list:
// `candidate` when both have a CreateOrderDate and the candidate's is not
// earlier in whole seconds since the epoch; `kept` otherwise.
const records::Unit& newestUnit(const records::Unit& kept, const records::Unit& candidate);

// The text split at runs of Unicode white space (the White_Space property:
// tab to carriage return, U+0085, and the space, line and paragraph
// separators), empty pieces dropped, joined by single spaces.
std::string foldWhiteSpace(std::string_view text);

// The text with its first character mapped to upper case (the simple
// one-to-one mapping), the rest unchanged. Bytes that are not UTF-8 come back
// as U+FFFD.
std::string capitalize(std::string_view text);

// Every character mapped to upper case by the simple mapping; bytes that are
// not UTF-8 come back as U+FFFD.
std::string upperCase(std::string_view text);

// A unit's Name and BriefName as the cleaning leaves them:
// capitalize(foldWhiteSpace(name)) and upperCase(foldWhiteSpace(briefName)),
// each made in one pass.
std::string cleanName(std::string_view name);
std::string cleanBriefName(std::string_view briefName);

// Cleans a fetched list: skips units without PersNumber, with IsHidden 1,
// without Name or without BriefName (in that order); keeps one unit per
// PersNumber by newestUnit in list order; maps parents to PersNumbers through
// every unit that passed the filter (dedupe losers included); normalises Name
// (folded, capitalised; empty stays empty) and BriefName (folded, upper case).
UnitMap cleanUnits(const records::Units& units);

// "BRIEFNAME [PERSNUMBER]" of a cleaned unit.
std::string projectName(const records::Unit& unit);

// The project each unit of cleanUnits(units) wants, in ascending
// PersNumber.
std::vector<WantedProject> WantedProjects(records::Units units);

// WantedProjects of a list handed over one unit at a time, in list order,
// so that the list itself is never held: of each unit that passes the filter
// it keeps its project, names cleaned, and what the dedupe and the parents
// need. Held in one vector and built at once into the kept project, so that
// what the run keeps is not left among freed pieces that the process cannot
// give back. One collector serves one list, on one thread.
class WantedCollector {
 public:
  void Add(const records::Unit& unit);
  // The wanted projects of every unit added, as WantedProjects gives them.
  std::vector<WantedProject> Finish() &&;

 private:
  struct Candidate {
    WantedProject project;  // its parent filled in by Finish
    std::int64_t id = 0;
    std::optional<std::int64_t> parentId;
    std::optional<std::int64_t> created;  // CreateOrderDate in whole seconds
  };
  std::vector<Candidate> passed_;  // in list order
};

}  // namespace projects_sync
