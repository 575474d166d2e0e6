/*
 * Converts a dynamically typed core::Value into a typed C++ target, with one Assigner
 * specialization per target type. Integer and floating targets share the AssignInteger and
 * AssignFloat templates; the other assigners test the value's alternatives themselves. Success
 * returns an empty core::Error, while a failure returns the message built by ConversionError and
 * leaves the target as it was. String and bytes targets take over the value's buffer, so the
 * caller should not rely on the value afterwards.
 */
#include "sql/dest.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <string_view>
#include <type_traits>

#include <fmt/core.h>

#include "core/overload.h"

namespace sql {

namespace {

// A type without a branch of its own falls through to "timestamp", so a new target type needs one
// here or its errors name the wrong type.
template <class T>
constexpr const char* TargetName() {
  if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (std::is_same_v<T, double>) return "float64";
  else if constexpr (std::is_same_v<T, float>) return "float32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "int64";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "int32";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "int16";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "int8";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "uint64";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "uint32";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "uint16";
  else if constexpr (std::is_same_v<T, std::uint8_t>) return "uint8";
  else if constexpr (std::is_same_v<T, std::string>) return "string";
  else if constexpr (std::is_same_v<T, core::Bytes>) return "bytes";
  else return "timestamp";
}

// "converting string ("abc") to int64: invalid syntax"
template <class T>
core::Error ConversionError(const core::Value& value, std::string_view reason) {
  // NULL has no text to quote, so `reason` is ignored in this case and callers may pass an empty
  // one.
  if (std::holds_alternative<core::Null>(value)) {
    return core::Errorf("converting NULL to {} is unsupported", TargetName<T>());
  }
  return core::Errorf("converting {} (\"{}\") to {}: {}", core::TypeName(value), core::ToDisplayString(value),
                      TargetName<T>(), reason);
}

// The view points into `value` and is valid only while that is neither moved from nor changed. A
// value that is not text gives the same empty view as empty text, so callers ask IsText first.
std::string_view TextOf(const core::Value& value) {
  if (auto* text = std::get_if<std::string>(&value)) return *text;
  if (auto* bytes = std::get_if<core::Bytes>(&value)) return bytes->data;
  return {};
}

bool IsText(const core::Value& value) {
  return std::holds_alternative<std::string>(value) || std::holds_alternative<core::Bytes>(value);
}

template <class T>
core::Error AssignInteger(T& target, const core::Value& value) {
  // std::in_range compares by mathematical value across signedness, so -1 for a uint8 target or
  // 300 for an int8 one is refused instead of wrapping.
  auto store = [&](auto v) -> core::Error {
    if (!std::in_range<T>(v)) return ConversionError<T>(value, "value out of range");
    target = static_cast<T>(v);
    return {};
  };
  if (auto* v = std::get_if<std::int64_t>(&value)) return store(*v);
  if (auto* v = std::get_if<std::uint64_t>(&value)) return store(*v);
  // Turned into an int first because std::in_range does not accept bool.
  if (auto* v = std::get_if<bool>(&value)) return store(*v ? 1 : 0);
  if (auto* v = std::get_if<double>(&value)) {
    // Only whole numbers pass: 3.0 is stored as 3, while 3.5 leaves 0.5 and is refused. NaN fails
    // the fraction test; infinity has a zero fraction and is stopped by the bounds.
    double whole;
    // The bounds are -2^63 and 2^64, both exact in a double.
    if (std::modf(*v, &whole) != 0.0 || !(whole >= -9223372036854775808.0 && whole < 18446744073709551616.0)) {
      return ConversionError<T>(value, "invalid syntax");
    }
    // Neither 64-bit type covers the whole accepted range, so the sign picks one and `store` then
    // checks T. For example 1e19 fits a uint64 target but is out of range for int64.
    return whole < 0 ? store(static_cast<std::int64_t>(whole)) : store(static_cast<std::uint64_t>(whole));
  }
  if (IsText(value)) {
    std::string_view text = TextOf(value);
    T parsed{};
    // Parsing straight into T lets from_chars check the range. It takes no leading space or plus
    // sign, and no minus for an unsigned T, so the text "-1" for uint32 is invalid syntax, whereas
    // the integer -1 is out of range.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec == std::errc::result_out_of_range) return ConversionError<T>(value, "value out of range");
    // from_chars stops quietly at the first character it cannot use, so "12abc" is caught only by
    // comparing `end` with the end of the text.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
      return ConversionError<T>(value, "invalid syntax");
    }
    target = parsed;
    return {};
  }
  return ConversionError<T>(value, "unsupported conversion");
}

// Integers too large for the mantissa are rounded without an error: 16777217 becomes 16777216 in a
// float. Unlike AssignInteger, this refuses a bool.
template <class T>
core::Error AssignFloat(T& target, const core::Value& value) {
  if (auto* v = std::get_if<double>(&value)) {
    target = static_cast<T>(*v);
    return {};
  }
  if (auto* v = std::get_if<std::int64_t>(&value)) {
    target = static_cast<T>(*v);
    return {};
  }
  if (auto* v = std::get_if<std::uint64_t>(&value)) {
    target = static_cast<T>(*v);
    return {};
  }
  if (IsText(value)) {
    std::string_view text = TextOf(value);
    T parsed{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // Text beyond T's range, such as "1e400" for a double, is also reported as invalid syntax
    // here.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
      return ConversionError<T>(value, "invalid syntax");
    }
    target = parsed;
    return {};
  }
  return ConversionError<T>(value, "unsupported conversion");
}

// Calendar text of a timestamp in UTC, with microseconds when there are any.
std::string TimestampText(const core::Timestamp& ts) {
  using namespace std::chrono;
  sys_time<nanoseconds> instant{nanoseconds(ts.unix_nanos)};
  // Rounds down rather than toward zero, so the time of day is not negative before 1970: -1 ns
  // gives 1969-12-31 and 23:59:59.999999.
  auto day = floor<days>(instant);
  year_month_day ymd{day};
  hh_mm_ss<nanoseconds> clock{instant - day};
  std::string text = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                 static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                 clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  // Nanoseconds are cut off, not rounded: 1500 ns prints ".000001" and 999 ns prints no fraction.
  if (auto micros = duration_cast<microseconds>(clock.subseconds()).count(); micros != 0) {
    text += fmt::format(".{:06}", micros);
  }
  return text;
}

}  // namespace

