/*
 * Checks how JSON bodies held by a result are decoded into structs and lists, how the library
 * words its errors, and which timestamp texts it accepts. The extraction tests wrap a literal body
 * with a small helper, decode it into a sample record whose field table ties JSON names to
 * members, and then look at either the filled target or the returned error. Errors come back as
 * values that test true on failure, so success is asserted as false. The remaining tests call
 * printing, message building and time parsing directly, with tables of inputs and expected text.
 */
#include "nimbra/results.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fatal.h"
#include "nimbra/errors.h"
#include "nimbra/time.h"

namespace results_test {
namespace {

using nimbra::Field;
using nimbra::RecordInfo;
using json = nlohmann::json;

// Decoding target with one member per kind of value under test. Flag is optional so that an absent
// value can be told apart from an explicit false.
struct Tok {
  std::string ID;
  std::int64_t Count = 0;
  std::optional<bool> Flag;
  std::vector<std::string> Tags;
  nimbra::Timestamp At;
  // The table is a function-local static, built on the first call, so the returned reference stays
  // valid for the rest of the run. Count is the one entry without a json name; the tests reach it
  // as "Count" or, ignoring case, "COUNT".
  static const RecordInfo& Fields() {
    static const RecordInfo info{"Tok", {Field<&Tok::ID>("ID", {.json = "id"}), Field<&Tok::Count>("Count"),
                                         Field<&Tok::Flag>("Flag", {.json = "flag"}),
                                         Field<&Tok::Tags>("Tags", {.json = "tags"}),
                                         Field<&Tok::At>("At", {.json = "at"})}};
    return info;
  }
};

nimbra::Result WithBody(json body) {
  nimbra::Result r;
  r.Body = std::move(body);
  return r;
}

// The body carries both "ID" and "id", and the exact spelling must win, giving "exact" rather than
// "upper". "COUNT" has no exact rival, so it still fills Count, and the unknown key causes no
// error.
TEST(ResultExtract, MembersMatchExactlyFirstThenIgnoringCase) {
  Tok t;
  // Seeded so the check below proves that decoding replaces the list instead of appending to it.
  t.Tags = {"kept?"};
  const auto r = WithBody({{"token",
                            {{"ID", "upper"}, {"id", "exact"}, {"COUNT", 7}, {"flag", false}, {"tags", {"a"}},
                             {"at", "2024-02-29T23:59:59.5+01:00"}, {"unknown", 1}}}});
  ASSERT_FALSE(r.ExtractIntoStructPtr(&t, "token"));
  EXPECT_EQ(t.ID, "exact");
  EXPECT_EQ(t.Count, 7);
  EXPECT_EQ(t.Flag, std::optional(false));
  EXPECT_EQ(t.Tags, std::vector<std::string>{"a"});
  // The one-hour offset is subtracted on the way to UTC: 23:59:59.5+01:00 becomes 22:59:59.5Z,
  // still on the leap day.
  EXPECT_EQ(nimbra::internal::FormatRFC3339(t.At), "2024-02-29T22:59:59.5Z");
}

TEST(ResultExtract, MissingLabelOrNullLeavesTheTargetAlone) {
  Tok t;
  t.ID = "before";
  t.Flag = true;
  // A label that the body lacks counts as success, so callers cannot use the error to detect a
  // missing object.
  EXPECT_FALSE(WithBody({{"other", 1}}).ExtractIntoStructPtr(&t, "token"));
  EXPECT_FALSE(WithBody({{"token", {{"id", nullptr}}}}).ExtractIntoStructPtr(&t, "token"));
  EXPECT_EQ(t.ID, "before");
  // Null acts differently by member type: the string above keeps "before", while an optional loses
  // its earlier true.
  EXPECT_FALSE(WithBody({{"token", {{"flag", nullptr}}}}).ExtractIntoStructPtr(&t, "token"));
  EXPECT_EQ(t.Flag, std::nullopt) << "null makes a reference absent";
}

// Several things are wrong at once in some rows, which pins the precedence: a result with a stored
// error reports it even when the target is the plain number 42. The bad-target rows use an empty
// body, so their errors come from the target's type alone.
TEST(ResultExtract, ErrorsComeInOrderStoredThenTypeThenDecoding) {
  // The body is decodable, so "stored" can come from nowhere but the error set on the next line.
  nimbra::Result failed = WithBody({{"token", {{"id", "x"}}}});
  failed.Err = core::NewError("stored");
  Tok t;
  int not_a_pointer = 0;
  std::vector<Tok> list;
  std::string text;
  // The calls run while this array is being built, in row order, and the loop below just compares
  // messages. Decoding is strict: 1.5 is refused for an integer instead of being cut to 1, and 30
  // February is refused as a time. A fault inside a list element names the field as Tok.tags,
  // without the element's index.
  const struct {
    std::string name;
    core::Error err;
    std::string message;
  } cases[] = {
      {"Stored", failed.ExtractIntoStructPtr(42, "token"), "stored"},
      {"StoredForInto", failed.ExtractInto(t), "stored"},
      {"NotAPointer", WithBody({}).ExtractIntoStructPtr(not_a_pointer, "x"), "Expected pointer, got int32"},
      {"PointerToNoStruct", WithBody({}).ExtractIntoStructPtr(&text, "x"), "Expected pointer to struct, got: *string"},
      {"PointerToNoSlice", WithBody({}).ExtractIntoSlicePtr(&t, "x"), "Expected pointer to slice, got: *Tok"},
      {"WrongKind", WithBody({{"token", {{"id", 5}}}}).ExtractIntoStructPtr(&t, "token"),
       "json: cannot unmarshal number into field Tok.id of type string"},
      {"NestedWrongKind", WithBody({{"items", {{{"tags", {1}}}}}}).ExtractIntoSlicePtr(&list, "items"),
       "json: cannot unmarshal number into field Tok.tags of type string"},
      {"FractionIntoInteger", WithBody({{"Count", 1.5}}).ExtractInto(t),
       "json: cannot unmarshal number into field Tok.Count of type int64"},
      {"BodyNoObject", WithBody({1, 2}).ExtractIntoStructPtr(&t, "token"),
       "json: cannot unmarshal array into value of type map[string]any JSON value"},
      {"BadTime", WithBody({{"at", "2024-02-30T00:00:00Z"}}).ExtractInto(t),
       "parsing time \"2024-02-30T00:00:00Z\": not of the form YYYY-MM-DDTHH:MM:SS[.frac](Z|+hh:mm)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.err.Message(), c.message) << c.name;
}

TEST(ResultExtract, SliceByLabelAndWholeBody) {
  std::vector<Tok> list;
  // The brace depth matters: nlohmann::json turns a list of pairs that start with strings into an
  // object, so each element needs its own pair of braces to become an object inside the array.
  ASSERT_FALSE(WithBody({{"items", {{{"id", "a"}}, {{"id", "b"}}}}}).ExtractIntoSlicePtr(&list, "items"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].ID, "b");
  std::vector<Tok> whole;
  // Here the body itself is the array, with no object around it.
  ASSERT_FALSE(WithBody({{{"id", "c"}}}).ExtractIntoSlicePtr(&whole, ""));
  // The checked at() throws on an empty list, which fails the test instead of reading out of
  // bounds.
  EXPECT_EQ(whole.at(0).ID, "c");
  json raw;
  nimbra::Result bytes;
  // Raw bytes reach a json target as a JSON string; "plain" is not valid JSON, so parsing it would
  // have failed.
  bytes.Body = nimbra::RawBytes{"plain"};
  ASSERT_FALSE(bytes.ExtractInto(raw));
  EXPECT_EQ(raw, "plain");
}

TEST(ResultPrettyPrint, IndentsByTwoAndStopsOnTextThatIsNoUtf8) {
  EXPECT_EQ(WithBody({{"a", {1}}}).PrettyPrintJSON(), "{\n  \"a\": [\n    1\n  ]\n}");
  EXPECT_EQ(nimbra::Result{}.PrettyPrintJSON(), "null");
  // The byte 0xff never occurs in valid UTF-8, so the string cannot be written as JSON, and this
  // surfaces as an exception, not as a returned error.
  EXPECT_THROW(WithBody(json("\xff")).PrettyPrintJSON(), core::Fatal);
}

TEST(ErrorCatalogue, InfoOverridesOnlyTheBaseKinds) {
  nimbra::ErrUnexpectedResponseCode code;
  code.URL = "http://h/v3/x";
  code.Method = "DELETE";
  code.Expected = {202, 204};
  code.Actual = 200;
  code.Body = "b";
  EXPECT_EQ(code.Message(), "Expected HTTP response code [202 204] when accessing [DELETE http://h/v3/x], but got 200 "
                            "instead\nb");
  // Both are built from the filled-in response error before any Info is set, so the default text
  // checked above and the override below do not mix.
  nimbra::ErrDefault404 not_found(code);
  nimbra::ErrDefault403 forbidden(code);
  not_found.Info = forbidden.Info = code.Info = "own text";
  EXPECT_EQ(code.Message(), "own text");
  EXPECT_EQ(forbidden.Message(), "own text");
  // The 404 kind keeps its fixed text although Info was set on it too, unlike the 403 kind just
  // checked.
  EXPECT_EQ(not_found.Message(), "Resource not found");
  EXPECT_EQ(nimbra::BaseError{}.Message(), "An error occurred while executing a Nimbra request.");
  nimbra::ErrMissingPassword missing;
  missing.Info = "ignored";
  EXPECT_EQ(missing.Message(), "You must provide a password to authenticate");
  nimbra::ErrInvalidInput invalid;
  invalid.Argument = "Availability";
  invalid.Value = "private";
  EXPECT_EQ(invalid.Message(), "Invalid input provided for argument [Availability]: [private]");
  nimbra::ErrUnexpectedType type;
  type.Expected = "JSON list";
  type.Actual = "JSON object";
  EXPECT_EQ(type.Message(), "Expected JSON list but got JSON object");
}

// Accepted times are compared after formatting back to UTC: 00:30 at -01:30 becomes 02:00Z.
// Fractions lose trailing zeros, and digits past the ninth are cut, so .1234567891 gives
// .123456789.
TEST(Timestamps, Rfc3339AndTheUtcForm) {
  const struct {
    std::string text;
    // Selects the stricter parser, which refuses a numeric offset that the general one converts.
    bool utc_only;
    std::string formatted;  // "" = refused
  } cases[] = {
      {"2030-01-02T03:04:05Z", false, "2030-01-02T03:04:05Z"},
      {"2030-01-02T03:04:05.000000Z", false, "2030-01-02T03:04:05Z"},
      {"2030-01-02T03:04:05.1234567891Z", false, "2030-01-02T03:04:05.123456789Z"},
      {"2030-01-02T00:30:00-01:30", false, "2030-01-02T02:00:00Z"},
      {"2030-01-02T00:30:00-01:30", true, ""},
      {"2030-01-02T03:04:05", false, ""},
      {"2030-13-02T03:04:05Z", false, ""},
      {"2030-01-02T03:04:05.Z", false, ""},
      {"2030-01-02T03:04:05Zjunk", false, ""},
      {"", true, ""},
      // The ends of what 64-bit nanoseconds hold, and years past them, which
      // would otherwise wrap around to some other instant.
      {"1678-01-01T00:00:00Z", true, "1678-01-01T00:00:00Z"},
      {"2261-12-31T23:59:59.999999999+00:00", false, "2261-12-31T23:59:59.999999999Z"},
      {"9999-12-31T23:59:59Z", false, ""},
      {"2262-04-12T00:00:00Z", true, ""},
      {"0001-01-01T00:00:00Z", false, ""},
  };
  for (const auto& c : cases) {
    auto [t, err] = c.utc_only ? nimbra::internal::ParseUTCZ(c.text) : nimbra::internal::ParseRFC3339(c.text);
    if (c.formatted.empty()) {
      EXPECT_TRUE(err) << c.text;
      // A refused text has no time worth comparing, so the row ends here.
      continue;
    }
    ASSERT_FALSE(err) << c.text << ": " << err.Message();
    EXPECT_EQ(nimbra::internal::FormatRFC3339(t), c.formatted);
  }
}

}  // namespace
}  // namespace results_test
