/*
 * Converts between calendar text and instants counted in seconds and nanoseconds since 1970.
 * Parsing walks a layout and the text together, gathers the calendar fields and turns them into a
 * UTC instant; printing and date arithmetic split the instant into fields again in the value's own
 * zone. Local fields come from the C library, and UTC ones from std::chrono except in Format,
 * which needs a std::tm. A Time that is not the zero value is built by FromUnix, which keeps the
 * nanoseconds in range for the comparisons and for UnixNano. Date passes its work to the Time it
 * holds.
 */
#include "horal/horal.h"

#include <chrono>
#include <ctime>
#include <limits>

#include <fmt/core.h>

#include "core/text.h"

namespace horal {

namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// Unix time has no leap seconds, so each day counts the same; Run accordingly refuses a second of
// 60.
constexpr std::int64_t kSecondsPerDay = 86'400;

// Division rounding toward negative infinity, for instants before 1970.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  // C++ division truncates toward zero, so an inexact quotient of operands with different signs is
  // one too high: -1 / 86400 gives 0, and the floor is -1.
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Calendar fields of an instant in some zone.
struct Civil {
  // A field the layout does not name keeps its default, so a date-only layout parses to midnight.
  std::int64_t year = 1;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Run checks the date before it calls this, and AddDate normalises it. 1970-01-02 01:00:00 gives 1
// * 86400 + 3600 = 90000.
std::int64_t UtcSeconds(const Civil& c) {
  sys_days date =
      year_month_day{std::chrono::year(static_cast<int>(c.year)), std::chrono::month(c.month), std::chrono::day(c.day)};
  return static_cast<std::int64_t>(date.time_since_epoch().count()) * kSecondsPerDay + c.hour * 3600 + c.minute * 60 +
         c.second;
}

Civil UtcCivil(std::int64_t seconds) {
  // Flooring keeps the second of the day in 0 to 86399 before 1970 too: second -1 is day -1 and
  // second 86399, which is 1969-12-31 23:59:59.
  std::int64_t day_count = FloorDiv(seconds, kSecondsPerDay);
  auto second_of_day = static_cast<int>(seconds - day_count * kSecondsPerDay);
  year_month_day ymd{sys_days{days{day_count}}};
  return {static_cast<int>(ymd.year()),
          static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day())),
          second_of_day / 3600,
          second_of_day / 60 % 60,
          second_of_day % 60};
}

// The _r functions fill the caller's struct, where localtime and gmtime would share a static one
// between threads.
std::tm BrokenDown(std::int64_t seconds, core::Zone zone) {
  std::tm tm{};
  auto t = static_cast<std::time_t>(seconds);
  if (zone == core::Zone::Local) {
    localtime_r(&t, &tm);
  } else {
    gmtime_r(&t, &tm);
  }
  return tm;
}

