// sql::Dest: a writable target for one result column.
//
// A Dest is a typed pointer paired with the conversion from core::Value into
// that type; it owns nothing and must not outlive its target. Targets:
//   integers (8 to 64 bits, signed or unsigned; range-checked), double, float,
//   bool, std::string, core::Bytes, core::Timestamp, core::Value (as
//   delivered), any type with `core::Error Scan(const core::Value&)`, and
//   std::optional of any of these: NULL makes the optional absent, a value
//   makes it present. NULL into a non-optional target is an error, except for
//   core::Value and Scan types, which receive core::Null.
// Dest is a small value; copying it is free. Thread-compatible.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/error.h"
#include "core/value.h"

namespace sql {

// Assigner<T>::Assign(target, value) converts value into *target.
// Specialised in dest.cpp for the built-in targets listed above.
template <class T>
struct Assigner;

#define SQL_DECLARE_ASSIGNER(T)                              \
  template <>                                               \
  struct Assigner<T> {                                      \
    static core::Error Assign(T& target, core::Value&& value); \
  }
SQL_DECLARE_ASSIGNER(std::int64_t);
SQL_DECLARE_ASSIGNER(std::int32_t);
SQL_DECLARE_ASSIGNER(std::int16_t);
SQL_DECLARE_ASSIGNER(std::int8_t);
SQL_DECLARE_ASSIGNER(std::uint64_t);
SQL_DECLARE_ASSIGNER(std::uint32_t);
SQL_DECLARE_ASSIGNER(std::uint16_t);
SQL_DECLARE_ASSIGNER(std::uint8_t);
SQL_DECLARE_ASSIGNER(double);
SQL_DECLARE_ASSIGNER(float);
SQL_DECLARE_ASSIGNER(bool);
SQL_DECLARE_ASSIGNER(std::string);
SQL_DECLARE_ASSIGNER(core::Bytes);
SQL_DECLARE_ASSIGNER(core::Timestamp);
SQL_DECLARE_ASSIGNER(core::Value);
#undef SQL_DECLARE_ASSIGNER

// A type that reads database values itself (horal::Time, for one).
template <class T>
concept Scanner = requires(T& target, const core::Value& value) {
  { target.Scan(value) } -> std::same_as<core::Error>;
};

template <Scanner T>
struct Assigner<T> {
  static core::Error Assign(T& target, core::Value&& value) { return target.Scan(value); }
};

template <class T>
struct Assigner<std::optional<T>> {
  static core::Error Assign(std::optional<T>& target, core::Value&& value) {
    if (std::holds_alternative<core::Null>(value)) {
      target.reset();
      return {};
    }
    T inner{};
    core::Error err = Assigner<T>::Assign(inner, std::move(value));
    if (!err) target = std::move(inner);
    return err;
  }
};

template <class T>
concept Assignable = requires(T& target, core::Value&& value) {
  { Assigner<T>::Assign(target, std::move(value)) } -> std::same_as<core::Error>;
};

class Dest {
 public:
  template <Assignable T>
  Dest(T* target) : target_(target), assign_(&Thunk<T>) {}  // NOLINT: implicit by design

  // Converts value into the target. A built-in target is unchanged when the
  // conversion fails; a Scan type decides for itself.
  core::Error Assign(core::Value&& value) const { return assign_(target_, std::move(value)); }

 private:
  template <class T>
  static core::Error Thunk(void* target, core::Value&& value) {
    return Assigner<T>::Assign(*static_cast<T*>(target), std::move(value));
  }

  void* target_;
  core::Error (*assign_)(void*, core::Value&&);
};

}  // namespace sql
