// horal: calendar values with fixed text forms for JSON, SQL parameters and
// database columns.
//
// Time and Date hold the same thing: an instant with nanosecond precision and
// the zone (UTC or the process's local zone) its calendar fields are shown in.
// They convert into each other unchanged and differ only in their text forms:
// Time "YYYY-MM-DD hh:mm:ss", Date "YYYY-MM-DD". The zero value is
// 0001-01-01 00:00:00 UTC. Plain value types; a value belongs to one thread at
// a time. Local-zone operations read the C library's zone settings (TZ).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "core/value.h"

namespace horal {

class Date;

// The layouts of the two text forms, in the notation of Time::Format.
inline constexpr std::string_view kTimeLayout = "%Y-%m-%d %H:%M:%S";
inline constexpr std::string_view kDateLayout = "%Y-%m-%d";

// The error of a failed parse: the value, the layout and what did not fit.
class ParseError : public core::ErrorBase {
 public:
  ParseError(std::string_view value, std::string_view layout, std::string reason);
  std::string Message() const override;

 private:
  std::string value_;
  std::string layout_;
  std::string reason_;
};

class Time {
 public:
  // The zero value.
  Time() = default;

  // The instant `seconds` + `nanos` after 1970-01-01 00:00:00 UTC, shown in
  // `zone`; `nanos` may be any value and carries into the seconds.
  static Time FromUnix(std::int64_t seconds, std::int64_t nanos, core::Zone zone = core::Zone::Utc);
  static Time FromUnixNano(std::int64_t nanos, core::Zone zone = core::Zone::Utc);

  // The text form "YYYY-MM-DD hh:mm:ss" in the value's own zone; no fraction.
  std::string String() const;
  // strftime notation, in the value's own zone. Empty for an empty layout.
  std::string Format(std::string_view layout) const;

  std::int64_t Unix() const { return seconds_; }
  // Nanoseconds since the epoch; saturates at the int64 limits for instants
  // outside 1677-09-21 to 2262-04-11 (the zero value among them).
  std::int64_t UnixNano() const;
  core::Zone Zone() const { return zone_; }

  // The text form of the value's UTC fields as bytes, the form bound to SQL
  // statements: the database keeps no zone and the driver reads times in
  // UTC, so a time written from any local zone reads back as the same
  // instant.
  core::Value Value() const;
  // The text form as a JSON string.
  std::string MarshalJSON() const;
  // Parses raw JSON text: every leading and trailing '"' is removed (no
  // unescaping) and the rest parsed as Scan parses text. On failure the
  // value is the zero value and the parse error is returned.
  core::Error UnmarshalJSON(std::string_view data);
  // Reads a value delivered by the SQL layer: text and bytes are parsed
  // (full form, else date-only form; UTC; on failure the zero value and the
  // date-only error), a timestamp is taken unchanged with its zone. Any other
  // kind leaves the value unchanged and returns "don't know how to covert".
  core::Error Scan(const core::Value& src);

  // True when the instant is strictly later than now.
  bool IsInFuture() const;
  horal::Date Date() const;
  // Adds to the calendar fields in the value's zone and normalises (January
  // 31 plus one month is March 3, or March 2 in a leap year); the clock time
  // and the zone stay.
  Time AddDate(int years, int months, int days) const;

  // Same instant in the same zone.
  friend bool operator==(const Time&, const Time&) = default;

 private:
  static constexpr std::int64_t kZeroUnixSeconds = -62135596800;  // 0001-01-01 00:00:00 UTC

  std::int64_t seconds_ = kZeroUnixSeconds;
  std::int32_t nanos_ = 0;  // always in [0, 1e9)
  core::Zone zone_ = core::Zone::Utc;
};

class Date {
 public:
  // The zero value.
  Date() = default;
  explicit Date(const horal::Time& time) : time_(time) {}

  // The text form "YYYY-MM-DD" in the value's own zone; a time of day the
  // value holds is not shown.
  std::string String() const;
  std::string Format(std::string_view layout) const { return time_.Format(layout); }
  std::int64_t Unix() const { return time_.Unix(); }
  std::int64_t UnixNano() const { return time_.UnixNano(); }
  core::Zone Zone() const { return time_.Zone(); }

  // The text form (in the value's own zone) as bytes: a date is the calendar
  // day as shown, whatever zone it is shown in.
  core::Value Value() const;
  std::string MarshalJSON() const;
  // Exactly Time's, messages included; the time of day is kept.
  core::Error UnmarshalJSON(std::string_view data) { return time_.UnmarshalJSON(data); }
  core::Error Scan(const core::Value& src) { return time_.Scan(src); }

  bool IsInFuture() const { return time_.IsInFuture(); }
  horal::Time Time() const { return time_; }
  Date AddDate(int years, int months, int days) const { return Date(time_.AddDate(years, months, days)); }

  friend bool operator==(const Date&, const Date&) = default;

 private:
  horal::Time time_;
};

// Parses `value` against `layout` (strftime notation; %Y four digits, %m, %d,
// %M, %S two digits, %H one or two, %% a percent sign; other characters match
// themselves), in UTC. A decimal fraction directly after the seconds is
// accepted and kept. Fails with a ParseError when a field is missing, out of
// range (the day checked against its month), or text is left over.
std::pair<Time, core::Error> ParseTime(std::string_view layout, std::string_view value);

// `data` without its leading and trailing '"' characters; a view into `data`.
std::string_view trimQuotes(std::string_view data);

// The current instant in the local zone.
Time Now();

// nlohmann::json hooks: the text form as a JSON string.
template <class BasicJson>
void to_json(BasicJson& json, const Time& time) {
  json = time.String();
}
template <class BasicJson>
void to_json(BasicJson& json, const Date& date) {
  json = date.String();
}

}  // namespace horal
