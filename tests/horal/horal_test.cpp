#include "horal/horal.h"

#include <limits>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/local_zone.h"

namespace horal_test {
namespace {

using horal::Date;
using horal::Time;
using test_support::LocalZone;

Time Parsed(std::string_view text) {
  Time t;
  EXPECT_FALSE(t.Scan(std::string(text))) << text;
  return t;
}

struct TextCase {
  std::string text;
  std::string want_string;  // empty: the text must fail to parse
  std::int64_t want_unix_nano = 0;
  std::string want_error = {};
};

TEST(TimeScan, TextForms) {
  const TextCase cases[] = {
      {"2023-04-05 06:07:08", "2023-04-05 06:07:08", 1680674828'000000000},
      {"2023-04-05 6:07:08", "2023-04-05 06:07:08", 1680674828'000000000},
      {"2023-04-05 06:07:08.123456", "2023-04-05 06:07:08", 1680674828'123456000},
      {"2023-04-05 06:07:08.1234567891", "2023-04-05 06:07:08", 1680674828'123456789},
      {"2023-04-05", "2023-04-05 00:00:00", 1680652800'000000000},
      {"2024-02-29 23:59:59", "2024-02-29 23:59:59", 1709251199'000000000},
      {"1969-12-31 23:59:59", "1969-12-31 23:59:59", -1'000000000},
      {"2023-02-30", "", 0, R"(parsing time "2023-02-30" as "%Y-%m-%d": day out of range)"},
      {"2023-02-29 10:00:00", "", 0, R"(parsing time "2023-02-29 10:00:00" as "%Y-%m-%d": extra text: " 10:00:00")"},
      {" 2023-04-05", "", 0, R"(parsing time " 2023-04-05" as "%Y-%m-%d": cannot parse " 2023-04-05" as "%Y")"},
      {"2023-04-05 ", "", 0, R"(parsing time "2023-04-05 " as "%Y-%m-%d": extra text: " ")"},
      {"2023-13-01", "", 0, R"(parsing time "2023-13-01" as "%Y-%m-%d": month out of range)"},
      {"2023-4-05", "", 0, R"(parsing time "2023-4-05" as "%Y-%m-%d": cannot parse "4-05" as "%m")"},
      {"2023-04-05 24:00:00", "", 0, R"(parsing time "2023-04-05 24:00:00" as "%Y-%m-%d": extra text: " 24:00:00")"},
      {"2023-04-05T06:07:08", "", 0, R"(parsing time "2023-04-05T06:07:08" as "%Y-%m-%d": extra text: "T06:07:08")"},
      {"2023-04-05 06:07:08.", "", 0, R"(parsing time "2023-04-05 06:07:08." as "%Y-%m-%d": extra text: " 06:07:08.")"},
      {"", "", 0, R"(parsing time "" as "%Y-%m-%d": cannot parse "" as "%Y")"},
  };
  for (const auto& c : cases) {
    Time t = Time::FromUnix(1, 0, core::Zone::Local);  // any non-zero start
    core::Error err = t.Scan(c.text);
    if (c.want_string.empty()) {
      EXPECT_EQ(err.Message(), c.want_error) << c.text;
      EXPECT_NE(err.As<horal::ParseError>(), nullptr) << c.text;
      EXPECT_EQ(t, Time()) << c.text << ": a failed parse leaves the zero value";
      continue;
    }
    ASSERT_FALSE(err) << c.text << ": " << err.Message();
    EXPECT_EQ(t.String(), c.want_string) << c.text;
    EXPECT_EQ(t.UnixNano(), c.want_unix_nano) << c.text;
    EXPECT_EQ(t.Zone(), core::Zone::Utc) << c.text;
  }
}

TEST(TimeScan, SourceKinds) {
  Time from_bytes;
  ASSERT_FALSE(from_bytes.Scan(core::Bytes{"2023-04-05 06:07:08"}));
  EXPECT_EQ(from_bytes, Parsed("2023-04-05 06:07:08"));

  Time from_timestamp;
  ASSERT_FALSE(from_timestamp.Scan(core::Timestamp{1680674828'123456789, core::Zone::Local}));
  EXPECT_EQ(from_timestamp.UnixNano(), 1680674828'123456789);
  EXPECT_EQ(from_timestamp.Zone(), core::Zone::Local);

  struct Unsupported {
    core::Value src;
    std::string message;
  };
  const Unsupported unsupported[] = {
      {core::Null{}, R"(don't know how to covert NULL ("NULL") to horal.Time)"},
      {std::int64_t{42}, R"(don't know how to covert int64 ("42") to horal.Time)"},
      {true, R"(don't know how to covert bool ("true") to horal.Time)"},
      {2.5, R"(don't know how to covert float64 ("2.5") to horal.Time)"},
  };
  for (const auto& u : unsupported) {
    Time t = Parsed("2020-01-02 03:04:05");
    EXPECT_EQ(t.Scan(u.src).Message(), u.message);
    EXPECT_EQ(t.String(), "2020-01-02 03:04:05") << "an unsupported source leaves the value unchanged";
    Date d = t.Date();
    EXPECT_EQ(d.Scan(u.src).Message(), u.message) << "Date reports as Time does";
  }
}

TEST(TimeForms, ZeroValue) {
  EXPECT_EQ(Time().String(), "0001-01-01 00:00:00");
  EXPECT_EQ(Date().String(), "0001-01-01");
  EXPECT_EQ(Time().Unix(), -62135596800);
  EXPECT_EQ(Time().UnixNano(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(Time().Zone(), core::Zone::Utc);
  EXPECT_EQ(Parsed("0001-01-01"), Time());
}

TEST(TimeForms, UnixNanoOverTheWholeRange) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  for (std::int64_t nanos : {kMin, kMin + 200'000'000, kMin + 1'000'000'000, std::int64_t{-1}, std::int64_t{0},
                             kMax - 1'000'000'000, kMax}) {
    EXPECT_EQ(Time::FromUnixNano(nanos).UnixNano(), nanos) << "every int64 instant reads back";
  }
  EXPECT_EQ(Time::FromUnix(-9'223'372'037, 0).UnixNano(), kMin) << "before the range: the lowest value";
  EXPECT_EQ(Time::FromUnix(9'223'372'037, 0).UnixNano(), kMax) << "after the range: the highest value";
}

TEST(TimeForms, DateKeepsItsTimeOfDay) {
  Date d;
  ASSERT_FALSE(d.Scan(std::string("2023-04-05 06:07:08")));
  EXPECT_EQ(d.String(), "2023-04-05");
  EXPECT_EQ(d.Unix(), 1680674828);
  EXPECT_EQ(d.Time().String(), "2023-04-05 06:07:08");
  EXPECT_EQ(d.Time().Date(), d);
  EXPECT_EQ(d.Value(), core::Value(core::Bytes{"2023-04-05"}));
  EXPECT_EQ(d.MarshalJSON(), "\"2023-04-05\"");
  EXPECT_EQ(d.AddDate(0, 0, 1).Time().String(), "2023-04-06 06:07:08");

  Time t = d.Time();
  EXPECT_EQ(t.Value(), core::Value(core::Bytes{"2023-04-05 06:07:08"}));
  EXPECT_EQ(t.MarshalJSON(), "\"2023-04-05 06:07:08\"");
}

TEST(TimeForms, LocalZoneFields) {
  LocalZone zone("XST-3");  // three hours east of UTC, no daylight saving
  Time local = Time::FromUnix(0, 0, core::Zone::Local);
  EXPECT_EQ(local.String(), "1970-01-01 03:00:00");
  EXPECT_EQ(local.Date().String(), "1970-01-01");
  EXPECT_EQ(Time::FromUnix(-3 * 3600 - 1, 0, core::Zone::Local).Date().String(), "1969-12-31");
  EXPECT_NE(local, Time::FromUnix(0, 0)) << "same instant, other zone";
  EXPECT_EQ(local.Format("%d.%m.%Y %H:%M %Z"), "01.01.1970 03:00 XST");
  // SQL parameters: a time in its UTC fields (the database keeps no zone and
  // the driver reads UTC), a date as the day it shows.
  EXPECT_EQ(local.Value(), core::Value(core::Bytes{"1970-01-01 00:00:00"}));
  EXPECT_EQ(Time::FromUnix(-1, 0, core::Zone::Local).Date().Value(), core::Value(core::Bytes{"1970-01-01"}));
  EXPECT_EQ(Time::FromUnix(0, 0).Format("%d.%m.%Y %H:%M"), "01.01.1970 00:00");
  EXPECT_EQ(local.Format(""), "");
  EXPECT_EQ(horal::Now().Zone(), core::Zone::Local);
}

TEST(TimeJson, Unmarshal) {
  struct Case {
    std::string raw;
    std::string want;  // empty: must fail
    std::string want_error = {};
  };
  const Case cases[] = {
      {R"("2023-04-05 06:07:08")", "2023-04-05 06:07:08"},
      {R"("2023-04-05")", "2023-04-05 00:00:00"},
      {R"(""2023-04-05"")", "2023-04-05 00:00:00"},
      {"null", "", R"(parsing time "null" as "%Y-%m-%d": cannot parse "null" as "%Y")"},
      {"20230405", "", R"(parsing time "20230405" as "%Y-%m-%d": cannot parse "0405" as "-")"},
      {R"("")", "", R"(parsing time "" as "%Y-%m-%d": cannot parse "" as "%Y")"},
  };
  for (const auto& c : cases) {
    Time t = Parsed("2000-01-01");
    core::Error err = t.UnmarshalJSON(c.raw);
    if (c.want.empty()) {
      EXPECT_EQ(err.Message(), c.want_error) << c.raw;
      EXPECT_EQ(t, Time()) << c.raw;
    } else {
      EXPECT_FALSE(err) << c.raw << ": " << err.Message();
      EXPECT_EQ(t.String(), c.want) << c.raw;
    }
  }
  Date d;
  EXPECT_FALSE(d.UnmarshalJSON(R"("2023-04-05 06:07:08")"));
  EXPECT_EQ(d.Unix(), 1680674828);
}

TEST(TimeJson, NlohmannHooks) {
  nlohmann::ordered_json j = {{"t", Parsed("2023-04-05 06:07:08")}, {"d", Parsed("2023-04-05 06:07:08").Date()}};
  EXPECT_EQ(j.dump(), R"({"t":"2023-04-05 06:07:08","d":"2023-04-05"})");
}

TEST(TrimQuotes, RemovesEveryQuoteAtBothEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {R"("abc")", "abc"}, {R"(""a"b"")", R"(a"b)"}, {R"(")", ""}, {"", ""}, {"abc", "abc"}, {R"("""")", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(horal::trimQuotes(in), want) << in;
}

TEST(ParseTime, LayoutElements) {
  auto [t, err] = horal::ParseTime("%d.%m.%Y %%%H", "05.04.2023 %7");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(t.String(), "2023-04-05 07:00:00");
  EXPECT_EQ(horal::ParseTime("%Y %Q", "2023 x").second.Message(),
            R"(parsing time "2023 x" as "%Y %Q": unsupported layout element "%Q")");
}

TEST(TimeAddDate, NormalisesInUtc) {
  struct Case {
    std::string from;
    int years, months, days;
    std::string want;
  };
  const Case cases[] = {
      {"2023-01-31 10:20:30", 0, 1, 0, "2023-03-03 10:20:30"},
      {"2024-01-31 10:20:30", 0, 1, 0, "2024-03-02 10:20:30"},
      {"2024-03-01 00:00:00", 0, 0, -1, "2024-02-29 00:00:00"},
      {"2024-02-29 00:00:00", 1, 0, 0, "2025-03-01 00:00:00"},
      {"2023-01-15 23:59:59", 0, -13, 0, "2021-12-15 23:59:59"},
      {"2023-12-31 08:00:00", 0, 0, 1, "2024-01-01 08:00:00"},
      {"2023-03-15 08:00:00", -1, 2, -20, "2022-04-25 08:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parsed(c.from).AddDate(c.years, c.months, c.days).String(), c.want) << c.from;
  }
  Time fraction = Parsed("2023-01-31 10:20:30.5");
  EXPECT_EQ(fraction.AddDate(0, 0, 1).UnixNano() % 1'000'000'000, 500'000'000) << "the fraction stays";
}

TEST(TimeAddDate, WorksOnTheLocalFields) {
  {
    LocalZone zone("XST-3");
    // 2023-01-31 22:00 UTC is 2023-02-01 01:00 here: a month later is March 1, not March 3.
    Time t = Parsed("2023-01-31 22:00:00");
    Time local = Time::FromUnix(t.Unix(), 0, core::Zone::Local);
    Time later = local.AddDate(0, 1, 0);
    EXPECT_EQ(later.String(), "2023-03-01 01:00:00");
    EXPECT_EQ(later.Zone(), core::Zone::Local);
  }
  {
    LocalZone zone("EST5EDT,M3.2.0,M11.1.0");
    // Daylight saving starts on 2023-03-12: the clock time stays, 23 hours pass.
    Time noon = Time::FromUnix(Parsed("2023-03-11 17:00:00").Unix(), 0, core::Zone::Local);
    ASSERT_EQ(noon.String(), "2023-03-11 12:00:00");
    Time next = noon.AddDate(0, 0, 1);
    EXPECT_EQ(next.String(), "2023-03-12 12:00:00");
    EXPECT_EQ(next.Unix() - noon.Unix(), 23 * 3600);
  }
}

TEST(TimeIsInFuture, StrictlyLater) {
  Time now = horal::Now();
  EXPECT_FALSE(now.IsInFuture()) << "equal to (or just before) the current instant";
  EXPECT_TRUE(Time::FromUnix(now.Unix() + 2, 0).IsInFuture());
  EXPECT_FALSE(Time::FromUnix(now.Unix() - 2, 0).IsInFuture());
  EXPECT_FALSE(Time().IsInFuture());
  EXPECT_TRUE(now.Date().AddDate(0, 0, 1).IsInFuture());
}

}  // namespace
}  // namespace horal_test
