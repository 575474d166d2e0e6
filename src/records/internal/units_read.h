// The unit list read by a fast JSON reader (simdjson), one element at a time:
// the first path of records::DecodeJsonEach, which leaves to its own reader
// (nlohmann's) every text this one is not sure to read as that reader does.
// Also what both readers share: the search of a field by its JSON key and
// the test of a calendar value's text. Reentrant: each thread keeps a parser
// of its own.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "core/text.h"
#include "records/fields.h"
#include "records/unit.h"

namespace records::internal {

// Hands each unit of `json`, a JSON array of objects, to `each` as
// DecodeJsonEach does (each decoded into `scratch`, from a fresh unit), and
// returns true once the whole text was read. Returns false, with `handed`
// the number of units handed over before, at the first thing it is not sure
// the other reader takes as it does: a text that is no array (the null list
// among them), an element that is no object, a value of another kind than
// its field's (a number for a real field too), an integer beyond the int64
// range, a calendar text with an escape or that does not parse, nesting
// deeper than the fast reader's bound (1,024 levels), or any syntax error. The caller reads
// the text again with that reader, skipping the units handed over, which
// gives every message and value it gives alone.
bool DecodeUnitsEach(std::string_view json, Unit& scratch, const std::function<void(Unit&)>& each,
                     std::size_t& handed);

// A text with no quote, backslash or control character: its JSON string is
// the text between quotes, which is what the calendar values parse.
inline bool IsPlainJsonText(std::string_view text) {
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || c < 0x20) return false;
  }
  return true;
}

// The field whose JSON key matches `name` regardless of ASCII letter case.
// Members usually come in table order, so the search starts at `next`, which
// it leaves just after the match.
template <class Fields>
const Field<Fields>* FindJsonKey(const FieldTable<Fields>& table, std::string_view name, std::size_t& next) {
  const std::size_t n = table.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = next + i < n ? next + i : next + i - n;
    if (core::EqualFoldAscii(table[at].JsonKey(), name)) {
      next = at + 1 < n ? at + 1 : 0;
      return &table[at];
    }
  }
  return nullptr;
}

}  // namespace records::internal
