// core::Value: one value exchanged with the SQL layer.
//
// Parameters bound to statements and column values read back are all of
// these kinds; horal's Scan and the sql driver agree on them through this
// header. Plain value type, no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace core {

// SQL NULL.
struct Null {
  friend bool operator==(Null, Null) { return true; }
};

// A byte sequence (BLOB, or text delivered as bytes), distinct from text.
struct Bytes {
  std::string data;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};

// The zone a timestamp is shown in.
enum class Zone { Utc, Local };

// A timestamp as the database driver delivers it: an instant in nanoseconds
// since 1970-01-01 00:00:00 UTC and the zone its calendar fields belong to.
struct Timestamp {
  std::int64_t unix_nanos = 0;
  Zone zone = Zone::Utc;
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

using Value = std::variant<Null, std::int64_t, std::uint64_t, double, bool, std::string, Bytes, Timestamp>;

// The kind's name, as error messages show it ("int64", "string", "bytes", ...).
const char* TypeName(const Value& value);

// The value in its default text form, as error messages show it.
std::string ToDisplayString(const Value& value);

}  // namespace core
