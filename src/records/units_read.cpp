#include "records/internal/units_read.h"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <simdjson.h>

namespace records::internal {
namespace {

// Stores one value into its field as the other reader's Store does; false
// where that reader might do otherwise or fail.
struct FastStore {
  simdjson::dom::element v;

  bool operator()(std::int64_t* target) const {
    if (v.is_null()) return true;
    // A whole number beyond the int64 range is an unsigned one here.
    if (v.type() != simdjson::dom::element_type::INT64) return false;
    *target = v.get_int64().value_unsafe();
    return true;
  }
  bool operator()(double*) const { return false; }
  bool operator()(float*) const { return false; }
  bool operator()(bool* target) const {
    if (v.is_null()) return true;
    if (!v.is_bool()) return false;
    *target = v.get_bool().value_unsafe();
    return true;
  }
  bool operator()(std::string* target) const {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    target->assign(v.get_string().value_unsafe());
    return true;
  }
  template <class Calendar>
  requires std::is_same_v<Calendar, horal::Time> || std::is_same_v<Calendar, horal::Date>
  bool operator()(Calendar* target) const {
    std::string_view text;
    if (v.get_string().get(text) != simdjson::SUCCESS || !IsPlainJsonText(text)) return false;
    return !target->UnmarshalJSON(text);
  }
  template <class T>
  bool operator()(std::optional<T>* target) const {
    if (v.is_null()) {
      target->reset();
      return true;
    }
    T value{};
    if (!(*this)(&value)) return false;
    *target = std::move(value);
    return true;
  }
};

// The fields of the members by their place in an object. A list's objects
// usually name their members alike and in one order, so the key at a place
// is mostly the one the object before had there: compared exactly, it spares
// the search by letter case.
class FieldsByPlace {
 public:
  const Field<UnitFields>* Find(std::size_t place, std::string_view key) {
    if (place < known_.size() && known_[place].first == key) return known_[place].second;
    const Field<UnitFields>* field = FindJsonKey(table_, key, next_);
    if (place >= known_.size()) known_.resize(place + 1);
    known_[place] = {std::string(key), field};
    return field;
  }

 private:
  FieldTable<UnitFields> table_ = UnitFields::Table();
  std::size_t next_ = 0;
  std::vector<std::pair<std::string, const Field<UnitFields>*>> known_;
};

bool DecodeUnit(simdjson::dom::object object, Unit& unit, FieldsByPlace& fields) {
  std::size_t place = 0;
  for (const auto [key, value] : object) {
    const Field<UnitFields>* field = fields.Find(place++, key);
    if (field != nullptr && !std::visit(FastStore{value}, field->Ref(static_cast<UnitFields&>(unit)))) return false;
  }
  return true;
}

}  // namespace

bool DecodeUnitsEach(std::string_view json, Unit& scratch, const std::function<void(Unit&)>& each,
                     std::size_t& handed) {
  handed = 0;
  // One parser per thread, reused from element to element and from call to
  // call: its buffers grow to the longest element and stay.
  thread_local simdjson::dom::parser parser;
  FieldsByPlace fields;
  std::size_t at = core::SkipJsonSpace(json, 0);
  if (at == json.size() || json[at] != '[') return false;
  at = core::SkipJsonSpace(json, at + 1);
  if (at < json.size() && json[at] == ']') return core::SkipJsonSpace(json, at + 1) == json.size();
  for (;;) {
    if (at == json.size() || json[at] != '{') return false;
    const std::size_t end = core::JsonContainerEnd(json, at);
    if (end == std::string_view::npos) return false;
    // The parser reads SIMDJSON_PADDING bytes past the element: the rest of
    // the text serves while it is that long, the last elements are copied.
    const bool padded = json.size() - end >= simdjson::SIMDJSON_PADDING;
    simdjson::dom::object object;
    if (parser.parse(json.data() + at, end - at, !padded).get(object) != simdjson::SUCCESS) return false;
    scratch = Unit{};
    if (!DecodeUnit(object, scratch, fields)) return false;
    each(scratch);
    ++handed;
    at = core::SkipJsonSpace(json, end);
    if (at < json.size() && json[at] == ']') return core::SkipJsonSpace(json, at + 1) == json.size();
    if (at == json.size() || json[at] != ',') return false;
    at = core::SkipJsonSpace(json, at + 1);
  }
}

}  // namespace records::internal
