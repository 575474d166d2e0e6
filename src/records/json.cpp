#include "records/json.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/core.h>

#include "core/text.h"
#include "records/internal/units_read.h"

namespace records {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// ---- decoding ---------------------------------------------------------------

enum class JsonType { Null, Bool, Integer, Unsigned, Float, String, Object, Array };

const char* TypeWord(JsonType type) {
  switch (type) {
    case JsonType::Null:
      return "null";
    case JsonType::Bool:
      return "bool";
    case JsonType::Integer:
    case JsonType::Unsigned:
    case JsonType::Float:
      return "number";
    case JsonType::String:
      return "string";
    case JsonType::Object:
      return "object";
    case JsonType::Array:
      return "array";
  }
  return "";
}

// One scalar JSON value as the parser reports it.
struct Scalar {
  JsonType type = JsonType::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double real = 0;
  std::string_view text;  // a string's content, or a real number as written

  // The value as JSON text, the form calendar values parse.
  std::string Raw() const {
    switch (type) {
      case JsonType::Null:
        return "null";
      case JsonType::Bool:
        return boolean ? "true" : "false";
      case JsonType::Integer:
        return fmt::format("{}", integer);
      case JsonType::Unsigned:
        return fmt::format("{}", unsigned_integer);
      case JsonType::Float:
        return std::string(text);
      default:
        return Json(std::string(text)).dump();
    }
  }
};

// Why a scalar does not fit a field; the decoder adds the field's name.
enum class Misfit { None, WrongType, OutOfRange };

struct Store {
  Misfit& misfit;
  core::Error& error;
  const Scalar& v;

  void operator()(std::int64_t* target) {
    switch (v.type) {
      case JsonType::Null:
        return;
      case JsonType::Integer:
        *target = v.integer;
        return;
      case JsonType::Unsigned:
        if (v.unsigned_integer > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          misfit = Misfit::OutOfRange;
          return;
        }
        *target = static_cast<std::int64_t>(v.unsigned_integer);
        return;
      default:
        misfit = Misfit::WrongType;
    }
  }
  void operator()(double* target) {
    switch (v.type) {
      case JsonType::Null:
        return;
      case JsonType::Integer:
        *target = static_cast<double>(v.integer);
        return;
      case JsonType::Unsigned:
        *target = static_cast<double>(v.unsigned_integer);
        return;
      case JsonType::Float:
        *target = v.real;
        return;
      default:
        misfit = Misfit::WrongType;
    }
  }
  void operator()(float* target) {
    double wide = 0;
    if (v.type == JsonType::Null) return;
    (*this)(&wide);
    if (misfit != Misfit::None) return;
    // Out of range when it rounds to infinity: the largest float's shortest
    // text reads as a double slightly above it.
    auto narrow = static_cast<float>(wide);
    if (std::isinf(narrow)) {
      misfit = Misfit::OutOfRange;
      return;
    }
    *target = narrow;
  }
  void operator()(bool* target) {
    if (v.type == JsonType::Bool) {
      *target = v.boolean;
    } else if (v.type != JsonType::Null) {
      misfit = Misfit::WrongType;
    }
  }
  void operator()(std::string* target) {
    if (v.type == JsonType::String) {
      target->assign(v.text);
    } else if (v.type != JsonType::Null) {
      misfit = Misfit::WrongType;
    }
  }
  template <class Calendar>
  requires std::is_same_v<Calendar, horal::Time> || std::is_same_v<Calendar, horal::Date>
  void operator()(Calendar* target) {
    // Plain strings are their own raw text without the quotes.
    bool plain = v.type == JsonType::String && internal::IsPlainJsonText(v.text);
    error = plain ? target->UnmarshalJSON(v.text) : target->UnmarshalJSON(v.Raw());
  }
  template <class T>
  void operator()(std::optional<T>* target) {
    if (v.type == JsonType::Null) {
      target->reset();
      return;
    }
    T value{};
    (*this)(&value);
    if (misfit == Misfit::None && !error) *target = std::move(value);
  }
};

// A SAX handler (nlohmann's event interface) that decodes straight into
// records of type R, either one record or a list of them. Levels count the
// open containers: the record's members sit at `record_level_`; anything
// deeper belongs to an ignored member.
template <class R>
class Decoder {
 public:
  using Fields = typename decltype(R::Table())::value_type::Record;

  explicit Decoder(R& record) : record_(&record), record_level_(1) {}
  Decoder(std::vector<R>& list, std::string_view list_name) : list_(&list), list_name_(list_name), record_level_(2) {}
  // A list whose records are handed to `each` one by one, all decoded into
  // `scratch`, instead of being kept; the first `skip` are decoded and not
  // handed over.
  Decoder(R& scratch, const std::function<void(R&)>& each, std::string_view list_name, std::size_t skip)
      : record_(&scratch), each_(&each), list_name_(list_name), record_level_(2), skip_(skip) {}

