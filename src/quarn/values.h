// quarn values: how the mapper sees values of any type.
//
//   TypeNameOf<T>  the type text used in FieldInfo::Type and Inspect ("int",
//                  "*string", ...); specialise it for types of your own.
//   ToValue(v)     the database value of a field or argument.
//   IsZero(v)      whether v equals the zero value of its type.
//   Inspect(v, t)  the display text of one value (records' String()).
//   Arg            a caller's argument of any type, classified once for
//                  ValueForSQL and OperatorAndPlaceholderOfValueForSQL.
// Everything here is a pure function of its inputs; thread-safe.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "core/value.h"

namespace quarn {

// A value that converts itself to a database value (horal::Time, for one).
template <class T>
concept DriverValuer = requires(const T& v) {
  { v.Value() } -> std::convertible_to<core::Value>;
};

// A value with a display text of its own.
template <class T>
concept Stringer = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
};

// An object told when a database handle was attached to it.
template <class T>
concept AfterDBer = requires(T& v) { v.AfterDB(); };

// TypeNameOf<T>::value names T the way descriptors write types.
template <class T>
struct TypeNameOf;

#define QUARN_TYPE_NAME(T, NAME)                    \
  template <>                                      \
  struct TypeNameOf<T> {                           \
    static constexpr std::string_view value = NAME; \
  }
QUARN_TYPE_NAME(bool, "bool");
QUARN_TYPE_NAME(signed char, "int8");
QUARN_TYPE_NAME(short, "int16");
QUARN_TYPE_NAME(int, "int");
QUARN_TYPE_NAME(long, "int64");
QUARN_TYPE_NAME(long long, "int64");
QUARN_TYPE_NAME(unsigned char, "uint8");
QUARN_TYPE_NAME(unsigned short, "uint16");
QUARN_TYPE_NAME(unsigned int, "uint32");
QUARN_TYPE_NAME(unsigned long, "uint64");
QUARN_TYPE_NAME(unsigned long long, "uint64");
QUARN_TYPE_NAME(float, "float32");
QUARN_TYPE_NAME(double, "float64");
QUARN_TYPE_NAME(std::string, "string");
QUARN_TYPE_NAME(core::Bytes, "[]byte");
QUARN_TYPE_NAME(core::Timestamp, "time.Time");
#undef QUARN_TYPE_NAME

// An optional value is written with a leading "*": "*string".
template <class T>
struct TypeNameOf<std::optional<T>> {
  static std::string Make() { return "*" + std::string(TypeNameOf<T>::value); }
  static inline const std::string value = Make();
};

template <class T>
std::string TypeName() {
  return std::string(TypeNameOf<T>::value);
}

