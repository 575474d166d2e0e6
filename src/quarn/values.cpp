/*
 * Turns database values into display text for the Inspect templates. InspectValue sends timestamps
 * through a calendar formatter and leaves other non-null kinds to core, while InspectText picks a
 * quoting style by first scanning the whole text.
 */
#include "quarn/values.h"

#include <time.h>

#include <chrono>

namespace quarn::detail {

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Calendar text of a timestamp in its own zone, with the fraction when there is one.
std::string TimestampText(const core::Timestamp& ts) {
  using namespace std::chrono;
  // Rounding down, not toward zero, keeps nanos within 0 to 999'999'999 before 1970 too:
  // unix_nanos -1 gives seconds -1 and nanos 999'999'999, shown as 23:59:59.999999999.
  std::int64_t seconds = floor<std::chrono::seconds>(nanoseconds(ts.unix_nanos)).count();
  std::int64_t nanos = ts.unix_nanos - seconds * 1'000'000'000;
  time_t t = static_cast<time_t>(seconds);
  struct tm fields {};
  if (ts.zone == core::Zone::Local) localtime_r(&t, &fields);
  else gmtime_r(&t, &fields);
  std::string text = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", fields.tm_year + 1900, fields.tm_mon + 1,
                                 fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  // Nine digits with leading zeros keep the place value: 5'000'000 ns is ".005000000".
  if (nanos != 0) text += fmt::format(".{:09}", nanos);
  return text + (ts.zone == core::Zone::Local ? " Local" : " UTC");
}

}  // namespace

std::string InspectText(std::string_view text) {
  // One back-quote or control character other than tab forces the escaped form; backslashes and
  // double quotes alone do not, and empty text becomes two back-quotes.
  bool back_quotable = true;
  for (unsigned char c : text) {
    if (c == '`' || (IsControl(c) && c != '\t')) back_quotable = false;
  }
  if (back_quotable) return "`" + std::string(text) + "`";
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        // Bytes from 0x80 up are not control characters here, so UTF-8 sequences pass through
        // unchanged.
        if (IsControl(c)) out += fmt::format("\\x{:02x}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string InspectValue(const core::Value& value) {
  if (std::holds_alternative<core::Null>(value)) return "<nil>";
  if (auto* ts = std::get_if<core::Timestamp>(&value)) return TimestampText(*ts);
  return core::ToDisplayString(value);
}

}  // namespace quarn::detail