  core::Error Run(std::string_view json) {
    Json::sax_parse(json.data(), json.data() + json.size(), this);
    return error_;
  }

  bool null() { return OnScalar(Scalar{}); }
  bool boolean(bool v) {
    Scalar s;
    s.type = JsonType::Bool;
    s.boolean = v;
    return OnScalar(s);
  }
  bool number_integer(std::int64_t v) {
    Scalar s;
    s.type = JsonType::Integer;
    s.integer = v;
    return OnScalar(s);
  }
  bool number_unsigned(std::uint64_t v) {
    Scalar s;
    s.type = JsonType::Unsigned;
    s.unsigned_integer = v;
    return OnScalar(s);
  }
  bool number_float(double v, const std::string& text) {
    Scalar s;
    s.type = JsonType::Float;
    s.real = v;
    s.text = text;
    return OnScalar(s);
  }
  bool string(std::string& v) {
    Scalar s;
    s.type = JsonType::String;
    s.text = v;
    return OnScalar(s);
  }
  bool binary(Json::binary_t&) { return Fail(core::NewError("cannot decode binary data")); }

  bool start_object(std::size_t) {
    if (level_ == record_level_ - 1) {
      if (list_ != nullptr) record_ = &list_->emplace_back();
      if (each_ != nullptr) *record_ = R{};
      field_ = nullptr;
      ++level_;
      return true;
    }
    return OpenContainer(JsonType::Object);
  }
  bool start_array(std::size_t) {
    if (IsList() && level_ == 0) {
      ++level_;
      return true;
    }
    return OpenContainer(JsonType::Array);
  }
  bool end_object() {
    if (each_ != nullptr && level_ == record_level_) {
      if (skip_ > 0) {
        --skip_;
      } else {
        (*each_)(*record_);
      }
    }
    --level_;
    return true;
  }
  bool end_array() {
    --level_;
    return true;
  }
  bool key(std::string& name) {
    if (level_ == record_level_) field_ = internal::FindJsonKey(table_, name, next_field_);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    return Fail(core::NewError(e.what()));
  }

 private:
  bool Fail(core::Error error) {
    error_ = std::move(error);
    return false;
  }

  bool IsList() const { return record_level_ == 2; }

  // What sits at a level above the record's members: the list or a record.
  std::string_view Container() const { return IsList() && level_ == 0 ? list_name_ : Fields::kTypeName; }

  bool CannotDecodeInto(JsonType type) {
    return Fail(core::Errorf("cannot decode {} into {}", TypeWord(type), Container()));
  }

  bool CannotDecodeIntoField(JsonType type, std::string_view shown) {
    return Fail(core::Errorf("cannot decode {}{} into {}.{} of type {}", TypeWord(type), shown, Fields::kTypeName,
                             field_->name, TypeName(field_->Kind())));
  }

  bool OpenContainer(JsonType type) {
    if (level_ < record_level_) return CannotDecodeInto(type);
    if (level_ == record_level_ && field_ != nullptr) return CannotDecodeIntoField(type, "");
    ++level_;
    return true;
  }

  bool OnScalar(const Scalar& v) {
    if (level_ > record_level_) return true;
    if (level_ < record_level_) {
      // A null list or record leaves nothing to do; a null element is no unit.
      if (v.type == JsonType::Null && level_ == 0) return true;
      return CannotDecodeInto(v.type);
    }
    if (field_ == nullptr) return true;
    Misfit misfit = Misfit::None;
    core::Error error;
    std::visit(Store{misfit, error, v}, field_->Ref(static_cast<Fields&>(*record_)));
    if (error) return Fail(std::move(error));
    if (misfit == Misfit::WrongType) return CannotDecodeIntoField(v.type, "");
    if (misfit == Misfit::OutOfRange) return CannotDecodeIntoField(v.type, " " + v.Raw());
    return true;
  }

