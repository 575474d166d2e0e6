/*
 * Table-driven tests of the text helpers: ASCII case mapping and trimming, UTF-8 decoding and
 * encoding, the JSON end scanners, and Unicode white space and case. Many rows sit on a boundary,
 * such as the characters beside the letter ranges or a sequence cut short, and a failure prints
 * the input that caused it.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include "core/unicode.h"

namespace text_test {
namespace {

TEST(AsciiCase, MapsOnlyAsciiLetters) {
  struct Case {
    std::string text;
    std::string lower;
    std::string upper;
  };
  // Bytes above 0x7F must pass through untouched, so the Ü of "Ünit" stays as it is in both
  // directions. The explicit length 3 covers text that is not valid UTF-8.
  const Case cases[] = {
      {"", "", ""},
      {"Name:ASC", "name:asc", "NAME:ASC"},
      {"@[`{", "@[`{", "@[`{"},  // the neighbours of the letter ranges
      {"Ünit Кафедра", "Ünit Кафедра", "ÜNIT Кафедра"},
      {std::string("a\xffZ", 3), std::string("a\xffz", 3), std::string("A\xffZ", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::AsciiLowerCase(c.text), c.lower) << c.text;
    EXPECT_EQ(core::AsciiUpperCase(c.text), c.upper) << c.text;
  }
}

TEST(AsciiCase, EqualFoldIgnoresOnlyTheCaseOfAsciiLetters) {
  struct Case {
    std::string a;
    std::string b;
    bool want;
  };
  // In UTF-8, Ä and ä are C3 84 and C3 A4, which differ only in bit 0x20, just as "[" and "{" do.
  // A comparison that merely ignored that bit would call them equal.
  const Case cases[] = {
      {"PersNumber", "persnumber", true},
      {"", "", true},
      {"Id", "Ids", false},
      {"@", "`", false},  // 0x40 and 0x60 differ in the case bit but are no letters
      {"[", "{", false},
      {"Ä", "ä", false},  // not ASCII
  };
  for (const Case& c : cases) EXPECT_EQ(core::EqualFoldAscii(c.a, c.b), c.want) << c.a << " " << c.b;
}

TEST(Trim, RemovesTheGivenCharactersAtBothEnds) {
  struct Case {
    std::string text;
    std::string chars;
    std::string want;
  };
  const Case cases[] = {
      {" \tvalue \r\n", " \t\r\n", "value"},
      {"  ", " ", ""},
      {"", " ", ""},
      {"[ section ]", " []", "section"},
      {"\tkey ", " ", "\tkey"},  // only the given characters go
      {"a b", " ", "a b"},
  };
  for (const Case& c : cases) EXPECT_EQ(core::Trim(c.text, c.chars), c.want) << c.text;
  // Without a second argument, the default set covers at least space, tab and newline.
  EXPECT_EQ(core::Trim(" \tdefault\n"), "default");
}

TEST(Unicode, DecodesOneCharacterOrReportsAnInvalidByte) {
  struct Case {
    std::string text;
    core::Rune want;
  };
  // An invalid or truncated sequence reports size 1, so a caller can step over one byte and go on
  // decoding.
  const Case cases[] = {
      {"a", {U'a', 1, true}},
      {"Жx", {U'Ж', 2, true}},
      {"\xe2\x80\x83", {U'\u2003', 3, true}},
      {"\xff", {core::kReplacementCharacter, 1, false}},
      {"\xd0", {core::kReplacementCharacter, 1, false}},  // cut short
  };
  for (const Case& c : cases) {
    core::Rune got = core::DecodeRune(c.text);
    EXPECT_EQ(got.code, c.want.code) << c.text;
    EXPECT_EQ(got.size, c.want.size) << c.text;
    EXPECT_EQ(got.valid, c.want.valid) << c.text;
  }
  std::string out;
  // One character for each UTF-8 length, from one byte to four, 10 bytes in total.
  for (char32_t c : {U'a', U'Ж', U'\u2003', U'\U0001F600'}) core::AppendRune(out, c);
  EXPECT_EQ(out, "aЖ\xe2\x80\x83\xf0\x9f\x98\x80");
}

// The scanner that cuts JSON text into values follows strings (an escaped
// quote or backslash among them) and nesting only.
TEST(JsonText, EndsOfStringsContainersAndSpace) {
  // Here npos means both "no end found" and "column not used by this row". Ends are one past the
  // closing character, so the two-character string "" ends at 2.
  constexpr std::size_t npos = std::string_view::npos;
  const struct {
    std::string_view text;
    std::size_t string_end;     // of the string at 0, when it is one
    std::size_t container_end;  // of the container at 0, when it is one
  } cases[] = {
      {R"("")", 2, npos},
      {R"("a\"b" x)", 6, npos},
      {R"("a\\" x)", 5, npos},
      {R"("a\\\"" x)", 7, npos},
      {R"("open)", npos, npos},
      {R"({} x)", npos, 2},
      {R"({"a": [1, {"b": "}]"}], "c\"}": 2} x)", npos, 34},
      {R"([[[]] )", npos, npos},
      {R"({"a": "})", npos, npos},
      {R"([}x)", npos, 2},
  };
  for (const auto& c : cases) {
    // The first character picks the scanner. The row "[}x" ends at 2 because only depth is
    // counted, not whether the closing bracket matches the opening one.
    if (c.text.starts_with('"')) {
      EXPECT_EQ(core::JsonStringEnd(c.text, 0), c.string_end) << c.text;
    } else {
      EXPECT_EQ(core::JsonContainerEnd(c.text, 0), c.container_end) << c.text;
    }
  }
  // The result is an index into the whole text, not relative to the offset: the container opens at
  // 3, the quoted bracket at 5 is passed over, and the last one at 7 gives 8.
  EXPECT_EQ(core::JsonContainerEnd(R"(x: ["]"])", 3), 8u) << "from the offset given";
  EXPECT_EQ(core::SkipJsonSpace(" \t\r\n x", 0), 5u);
  EXPECT_EQ(core::SkipJsonSpace("\v", 0), 0u) << "vertical tab is no JSON white space";
  EXPECT_EQ(core::SkipJsonSpace("  ", 1), 2u);
}

// The shortcut of the scans for white space holds for every character.
TEST(Unicode, WhiteSpaceStartsOnlyWithTheBytesSaid) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not characters and have no valid UTF-8 encoding.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (!core::IsWhiteSpace(c)) continue;
    std::string encoded;
    core::AppendRune(encoded, c);
    // Checked in one direction only: a byte that may start white space can also start other
    // characters.
    EXPECT_TRUE(core::MayStartWhiteSpace(static_cast<unsigned char>(encoded[0]))) << static_cast<unsigned>(c);
  }
}

TEST(Unicode, WhiteSpaceAndSimpleCaseMappings) {
  for (char32_t c : {U'\t', U'\r', U' ', U'\u0085', U'\u00A0', U'\u2003', U'\u2028', U'\u2029', U'\u3000'}) {
    EXPECT_TRUE(core::IsWhiteSpace(c)) << static_cast<unsigned>(c);
  }
  // U+200B and U+FEFF are invisible, but Unicode does not class them as white space.
  for (char32_t c : {U'a', U'_', U'\u200B', U'\uFEFF', U'\u0000'}) {
    EXPECT_FALSE(core::IsWhiteSpace(c)) << static_cast<unsigned>(c);
  }
  EXPECT_EQ(core::SimpleUpperCase(U'ж'), U'Ж');
  EXPECT_EQ(core::SimpleUpperCase(U'ß'), U'ß') << "sharp s has no simple upper-case form";
  EXPECT_EQ(core::SimpleUpperCase(U'1'), U'1');
  EXPECT_EQ(core::SimpleLowerCase(U'Ж'), U'ж');
  EXPECT_EQ(core::LowerCase("HTTP_Server ЁЖ"), "http_server ёж");
  // The Z after the invalid byte is still lowered, so decoding resumes right behind it.
  EXPECT_EQ(core::LowerCase(std::string("A\xffZ", 3)), std::string("a\xffz", 3)) << "invalid bytes stay";
}

}  // namespace
}  // namespace text_test
