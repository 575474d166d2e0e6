/*
 * Converts between timestamp text and nanosecond instants. Both readers share Parse, which moves
 * one position through the text from left to right, checks the calendar and clock ranges once the
 * whole text is consumed, and subtracts the offset to reach UTC. The writer splits an instant back
 * into date, clock and fraction.
 */
#include "nimbra/time.h"

#include <cctype>
#include <ctime>

#include <fmt/core.h>

namespace nimbra::internal {
namespace {

// Reads exactly `width` digits at `pos`, advancing it.
bool Digits(std::string_view text, size_t& pos, size_t width, int& value) {
  if (pos + width > text.size()) return false;
  value = 0;
  for (size_t i = 0; i < width; ++i) {
    const char c = text[pos + i];
    // The cast keeps bytes above 127 from reaching isdigit as negative values, which it does not
    // define. On failure pos has not moved, but value may hold part of a number.
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + (c - '0');
  }
  pos += width;
  return true;
}

// The whole years a Timestamp holds.
constexpr int kFirstYear = 1678;
constexpr int kLastYear = 2261;

bool Literal(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

std::pair<Timestamp, core::Error> Parse(std::string_view text, bool allow_offset) {
  const auto fail = [&] {
    return std::pair{Timestamp{}, core::Errorf("parsing time \"{}\": not of the form {}", text,
                                                allow_offset ? "YYYY-MM-DDTHH:MM:SS[.frac](Z|+hh:mm)"
                                                             : "YYYY-MM-DDTHH:MM:SS[.frac]Z")};
  };
  size_t pos = 0;
  int year, month, day, hour, minute, second;
  if (!(Digits(text, pos, 4, year) && Literal(text, pos, '-') && Digits(text, pos, 2, month) &&
        Literal(text, pos, '-') && Digits(text, pos, 2, day) && Literal(text, pos, 'T') &&
        Digits(text, pos, 2, hour) && Literal(text, pos, ':') && Digits(text, pos, 2, minute) &&
        Literal(text, pos, ':') && Digits(text, pos, 2, second))) {
    return fail();
  }
  std::chrono::nanoseconds fraction{0};
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const size_t start = pos;
    long long nanos = 0;
    // Counts the decimal places still missing: ".25" ends with nanos 25 and scale 7, and seven
    // more factors of ten make 250000000. Digits after the ninth are consumed but dropped, so the
    // value is cut, not rounded.
    int scale = 9;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
      if (scale > 0) {
        nanos = nanos * 10 + (text[pos] - '0');
        --scale;
      }
      ++pos;
    }
    if (pos == start) return fail();
    while (scale-- > 0) nanos *= 10;
    fraction = std::chrono::nanoseconds(nanos);
  }
  std::chrono::minutes offset{0};
  // Nothing to do for Z, as the offset is already zero.
  if (Literal(text, pos, 'Z')) {
  } else if (allow_offset && pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos++] == '-' ? -1 : 1;
    int oh, om;
    if (!(Digits(text, pos, 2, oh) && Literal(text, pos, ':') && Digits(text, pos, 2, om)) || oh > 23 || om > 59) {
      return fail();
    }
    // The sign covers hours and minutes together: "-05:30" gives -330, and subtracting that below
    // turns 12:00 into 17:30 UTC.
    offset = std::chrono::minutes(sign * (oh * 60 + om));
  } else {
    return fail();
  }
  if (pos != text.size()) return fail();
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // ok() knows month lengths and leap years, so 2023-02-29 fails here. A leap second written as 60
  // is refused too.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return fail();
  // Nanoseconds since 1970 in 64 bits reach from 1677 to 2262; a year past
  // that would wrap around silently.
  if (year < kFirstYear || year > kLastYear) {
    return {Timestamp{}, core::Errorf("parsing time \"{}\": year out of range {} to {}", text, kFirstYear, kLastYear)};
  }
  // The year check saw the year as written, and the offset can still carry the instant across New
  // Year. The less than 24 hours it adds stay within 64 bits, which last into April 2262.
  const auto instant = std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                       std::chrono::seconds(second) + fraction - offset;
  return {std::chrono::time_point_cast<std::chrono::nanoseconds>(instant), core::Error()};
}

}  // namespace

std::pair<Timestamp, core::Error> ParseRFC3339(std::string_view text) { return Parse(text, true); }

std::pair<Timestamp, core::Error> ParseUTCZ(std::string_view text) { return Parse(text, false); }

std::string FormatRFC3339(Timestamp t) {
  // floor rounds towards the past, so the clock part is not negative before 1970 either: one
  // nanosecond before it gives 1969-12-31 and 23:59:59.999999999.
  const auto days = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day date(days);
  const std::chrono::hh_mm_ss clock(t - days);
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                 clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  if (const auto nanos = clock.subseconds().count(); nanos != 0) {
    // Padding to nine digits keeps the leading zeros: 50000000 becomes "050000000" and is then
    // trimmed to "05".
    std::string digits = fmt::format("{:09}", nanos);
    digits.erase(digits.find_last_not_of('0') + 1);
    text += "." + digits;
  }
  return text + "Z";
}

}  // namespace nimbra::internal
