/*
 * Checks how a database value is converted into a typed C++ target and how a cursor passes a row
 * to such targets. sql::Dest wraps a pointer to the target, and Assign either stores the converted
 * value or returns an error that names the value and both types. Rows and Row build on this: Next
 * selects a row, then Scan fills one target per column. FixedRows stands in for the server, so
 * cursor state, column count and closing can be checked without a connection.
 */
#include "sql/dest.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "sql/sql.h"

namespace dest_test {
namespace {

using core::Value;

// Runs one conversion into a fresh target and reports "ok <target text>" or
// the error text, so the table reads as data.
template <class T>
std::string Convert(Value value, std::function<std::string(const T&)> show) {
  T target{};
  sql::Dest dest(&target);
  // An Error tests true when it holds a failure, so this branch returns the message and the target
  // is not shown.
  if (core::Error err = dest.Assign(std::move(value))) return err.Message();
  return "ok " + show(target);
}

std::string ShowInt(const std::int64_t& v) { return std::to_string(v); }
// to_string promotes the byte to int, so 255 prints as digits and not as a character.
std::string ShowU8(const std::uint8_t& v) { return std::to_string(v); }
// to_string prints six decimals, which is why 1.25 is expected as 1.250000.
std::string ShowDouble(const double& v) { return std::to_string(v); }
std::string ShowBool(const bool& v) { return v ? "true" : "false"; }
std::string ShowText(const std::string& v) { return v; }
std::string ShowOptInt(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "absent"; }

TEST(DestTest, ConvertsIntoIntegers) {
  struct Case {
    Value value;
    std::string want;
  };
  // A double is accepted only when it is a whole number: 2.0 gives 2, while 2.5 is refused and not
  // rounded. The largest uint64 is above the int64 range and fails instead of wrapping to a
  // negative number.
  const Case cases[] = {
      {std::int64_t{-42}, "ok -42"},
      {std::uint64_t{42}, "ok 42"},
      {std::uint64_t{std::numeric_limits<std::uint64_t>::max()},
       "converting uint64 (\"18446744073709551615\") to int64: value out of range"},
      {std::string("123"), "ok 123"},
      {core::Bytes{"77"}, "ok 77"},
      {std::string("12x"), "converting string (\"12x\") to int64: invalid syntax"},
      {std::string(""), "converting string (\"\") to int64: invalid syntax"},
      {2.0, "ok 2"},
      {2.5, "converting float64 (\"2.5\") to int64: invalid syntax"},
      {true, "ok 1"},
      {core::Null{}, "converting NULL to int64 is unsupported"},
      {core::Timestamp{5}, "converting timestamp (\"5ns\") to int64: unsupported conversion"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Convert<std::int64_t>(c.value, ShowInt), c.want) << core::ToDisplayString(c.value);
  }
}

TEST(DestTest, NarrowIntegersAreRangeChecked) {
  // 255 is the largest uint8, so 256 and -1 fall just outside. Text goes through the same range
  // check after parsing.
  EXPECT_EQ(Convert<std::uint8_t>(std::int64_t{255}, ShowU8), "ok 255");
  EXPECT_EQ(Convert<std::uint8_t>(std::int64_t{256}, ShowU8),
            "converting int64 (\"256\") to uint8: value out of range");
  EXPECT_EQ(Convert<std::uint8_t>(std::int64_t{-1}, ShowU8),
            "converting int64 (\"-1\") to uint8: value out of range");
  EXPECT_EQ(Convert<std::uint8_t>(std::string("300"), ShowU8),
            "converting string (\"300\") to uint8: value out of range");
}

TEST(DestTest, ConvertsIntoOtherKinds) {
  EXPECT_EQ(Convert<double>(std::string("1.25"), ShowDouble), "ok 1.250000");
  EXPECT_EQ(Convert<double>(std::int64_t{3}, ShowDouble), "ok 3.000000");
  EXPECT_EQ(Convert<double>(std::string("x"), ShowDouble), "converting string (\"x\") to float64: invalid syntax");
  EXPECT_EQ(Convert<bool>(std::int64_t{1}, ShowBool), "ok true");
  EXPECT_EQ(Convert<bool>(std::string("0"), ShowBool), "ok false");
  // Only 0 and 1 count as bool here; 2 is an error rather than "not zero, so true".
  EXPECT_EQ(Convert<bool>(std::int64_t{2}, ShowBool), "converting int64 (\"2\") to bool: invalid syntax");
  EXPECT_EQ(Convert<std::string>(core::Bytes{"raw"}, ShowText), "ok raw");
  EXPECT_EQ(Convert<std::string>(std::int64_t{-7}, ShowText), "ok -7");
  // 1,500,000,000 seconds after 1970 is 02:40:00 UTC on that day, and the remaining 123,456,000 ns
  // print as six digits.
  EXPECT_EQ(Convert<std::string>(core::Timestamp{1'500'000'000'123'456'000}, ShowText),
            "ok 2017-07-14 02:40:00.123456");
  EXPECT_EQ(Convert<std::string>(core::Null{}, ShowText), "converting NULL to string is unsupported");
}

TEST(DestTest, OptionalTargetsFollowNull) {
  // The target starts with a value so that the NULL below has something to clear.
  std::optional<std::int64_t> target = 9;
  sql::Dest dest(&target);
  ASSERT_FALSE(dest.Assign(core::Null{}));
  EXPECT_FALSE(target.has_value());
  ASSERT_FALSE(dest.Assign(std::int64_t{4}));
  EXPECT_EQ(target, 4);
  // A failed conversion leaves the optional as it was.
  EXPECT_TRUE(dest.Assign(std::string("no")));
  EXPECT_EQ(target, 4);
  EXPECT_EQ(Convert<std::optional<std::int64_t>>(core::Null{}, ShowOptInt), "ok absent");
}

// A type that reads database values itself.
struct Celsius {
  double degrees = 0;
  core::Value seen;
  core::Error Scan(const core::Value& value) {
    // The value is kept before its type is checked, so the test can see what arrived even when
    // Scan refuses it.
    seen = value;
    if (auto* d = std::get_if<double>(&value)) {
      degrees = *d;
      return {};
    }
    return core::NewError("not a temperature");
  }
};

TEST(DestTest, ScanTypesReceiveEveryValueIncludingNull) {
  Celsius c;
  sql::Dest dest(&c);
  EXPECT_FALSE(dest.Assign(21.5));
  EXPECT_EQ(c.degrees, 21.5);
  // A plain Scan type gets NULL passed to it and decides for itself, here with an error.
  EXPECT_EQ(dest.Assign(core::Null{}).Message(), "not a temperature");
  EXPECT_TRUE(std::holds_alternative<core::Null>(c.seen));

  // Inside an optional, NULL makes the target absent and the error from Celsius::Scan does not
  // appear. A real value creates the Celsius and is then scanned into it.
  std::optional<Celsius> maybe;
  sql::Dest optional_dest(&maybe);
  EXPECT_FALSE(optional_dest.Assign(core::Null{}));
  EXPECT_FALSE(maybe.has_value());
  EXPECT_FALSE(optional_dest.Assign(3.0));
  ASSERT_TRUE(maybe.has_value());
  EXPECT_EQ(maybe->degrees, 3.0);
}

// Rows over fixed values, to check the cursor rules without a server.
class FixedRows : public sql::RowSource {
 public:
  FixedRows(std::vector<std::string> columns, std::vector<std::vector<Value>> rows)
      : columns_(std::move(columns)), rows_(std::move(rows)) {}
  const std::vector<std::string>& Columns() const override { return columns_; }
  // The increment comes first, so the first call lands on row 0; with no rows, 0 < 0 is false at
  // once.
  bool Next() override { return ++at_ < rows_.size(); }
  // Valid only after Next returned true, because at_ is used as an index without a check.
  Value Take(std::size_t i) override { return rows_[at_][i]; }
  core::Error Err() const override { return {}; }
  core::Error Close() override {
    ++closes;
    return {};
  }
  int closes = 0;