  FieldTable<Fields> table_ = Fields::Table();
  R* record_ = nullptr;
  std::vector<R>* list_ = nullptr;
  const std::function<void(R&)>* each_ = nullptr;
  std::string_view list_name_;
  int record_level_;
  std::size_t skip_ = 0;
  int level_ = 0;
  const Field<Fields>* field_ = nullptr;
  std::size_t next_field_ = 0;
  core::Error error_;
};

template <class R>
core::Error DecodeRecord(std::string_view json, R& out) {
  return Decoder<R>(out).Run(json);
}

// The number of objects directly inside a top-level JSON array, by a scan
// that tracks only strings and nesting. It sizes the list up front, which
// spares the list's regrowth (up to three times its size in flight); the
// parser judges the text afterwards, so malformed text may give any count.
std::size_t CountListedObjects(std::string_view json) {
  std::size_t depth = 0;
  std::size_t objects = 0;
  for (std::size_t i = 0; i < json.size(); ++i) {
    switch (json[i]) {
      case '"':
        i = core::JsonStringEnd(json, i);
        if (i == std::string_view::npos) return objects;
        --i;  // the closing quote
        break;
      case '{':
        if (depth++ == 1) ++objects;
        break;
      case '[':
        ++depth;
        break;
      case '}':
      case ']':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return objects;
}

template <class R>
core::Error DecodeList(std::string_view json, std::vector<R>& out, std::string_view list_name) {
  out.clear();
  out.reserve(CountListedObjects(json));
  return Decoder<R>(out, list_name).Run(json);
}

// ---- encoding ---------------------------------------------------------------

// A float's shortest decimal form, widened, so the text reads "0.1" and not
// the double nearest to the float.
double ShortestWidened(float value) {
  if (!std::isfinite(value)) return value;
  std::string text = fmt::format("{}", value);
  double wide = 0;
  std::from_chars(text.data(), text.data() + text.size(), wide);
  return wide;
}

struct ToJsonValue {
  OrderedJson operator()(const std::int64_t* v) const { return *v; }
  OrderedJson operator()(const double* v) const { return *v; }
  OrderedJson operator()(const float* v) const { return ShortestWidened(*v); }
  OrderedJson operator()(const bool* v) const { return *v; }
  OrderedJson operator()(const std::string* v) const { return *v; }
  OrderedJson operator()(const horal::Time* v) const { return v->String(); }
  OrderedJson operator()(const horal::Date* v) const { return v->String(); }
  template <class T>
  OrderedJson operator()(const std::optional<T>* v) const {
    return v->has_value() ? (*this)(&**v) : OrderedJson(nullptr);
  }
};

template <class Fields>
OrderedJson ToJson(const Fields& record) {
  OrderedJson object = OrderedJson::object();
  for (const Field<Fields>& field : Fields::Table()) {
    object[std::string(field.JsonKey())] = std::visit(ToJsonValue{}, field.Ref(record));
  }
  return object;
}

std::string Dump(const OrderedJson& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

template <class Fields, class List>
std::string EncodeList(const List& list) {
  OrderedJson array = OrderedJson::array();
  for (const auto& record : list) array.push_back(ToJson<Fields>(record));
  return Dump(array);
}

}  // namespace

core::Error DecodeJson(std::string_view json, Unit& out) { return DecodeRecord(json, out); }
core::Error DecodeJson(std::string_view json, Person& out) { return DecodeRecord(json, out); }
core::Error DecodeJson(std::string_view json, Formular& out) { return DecodeRecord(json, out); }
core::Error DecodeJson(std::string_view json, TimesheetRow& out) { return DecodeRecord(json, out); }

core::Error DecodeJson(std::string_view json, Units& out) { return DecodeList<Unit>(json, out, "Units"); }
core::Error DecodeJson(std::string_view json, People& out) { return DecodeList<Person>(json, out, "People"); }
core::Error DecodeJson(std::string_view json, Formulars& out) { return DecodeList<Formular>(json, out, "Formulars"); }

core::Error DecodeJsonEach(std::string_view json, const std::function<void(Unit&)>& each) {
  Unit scratch;
  std::size_t handed = 0;
  if (internal::DecodeUnitsEach(json, scratch, each, handed)) return {};
  // What the fast reader was not sure of: read again here, the units it
  // handed over decoded but not handed over twice.
  return Decoder<Unit>(scratch, each, "Units", handed).Run(json);
}

std::string EncodeJson(const Unit& unit) { return Dump(ToJson<UnitFields>(unit)); }
std::string EncodeJson(const Units& units) { return EncodeList<UnitFields>(units); }
std::string EncodeJson(const Person& person) { return Dump(ToJson<PersonFields>(person)); }
std::string EncodeJson(const People& people) { return EncodeList<PersonFields>(people); }
std::string EncodeJson(const Formular& formular) { return Dump(ToJson<FormularFields>(formular)); }
std::string EncodeJson(const Formulars& formulars) { return EncodeList<FormularFields>(formulars); }
std::string EncodeJson(const TimesheetRow& row) { return Dump(ToJson<TimesheetRowFields>(row)); }

void to_json(OrderedJson& json, const Unit& unit) { json = ToJson<UnitFields>(unit); }
void to_json(OrderedJson& json, const Person& person) { json = ToJson<PersonFields>(person); }
void to_json(OrderedJson& json, const Formular& formular) { json = ToJson<FormularFields>(formular); }
void to_json(OrderedJson& json, const TimesheetRow& row) { json = ToJson<TimesheetRowFields>(row); }

}  // namespace records