// The database value of v: integers as int64 (uint64 for unsigned 64-bit),
// floats as double, an optional as NULL or its value, a DriverValuer by its
// Value().
template <class T>
core::Value ToValue(const T& v) {
  if constexpr (std::is_same_v<T, core::Value>) {
    return v;
  } else if constexpr (std::is_same_v<T, bool>) {
    return v;
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T> && sizeof(T) == 8) {
    return static_cast<std::uint64_t>(v);
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<std::int64_t>(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<double>(v);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view> && !DriverValuer<T>) {
    return std::string(std::string_view(v));
  } else if constexpr (std::is_same_v<T, core::Bytes> || std::is_same_v<T, core::Timestamp>) {
    return v;
  } else if constexpr (DriverValuer<T>) {
    return core::Value(v.Value());
  } else {
    static_assert(sizeof(T) == 0, "quarn::ToValue: no database value for this type");
  }
}

template <class T>
core::Value ToValue(const std::optional<T>& v) {
  return v ? ToValue(*v) : core::Value(core::Null{});
}

// True when v equals the zero value of its type (an absent optional, 0,
// false, empty text, ...).
template <class T>
bool IsZero(const T& v) {
  return v == T{};
}

namespace detail {
std::string InspectText(std::string_view text);
std::string InspectValue(const core::Value& value);
}  // namespace detail

// The display text of one value: an absent optional is "<nil>", a present
// one shows its value; text is back-quoted when it holds no back-quote and
// no control character other than tab, else double-quoted with escapes; a
// DriverValuer shows its database value; numbers and truth values their
// default text. With with_type, " (" + TypeName<T>() + ")" follows.
template <class T>
std::string Inspect(const T& v, bool with_type);

template <class T>
std::string InspectBare(const T& v) {
  if constexpr (std::is_convertible_v<const T&, std::string_view> && !DriverValuer<T>) {
    return detail::InspectText(std::string_view(v));
  } else if constexpr (DriverValuer<T>) {
    return detail::InspectValue(core::Value(v.Value()));
  } else if constexpr (std::is_same_v<T, float>) {
    return fmt::format("{}", v);  // the shortest text of the float itself: 0.1, not 0.10000000149011612
  } else if constexpr (std::is_same_v<T, bool> || std::is_arithmetic_v<T> || std::is_same_v<T, core::Value> ||
                       std::is_same_v<T, core::Bytes> || std::is_same_v<T, core::Timestamp>) {
    return detail::InspectValue(ToValue(v));
  } else if constexpr (Stringer<T>) {
    return std::string(v.String());
  } else {
    return fmt::format("{}", v);
  }
}

template <class T>
std::string InspectBare(const std::optional<T>& v) {
  return v ? InspectBare(*v) : std::string("<nil>");
}

template <class T>
std::string Inspect(const T& v, bool with_type) {
  std::string text = InspectBare(v);
  if (with_type) text += " (" + TypeName<T>() + ")";
  return text;
}

// A caller's argument of any type, classified at construction:
//   absent: Arg(), std::nullopt, nullptr, an empty optional, core::Null;
//   list:   a std::vector of numbers, truth values, text (std::string,
//           std::string_view, const char*), bytes, timestamps, database
//           values or DriverValuers; it stands for its elements, each as a
//           single value below;
//   single: anything else; it stands for one value: a truth value, an int,
//           int64, float or double, text, bytes or a timestamp as itself (the
//           driver binds a truth value as the integer 1 or 0, what MySQL's
//           BOOLEAN holds), a DriverValuer by its Value(), a Stringer by its
//           String(), any other value by its default text form (other
//           integer widths in decimal); a list of other elements is one
//           text, "[a b c]".
// A present optional is classified as its value.
class Arg {
 public:
  enum class Kind { kAbsent, kList, kSingle };

  Arg() = default;
  Arg(std::nullopt_t) {}     // NOLINT: implicit by design
  Arg(std::nullptr_t) {}     // NOLINT
  Arg(const char* text) : kind_(Kind::kSingle), values_{std::string(text)} {}  // NOLINT
  template <class T>
  Arg(const T& value) {  // NOLINT
    Classify(value);
  }

  Kind kind() const { return kind_; }
  // The database values the argument stands for, in order.
  const std::vector<core::Value>& values() const { return values_; }

 private:
  // The scalars that stand for themselves, as their database value.
  template <class T>
  static constexpr bool kOwnValue = std::is_same_v<T, bool> || std::is_same_v<T, int> || std::is_same_v<T, long> ||
                                    std::is_same_v<T, long long> || std::is_same_v<T, float> ||
                                    std::is_same_v<T, double> || std::is_convertible_v<const T&, std::string_view> ||
                                    std::is_same_v<T, core::Bytes> || std::is_same_v<T, core::Timestamp>;
  // The elements that make a std::vector a list.
  template <class T>
  static constexpr bool kListElement = kOwnValue<T> || std::is_arithmetic_v<T> || std::is_same_v<T, core::Value> ||
                                       DriverValuer<T>;

  template <class T>
  static std::string DefaultText(const T& value) {
    if constexpr (std::is_integral_v<T>) {
      return std::to_string(value);
    } else {
      return fmt::format("{}", value);
    }
  }

  template <class T>
  void Classify(const T& value) {
    kind_ = Kind::kSingle;
    if constexpr (std::is_same_v<T, core::Value>) {
      if (std::holds_alternative<core::Null>(value)) kind_ = Kind::kAbsent;
      else values_.push_back(value);
    } else if constexpr (kOwnValue<T>) {
      values_.push_back(ToValue(value));
    } else if constexpr (DriverValuer<T>) {
      values_.push_back(core::Value(value.Value()));
    } else if constexpr (Stringer<T>) {
      values_.push_back(std::string(value.String()));
    } else {
      values_.push_back(DefaultText(value));
    }
  }

  template <class T>
  void Classify(const std::optional<T>& value) {
    if (value) Classify(*value);
  }

  template <class T>
  void Classify(const std::vector<T>& list) {
    if constexpr (kListElement<T>) {
      kind_ = Kind::kList;
      values_.reserve(list.size());
      for (const T& element : list) values_.push_back(ToValue(element));
    } else {
      // Not one of the list kinds: one text, "[a b c]".
      kind_ = Kind::kSingle;
      std::string text = "[";
      for (const T& element : list) {
        if (text.size() > 1) text += ' ';
        text += core::ToDisplayString(Arg(element).values().empty() ? core::Value(std::string("<nil>"))
                                                                    : Arg(element).values().front());
      }
      values_.push_back(text + "]");
    }
  }

  Kind kind_ = Kind::kAbsent;
  std::vector<core::Value> values_;
};

}  // namespace quarn