 private:
  std::vector<std::string> columns_;
  std::vector<std::vector<Value>> rows_;
  // Starts at the largest size_t, which the first increment wraps to 0; unsigned overflow is well
  // defined.
  std::size_t at_ = static_cast<std::size_t>(-1);
};

TEST(RowsTest, ScanChecksCursorStateAndNamesTheFailingColumn) {
  // One row whose name is NULL: the id converts, and the name fails because a plain string has no
  // absent state.
  sql::Rows rows(std::make_unique<FixedRows>(std::vector<std::string>{"id", "name"},
                                             std::vector<std::vector<Value>>{{std::int64_t{1}, core::Null{}}}));
  std::int64_t id = 0;
  std::string name;
  EXPECT_EQ(rows.Scan({&id, &name}).Message(), "sql: Scan called without calling Next");
  ASSERT_TRUE(rows.Next());
  // The number of targets is checked against the columns first, so a short list gives this message
  // and not a conversion error.
  EXPECT_EQ(rows.Scan({&id}).Message(), "sql: expected 2 destination arguments in Scan, not 1");
  EXPECT_EQ(rows.Scan({&id, &name}).Message(),
            "sql: Scan error on column index 1, name \"name\": converting NULL to string is unsupported");
  EXPECT_FALSE(rows.Next());
  EXPECT_FALSE(rows.Err());
  EXPECT_FALSE(rows.Close());
  EXPECT_EQ(rows.Scan({&id, &name}).Message(), "sql: Rows are closed");
}

TEST(RowsTest, RowReportsNoRowsByIdentityAndClosesTheCursor) {
  auto source = std::make_unique<FixedRows>(std::vector<std::string>{"id"}, std::vector<std::vector<Value>>{});
  // Ownership moves into the Row below; the raw pointer stays valid while that Row lives and gives
  // access to the close counter.
  FixedRows* raw = source.get();
  sql::Row row{sql::Rows(std::move(source))};
  std::int64_t id = 0;
  core::Error err = row.Scan({&id});
  EXPECT_TRUE(err == sql::ErrNoRows);
  // The Row is still alive here, so it was Scan that closed the cursor and not a destructor.
  EXPECT_EQ(raw->closes, 1);

  // A Row can carry an error from before any rows existed; Scan hands it back, so callers check in
  // one place.
  sql::Row failed(core::NewError("boom"));
  EXPECT_EQ(failed.Scan({&id}).Message(), "boom");
}

}  // namespace
}  // namespace dest_test