Civil CivilIn(std::int64_t seconds, core::Zone zone) {
  if (zone == core::Zone::Utc) return UtcCivil(seconds);
  std::tm tm = BrokenDown(seconds, zone);
  // std::tm counts years from 1900 and months from 0; SecondsOf undoes both shifts.
  return {static_cast<std::int64_t>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// The instant whose fields in `zone` are `c`; the C library resolves local
// clock times that a zone change skips or repeats.
std::int64_t SecondsOf(const Civil& c, core::Zone zone) {
  if (zone == core::Zone::Utc) return UtcSeconds(c);
  std::tm tm{};
  tm.tm_year = static_cast<int>(c.year - 1900);
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  // A negative value leaves it to mktime to find out whether daylight saving time is in force; 0
  // or 1 would assert it and could shift the result by an hour.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

std::string DateText(const Civil& c) { return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day); }

// Parsing against a layout; see ParseTime.
class Parser {
 public:
  // Only views are kept, so both texts must outlive the parser.
  Parser(std::string_view layout, std::string_view value) : layout_(layout), value_(value) {}

  // The index l walks the layout and pos_ the value; the first mismatch ends the run with the zero
  // Time and an error.
  std::pair<Time, core::Error> Run() {
    Civil c;
    std::int64_t nanos = 0;
    for (std::size_t l = 0; l < layout_.size(); ++l) {
      if (layout_[l] != '%' || (l + 1 < layout_.size() && layout_[l + 1] == '%')) {
        // For "%%" this steps to the second percent sign, so the value must hold a single "%"
        // here.
        if (layout_[l] == '%') ++l;
        if (pos_ >= value_.size() || value_[pos_] != layout_[l]) return Fail(CannotParse(layout_.substr(l, 1)));
        ++pos_;
        continue;
      }
      if (++l == layout_.size()) return Fail("layout ends with a lone \"%\"");
      char directive = layout_[l];
      std::string_view element = layout_.substr(l - 1, 2);
      std::int64_t number = 0;
      switch (directive) {
        case 'Y':
          if (!Digits(4, 4, number)) return Fail(CannotParse(element));
          c.year = number;
          break;
        case 'm':
          if (!Digits(2, 2, number)) return Fail(CannotParse(element));
          if (number < 1 || number > 12) return Fail("month out of range");
          c.month = static_cast<int>(number);
          break;
        case 'd':
          if (!Digits(2, 2, number)) return Fail(CannotParse(element));
          // Only a coarse check, as the layout may name the month later: February 30 passes here
          // and is refused by ymd.ok() after the loop.
          if (number < 1 || number > 31) return Fail("day out of range");
          c.day = static_cast<int>(number);
          break;
        case 'H':
          if (!Digits(1, 2, number)) return Fail(CannotParse(element));
          if (number > 23) return Fail("hour out of range");
          c.hour = static_cast<int>(number);
          break;
        case 'M':
          if (!Digits(2, 2, number)) return Fail(CannotParse(element));
          if (number > 59) return Fail("minute out of range");
          c.minute = static_cast<int>(number);
          break;
        case 'S':
          if (!Digits(2, 2, number)) return Fail(CannotParse(element));
          if (number > 59) return Fail("second out of range");
          c.second = static_cast<int>(number);
          // The layout has no element for the fraction, so it is consumed along with the seconds.
          nanos = Fraction();
          break;
        default:
          return Fail(fmt::format("unsupported layout element \"{}\"", element));
      }
    }
    if (pos_ != value_.size()) return Fail(fmt::format("extra text: \"{}\"", value_.substr(pos_)));
    year_month_day ymd{std::chrono::year(static_cast<int>(c.year)), std::chrono::month(c.month),
                       std::chrono::day(c.day)};
    if (!ymd.ok()) return Fail("day out of range");
    return {Time::FromUnix(UtcSeconds(c), nanos), core::Error()};
  }

 private:
  // Reads `min` to `max` decimal digits.
  bool Digits(std::size_t min, std::size_t max, std::int64_t& out) {
    std::size_t n = 0;
    out = 0;
    while (n < max && pos_ + n < value_.size() && IsDigit(value_[pos_ + n]))
      out = out * 10 + (value_[pos_ + n++] - '0');
    // pos_ has not moved yet, so the error message quotes the value from the start of the field.
    if (n < min) return false;
    pos_ += n;
    return true;
  }

  // A "." and at least one digit after the seconds: the fraction in
  // nanoseconds (digits past the ninth are read and dropped); else 0.
  std::int64_t Fraction() {
    // A "." without a digit after it stays unread, so "05." at the end of a value fails as extra
    // text.
    if (pos_ + 1 >= value_.size() || value_[pos_] != '.' || !IsDigit(value_[pos_ + 1])) return 0;
    ++pos_;
    std::int64_t nanos = 0;
    int n = 0;
    for (; pos_ < value_.size() && IsDigit(value_[pos_]); ++pos_, ++n) {
      if (n < 9) nanos = nanos * 10 + (value_[pos_] - '0');
    }
    // Scales a short fraction up to nanoseconds: ".25" leaves 25 with n = 2, and seven more zeros
    // make 250,000,000.
    for (; n < 9; ++n) nanos *= 10;
    return nanos;
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  std::string CannotParse(std::string_view element) const {
    return fmt::format("cannot parse \"{}\" as \"{}\"", value_.substr(pos_), element);
  }

  std::pair<Time, core::Error> Fail(std::string reason) const {
    return {Time(), core::Error::Make<ParseError>(value_, layout_, std::move(reason))};
  }

  std::string_view layout_;
  std::string_view value_;
  // The next unread byte of value_. It never passes value_.size(), beyond which substr would
  // throw.
  std::size_t pos_ = 0;
};

// Text in the full form, else the date-only form; the second error on failure.
std::pair<Time, core::Error> ParseText(std::string_view text) {
  // A bad clock time is therefore reported by the date-only attempt: "2024-01-02 25:00:00" gives
  // extra text " 25:00:00", not "hour out of range".
  auto full = ParseTime(kTimeLayout, text);
  if (!full.second) return full;
  return ParseTime(kDateLayout, text);
}

}  // namespace

ParseError::ParseError(std::string_view value, std::string_view layout, std::string reason)
    : value_(value), layout_(layout), reason_(std::move(reason)) {}

std::string ParseError::Message() const {
  return fmt::format("parsing time \"{}\" as \"{}\": {}", value_, layout_, reason_);
}

Time Time::FromUnix(std::int64_t seconds, std::int64_t nanos, core::Zone zone) {
  Time t;
  // The remainder straight from %, not as nanos - carry * 1e9: near the
  // lowest int64 that product overflows.
  std::int64_t carry = nanos / kNanosPerSecond;
  std::int64_t rest = nanos % kNanosPerSecond;
  // The remainder takes the sign of nanos, so a negative one borrows a second: -1 becomes carry -1
  // and rest 999,999,999.
  if (rest < 0) {
    rest += kNanosPerSecond;
    --carry;
  }
  t.seconds_ = seconds + carry;
  t.nanos_ = static_cast<std::int32_t>(rest);
  t.zone_ = zone;
  return t;
}

Time Time::FromUnixNano(std::int64_t nanos, core::Zone zone) { return FromUnix(0, nanos, zone); }

std::string Time::String() const {
  Civil c = CivilIn(seconds_, zone_);
  return fmt::format("{} {:02}:{:02}:{:02}", DateText(c), c.hour, c.minute, c.second);
}

std::string Time::Format(std::string_view layout) const {
  if (layout.empty()) return {};
  std::tm tm = BrokenDown(seconds_, zone_);
  // strftime needs a terminated string, which a string_view does not promise.
  std::string format(layout);
  // strftime reports 0 both for "too small" and for an empty result; stop
  // growing at a size no sensible layout needs.
  for (std::size_t size = format.size() * 4 + 64; size <= format.size() * 64 + 4096; size *= 2) {
    // For the eight characters of "%Y-%m-%d" the sizes start at 96 and double up to 3072, the last
    // one within the limit of 4608.
    std::string out(size, '\0');
    std::size_t n = std::strftime(out.data(), out.size(), format.c_str(), &tm);
    if (n > 0) {
      out.resize(n);
      return out;
    }
  }
  return {};
}

std::int64_t Time::UnixNano() const {
  // Before 1970 count from the next second down: the lowest int64 lies a
  // fraction past a whole second, so seconds * 1e9 alone would overflow.
  bool before_epoch = seconds_ < 0;
  // Both parts then have the same sign or are zero. Half a second before 1970 is stored as -1 and
  // 500,000,000; it becomes 0 and -500,000,000.
  std::int64_t seconds = before_epoch ? seconds_ + 1 : seconds_;
  std::int64_t nanos = before_epoch ? nanos_ - kNanosPerSecond : nanos_;
  std::int64_t out = 0;
  if (__builtin_mul_overflow(seconds, kNanosPerSecond, &out) || __builtin_add_overflow(out, nanos, &out)) {
    return before_epoch ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return out;
}

core::Value Time::Value() const {
  // The database keeps no zone and the driver reads every time in UTC, so a
  // time is written in UTC too: it then reads back as the same instant.
  return core::Bytes{FromUnix(seconds_, nanos_, core::Zone::Utc).String()};
}

// The text holds only digits, hyphens, colons and a space, so nothing in it needs a JSON escape.
std::string Time::MarshalJSON() const { return "\"" + String() + "\""; }

core::Error Time::UnmarshalJSON(std::string_view data) {
  auto [parsed, err] = ParseText(trimQuotes(data));
  *this = parsed;
  return err;
}

core::Error Time::Scan(const core::Value& src) {
  // A view into src, not a copy; text and bytes share the parse below.
  std::string_view text;
  if (const auto* s = std::get_if<std::string>(&src)) {
    text = *s;
  } else if (const auto* b = std::get_if<core::Bytes>(&src)) {
    text = b->data;
  } else if (const auto* ts = std::get_if<core::Timestamp>(&src)) {
    *this = FromUnixNano(ts->unix_nanos, ts->zone);
    return {};
  } else {
    // SQL NULL ends here as well, shown as NULL ("NULL").
    return core::Errorf("don't know how to covert {} (\"{}\") to horal.Time", core::TypeName(src),
                        core::ToDisplayString(src));
  }
  auto [parsed, err] = ParseText(text);
  *this = parsed;
  return err;
}

bool Time::IsInFuture() const {
  // Read once, so that seconds and nanoseconds are compared with the same instant. The zones play
  // no part.
  Time now = Now();
  return seconds_ > now.seconds_ || (seconds_ == now.seconds_ && nanos_ > now.nanos_);
}

Date Time::Date() const { return horal::Date(*this); }

Time Time::AddDate(int years, int months, int days_to_add) const {
  Civil c = CivilIn(seconds_, zone_);
  // Months counted from year 0, so that any carry between months and years is one division:
  // January 2024 less one month is 24287, which gives year 2023 and month 12.
  std::int64_t month_index = c.year * 12 + (c.month - 1) + static_cast<std::int64_t>(years) * 12 + months;
  std::int64_t year = FloorDiv(month_index, 12);
  auto month = static_cast<unsigned>(month_index - year * 12 + 1);
  sys_days first =
      year_month_day{std::chrono::year(static_cast<int>(year)), std::chrono::month(month), std::chrono::day(1)};
  // Counting from the first of the month keeps the starting date valid, and the days carry over
  // either end: day 1 with -1 added is the last day of the month before.
  year_month_day normalised{first + days{c.day - 1 + static_cast<std::int64_t>(days_to_add)}};
  c.year = static_cast<int>(normalised.year());
  c.month = static_cast<int>(static_cast<unsigned>(normalised.month()));
  c.day = static_cast<int>(static_cast<unsigned>(normalised.day()));
  // Converted back from the fields rather than by adding 86400 per day, since a local day can be
  // longer or shorter when the clocks change.
  return FromUnix(SecondsOf(c, zone_), nanos_, zone_);
}

std::string Date::String() const { return DateText(CivilIn(time_.Unix(), time_.Zone())); }

core::Value Date::Value() const { return core::Bytes{String()}; }

std::string Date::MarshalJSON() const { return "\"" + String() + "\""; }

std::pair<Time, core::Error> ParseTime(std::string_view layout, std::string_view value) {
  return Parser(layout, value).Run();
}

std::string_view trimQuotes(std::string_view data) { return core::Trim(data, "\""); }

Time Now() {
  auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  // FromUnixNano splits the count into seconds and a fraction.
  return Time::FromUnixNano(nanos.count(), core::Zone::Local);
}

}  // namespace horal
