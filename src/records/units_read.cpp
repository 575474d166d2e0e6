#include "records/internal/units_read.h"

#include <bit>
#include <charconv>
#include <cstring>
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

// One scalar member value as either reader below sees it; Other stands for
// whatever the store does not take (a real number, an unsigned integer, a
// container).
struct Scalar {
  enum class Kind { Null, Bool, Integer, String, Other };
  Kind kind = Kind::Other;
  bool boolean = false;
  std::int64_t integer = 0;
  std::string_view text;  // a string's content
};

// Stores one value into its field as the other reader's Store does; false
// where that reader might do otherwise or fail.
struct FastStore {
  const Scalar& v;

  bool operator()(std::int64_t* target) const {
    if (v.kind == Scalar::Kind::Null) return true;
    if (v.kind != Scalar::Kind::Integer) return false;
    *target = v.integer;
    return true;
  }
  bool operator()(double*) const { return false; }
  bool operator()(float*) const { return false; }
  bool operator()(bool* target) const {
    if (v.kind == Scalar::Kind::Null) return true;
    if (v.kind != Scalar::Kind::Bool) return false;
    *target = v.boolean;
    return true;
  }
  bool operator()(std::string* target) const {
    if (v.kind == Scalar::Kind::Null) return true;
    if (v.kind != Scalar::Kind::String) return false;
    target->assign(v.text);
    return true;
  }
  template <class Calendar>
  requires std::is_same_v<Calendar, horal::Time> || std::is_same_v<Calendar, horal::Date>
  bool operator()(Calendar* target) const {
    if (v.kind != Scalar::Kind::String || !IsPlainJsonText(v.text)) return false;
    return !target->UnmarshalJSON(v.text);
  }
  bool operator()(std::optional<std::string>* target) const {
    if (v.kind == Scalar::Kind::Null) {
      target->reset();
      return true;
    }
    if (v.kind != Scalar::Kind::String) return false;
    if (target->has_value()) {
      (*target)->assign(v.text);
    } else {
      target->emplace(v.text);
    }
    return true;
  }
  template <class T>
  bool operator()(std::optional<T>* target) const {
    if (v.kind == Scalar::Kind::Null) {
      target->reset();
      return true;
    }
    T value{};
    if (!(*this)(&value)) return false;
    *target = std::move(value);
    return true;
  }
};

Scalar ScalarOf(simdjson::dom::element element) {
  Scalar s;
  switch (element.type()) {
    case simdjson::dom::element_type::NULL_VALUE:
      s.kind = Scalar::Kind::Null;
      break;
    case simdjson::dom::element_type::BOOL:
      s.kind = Scalar::Kind::Bool;
      s.boolean = element.get_bool().value_unsafe();
      break;
    // A whole number beyond the int64 range is an unsigned one here.
    case simdjson::dom::element_type::INT64:
      s.kind = Scalar::Kind::Integer;
      s.integer = element.get_int64().value_unsafe();
      break;
    case simdjson::dom::element_type::STRING:
      s.kind = Scalar::Kind::String;
      s.text = element.get_string().value_unsafe();
      break;
    default:
      break;
  }
  return s;
}

// The fields of the members by their place in an object, as references into
// the one unit every object is decoded into. A list's objects usually name
// their members alike and in one order, so the key at a place is mostly the
// one the object before had there: compared exactly, it spares the search by
// letter case. The unit is reused from object to object, its texts keeping
// their buffers: what an object does not set is reset after it.
class FieldsByPlace {
 public:
  explicit FieldsByPlace(Unit& unit) : unit_(unit) {}

  // Before an object: nothing set yet.
  void Begin() { set_ = 0; }

  // What the fields know of the member at a place in the object.
  struct Known {
    std::string key;
    bool plainKey = false;          // the key holds no quote, backslash or control
    std::optional<FieldRef> field;  // none for a key no field has
    std::size_t index = 0;          // the field's row in the table
  };

  // The member at `place` named `key`.
  const Known& Find(std::size_t place, std::string_view key) {
    return place < known_.size() && known_[place].key == key ? known_[place] : Learn(place, key);
  }
  // The member the object before had at `place`, if any: mostly this one's.
  const Known* Before(std::size_t place) const { return place < known_.size() ? &known_[place] : nullptr; }

  // Stores the member's value; false where the other reader might do
  // otherwise.
  bool Store(const Known& known, const Scalar& value) {
    if (!known.field) return true;
    if (!std::visit(FastStore{value}, *known.field)) return false;
    // Null sets only a nullable field, to what the reset gives it too.
    if (value.kind != Scalar::Kind::Null) set_ |= std::uint64_t{1} << known.index;
    return true;
  }

  // After an object: the fields it did not set as a fresh unit has them,
  // and none of the unit's cached state.
  void End() {
    for (std::size_t i = 0; i < table_.size(); ++i) {
      if ((set_ >> i & 1) != 0) continue;
      std::visit([](auto* field) { *field = std::remove_pointer_t<decltype(field)>(); }, table_[i].Ref(unit_));
    }
    unit_.Flush();
  }