// The eight types listed below match the integer branches of TargetName; keep the two in step.
#define SQL_INTEGER_ASSIGNER(T) \
  core::Error Assigner<T>::Assign(T& target, core::Value&& value) { return AssignInteger(target, value); }
SQL_INTEGER_ASSIGNER(std::int64_t)
SQL_INTEGER_ASSIGNER(std::int32_t)
SQL_INTEGER_ASSIGNER(std::int16_t)
SQL_INTEGER_ASSIGNER(std::int8_t)
SQL_INTEGER_ASSIGNER(std::uint64_t)
SQL_INTEGER_ASSIGNER(std::uint32_t)
SQL_INTEGER_ASSIGNER(std::uint16_t)
SQL_INTEGER_ASSIGNER(std::uint8_t)
#undef SQL_INTEGER_ASSIGNER

core::Error Assigner<double>::Assign(double& target, core::Value&& value) { return AssignFloat(target, value); }
core::Error Assigner<float>::Assign(float& target, core::Value&& value) { return AssignFloat(target, value); }

core::Error Assigner<bool>::Assign(bool& target, core::Value&& value) {
  if (auto* v = std::get_if<bool>(&value)) {
    target = *v;
    return {};
  }
  if (auto* v = std::get_if<std::int64_t>(&value)) {
    // Only 0 and 1 count as truth values, so 2 is an error rather than true.
    if (*v != 0 && *v != 1) return ConversionError<bool>(value, "invalid syntax");
    target = *v == 1;
    return {};
  }
  if (IsText(value)) {
    std::string_view text = TextOf(value);
    // The match is exact, so "tRUE" or " true" is in neither list and ends as invalid syntax.
    for (std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) {
      if (text == yes) {
        target = true;
        return {};
      }
    }
    for (std::string_view no : {"0", "f", "F", "false", "FALSE", "False"}) {
      if (text == no) {
        target = false;
        return {};
      }
    }
    return ConversionError<bool>(value, "invalid syntax");
  }
  // Reached by NULL, doubles, timestamps and also unsigned integers, even 0 and 1.
  return ConversionError<bool>(value, "unsupported conversion");
}

core::Error Assigner<std::string>::Assign(std::string& target, core::Value&& value) {
  // Visiting `value` as an lvalue hands the text lambdas a mutable reference they can move from.
  // Overload resolution prefers the exact lambdas to the generic last one, which is left with the
  // bool and number alternatives.
  return std::visit(core::Overload{
                        [&](core::Null) { return ConversionError<std::string>(value, ""); },
                        [&](std::string& text) {
                          target = std::move(text);
                          return core::Error();
                        },
                        [&](core::Bytes& bytes) {
                          target = std::move(bytes.data);
                          return core::Error();
                        },
                        [&](const core::Timestamp& ts) {
                          target = TimestampText(ts);
                          return core::Error();
                        },
                        [&](const auto&) {
                          // Reads `value` whole, which works because only the string and bytes
                          // branches move out of it.
                          target = core::ToDisplayString(value);
                          return core::Error();
                        },
                    },
                    value);
}

core::Error Assigner<core::Bytes>::Assign(core::Bytes& target, core::Value&& value) {
  if (auto* bytes = std::get_if<core::Bytes>(&value)) {
    target = std::move(*bytes);
    return {};
  }
  // The characters become the bytes unchanged, with no decoding. Numbers are not rendered as text
  // here, unlike for a string target.
  if (auto* text = std::get_if<std::string>(&value)) {
    target.data = std::move(*text);
    return {};
  }
  return ConversionError<core::Bytes>(value, "unsupported conversion");
}

// Accepts a timestamp only; calendar text and integers are refused, not parsed.
core::Error Assigner<core::Timestamp>::Assign(core::Timestamp& target, core::Value&& value) {
  if (auto* ts = std::get_if<core::Timestamp>(&value)) {
    target = *ts;
    return {};
  }
  return ConversionError<core::Timestamp>(value, "unsupported conversion");
}

// Takes the value as it is and cannot fail, which makes it the one assigner defined here that
// accepts NULL.
core::Error Assigner<core::Value>::Assign(core::Value& target, core::Value&& value) {
  target = std::move(value);
  return {};
}

}  // namespace sql