 private:
  [[gnu::noinline]] const Known& Learn(std::size_t place, std::string_view key) {
    const Field<UnitFields>* field = FindJsonKey(table_, key, next_);
    if (place >= known_.size()) known_.resize(place + 1);
    Known& known = known_[place];
    known.key.assign(key);
    known.plainKey = IsPlainJsonText(key);
    known.field = field == nullptr ? std::nullopt : std::optional(field->Ref(static_cast<UnitFields&>(unit_)));
    known.index = field == nullptr ? 0 : static_cast<std::size_t>(field - table_.data());
    return known;
  }

  Unit& unit_;
  FieldTable<UnitFields> table_ = UnitFields::Table();
  std::uint64_t set_ = 0;  // by table row; a unit has 17 fields
  std::size_t next_ = 0;
  std::vector<Known> known_;
};

bool DecodeUnit(simdjson::dom::object object, FieldsByPlace& fields) {
  std::size_t place = 0;
  for (const auto [key, value] : object) {
    if (!fields.Store(fields.Find(place++, key), ScalarOf(value))) return false;
  }
  return true;
}

// ---- the plain reader --------------------------------------------------------

// The bytes of `word` (read in memory order) that are a quote, a backslash
// or a control character, the bytes that end the plain part of a JSON
// string, each marked by its high bit. The lowest mark is exact; a mark
// above it may be false (the subtraction borrows).
constexpr std::uint64_t StringStops(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  const auto below = [](std::uint64_t w, std::uint64_t n) { return (w - kOnes * n) & ~w & kHighs; };
  return below(word, 0x20) | below(word ^ (kOnes * '"'), 1) | below(word ^ (kOnes * '\\'), 1);
}

// Whether the `size` bytes at `a` and `b` are the same. A member's key is
// mostly 4 to 16 bytes long: two overlapping words compare it without a call.
bool SameBytes(const char* a, const char* b, std::size_t size) {
  const auto same = [a, b](std::size_t at, auto word) {
    decltype(word) x;
    decltype(word) y;
    std::memcpy(&x, a + at, sizeof x);
    std::memcpy(&y, b + at, sizeof y);
    return x == y;
  };
  if (size >= 8 && size <= 16) return same(0, std::uint64_t{}) && same(size - 8, std::uint64_t{});
  if (size >= 4 && size < 8) return same(0, std::uint32_t{}) && same(size - 4, std::uint32_t{});
  return std::memcmp(a, b, size) == 0;
}

// Reads the commonest shape of a unit object by itself, without a parser:
// members whose values are strings without escapes, integers in the int64
// range, true, false and null. At anything else, an escape, a nested value,
// a real number, a control character, a syntax error, it gives up, and the
// object is read again by simdjson. The text must be valid UTF-8 (checked
// once for the whole list), so that its strings' bytes need no decoding.
class PlainReader {
 public:
  PlainReader(std::string_view json, std::size_t at) : at_(json.data() + at), end_(json.data() + json.size()) {}

  // The object at the offset given, decoded through `fields`; the offset just
  // past it, or npos where the reader gave up.
  std::size_t Object(std::string_view json, FieldsByPlace& fields) {
    if (!Take('{')) return std::string_view::npos;
    SkipSpace();
    if (Take('}')) return Offset(json);
    for (std::size_t place = 0;; ++place) {
      const FieldsByPlace::Known* known = Key(fields, place);
      if (known == nullptr) return std::string_view::npos;
      SkipSpace();
      if (!Take(':')) return std::string_view::npos;
      SkipSpace();
      Scalar value;
      if (!Value(value) || !fields.Store(*known, value)) return std::string_view::npos;
      SkipSpace();
      if (Take('}')) return Offset(json);
      if (!Take(',')) return std::string_view::npos;
      SkipSpace();
    }
  }

 private:
  std::size_t Offset(std::string_view json) const { return static_cast<std::size_t>(at_ - json.data()); }

  // The member whose key is next. Mostly it is the one the object before had
  // at this place: a key without quote or backslash is its text between
  // quotes, so a comparison reads it.
  const FieldsByPlace::Known* Key(FieldsByPlace& fields, std::size_t place) {
    const FieldsByPlace::Known* before = fields.Before(place);
    if (before != nullptr && before->plainKey) {
      const std::size_t size = before->key.size();
      if (static_cast<std::size_t>(end_ - at_) > size + 1 && *at_ == '"' && at_[size + 1] == '"' &&
          SameBytes(at_ + 1, before->key.data(), size)) {
        at_ += size + 2;
        return before;
      }
    }
    std::string_view key;
    if (!String(key)) return nullptr;
    return &fields.Find(place, key);
  }

  bool Take(char c) {
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }
  void SkipSpace() {
    // Mostly there is none: one test passes any byte above the space.
    if (at_ != end_ && static_cast<unsigned char>(*at_) <= ' ') SkipSomeSpace();
  }
  [[gnu::noinline]] void SkipSomeSpace() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }
  bool IsDigit() const { return at_ != end_ && *at_ >= '0' && *at_ <= '9'; }

  bool String(std::string_view& text) {
    if (!Take('"')) return false;
    const char* start = at_;
    // Eight bytes at a time to the first stop, the last few byte by byte.
    for (std::uint64_t word = 0; end_ - at_ >= 8; at_ += 8) {
      std::memcpy(&word, at_, 8);
      const std::uint64_t inOrder = std::endian::native == std::endian::little ? word : std::byteswap(word);
      if (const std::uint64_t stops = StringStops(inOrder)) {
        at_ += std::countr_zero(stops) / 8;
        return StringEnd(start, text);
      }
    }
    while (at_ != end_ && *at_ != '"' && *at_ != '\\' && static_cast<unsigned char>(*at_) >= 0x20) ++at_;
    return StringEnd(start, text);
  }
  // The string's content once the scan stopped: at its closing quote, or
  // false.
  bool StringEnd(const char* start, std::string_view& text) {
    if (at_ == end_ || *at_ != '"') return false;
    text = std::string_view(start, static_cast<std::size_t>(at_ - start));
    ++at_;
    return true;
  }

  bool Word(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // An integer as JSON writes it: no leading zero, no fraction or exponent.
  bool Integer(std::int64_t& value) {
    const char* start = at_;
    const bool negative = Take('-');
    if (!IsDigit()) return false;
    std::uint64_t magnitude = 0;  // wraps past nineteen digits, unused then
    if (*at_ == '0') {
      ++at_;
    } else {
      for (; IsDigit(); ++at_) magnitude = magnitude * 10 + static_cast<std::uint64_t>(*at_ - '0');
    }
    if (IsDigit() || (at_ != end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E'))) return false;
    // Eighteen digits cannot overflow; longer ones are read again, checked.
    if (at_ - start - negative <= 18) {
      value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
      return true;
    }
    const auto [stop, fault] = std::from_chars(start, at_, value);
    return fault == std::errc() && stop == at_;
  }

  bool Value(Scalar& value) {
    if (at_ == end_) return false;
    switch (*at_) {
      case '"':
        value.kind = Scalar::Kind::String;
        return String(value.text);
      case 't':
      case 'f':
        value.kind = Scalar::Kind::Bool;
        value.boolean = *at_ == 't';
        return Word(value.boolean ? "true" : "false");
      case 'n':
        value.kind = Scalar::Kind::Null;
        return Word("null");
      default:
        value.kind = Scalar::Kind::Integer;
        return Integer(value.integer);
    }
  }

  const char* at_;
  const char* end_;
};

// The object at json[at] decoded by simdjson through `fields`; the offset
// just past it, or npos where simdjson is not sure.
std::size_t ParsedObject(std::string_view json, std::size_t at, FieldsByPlace& fields) {
  // One parser per thread, reused from element to element and from call to
  // call: its buffers grow to the longest element and stay.
  thread_local simdjson::dom::parser parser;
  const std::size_t end = core::JsonContainerEnd(json, at);
  if (end == std::string_view::npos) return end;
  // The parser reads SIMDJSON_PADDING bytes past the element: the rest of
  // the text serves while it is that long, the last elements are copied.
  const bool padded = json.size() - end >= simdjson::SIMDJSON_PADDING;
  simdjson::dom::object object;
  if (parser.parse(json.data() + at, end - at, !padded).get(object) != simdjson::SUCCESS) return std::string_view::npos;
  return DecodeUnit(object, fields) ? end : std::string_view::npos;
}

}  // namespace

bool DecodeUnitsEach(std::string_view json, Unit& scratch, const std::function<void(Unit&)>& each,
                     std::size_t& handed) {
  handed = 0;
  scratch = Unit{};
  FieldsByPlace fields(scratch);
  const bool utf8 = simdjson::validate_utf8(json.data(), json.size());
  std::size_t at = core::SkipJsonSpace(json, 0);
  if (at == json.size() || json[at] != '[') return false;
  at = core::SkipJsonSpace(json, at + 1);
  if (at < json.size() && json[at] == ']') return core::SkipJsonSpace(json, at + 1) == json.size();
  for (;;) {
    if (at == json.size() || json[at] != '{') return false;
    fields.Begin();
    std::size_t end = utf8 ? PlainReader(json, at).Object(json, fields) : std::string_view::npos;
    if (end == std::string_view::npos) {
      fields.Begin();
      end = ParsedObject(json, at, fields);
      if (end == std::string_view::npos) return false;
    }
    fields.End();
    each(scratch);
    ++handed;
    at = core::SkipJsonSpace(json, end);
    if (at < json.size() && json[at] == ']') return core::SkipJsonSpace(json, at + 1) == json.size();
    if (at == json.size() || json[at] != ',') return false;
    at = core::SkipJsonSpace(json, at + 1);
  }
}

}  // namespace records::internal
