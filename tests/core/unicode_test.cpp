#include "core/unicode.h"

#include <string>

#include <gtest/gtest.h>

namespace unicode_test {
namespace {

using namespace std::string_literals;

struct EscapeCase {
  std::string name;
  std::string text;
  std::string escaped;  // the plain form
  std::string shortly;  // with short forms
};

class EscapeControlsTable : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeControlsTable, MakesControlsVisibleInBothForms) {
  const EscapeCase& c = GetParam();
  EXPECT_EQ(core::EscapeControls(c.text), c.escaped);
  EXPECT_EQ(core::EscapeControls(c.text, {.shortForms = true}), c.shortly);
}

// What comes out is printable UTF-8 free of controls: escaping it again
// changes nothing, in either form, so a message escaped once may pass through
// the escaping of whoever prints it.
TEST_P(EscapeControlsTable, EscapingTwiceEqualsEscapingOnce) {
  const EscapeCase& c = GetParam();
  for (const bool shortForms : {false, true}) {
    const std::string once = core::EscapeControls(c.text, {.shortForms = shortForms});
    EXPECT_EQ(core::EscapeControls(once), once);
    EXPECT_EQ(core::EscapeControls(once, {.shortForms = true}), once);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeControlsTable,
    ::testing::Values(
        EscapeCase{"Empty", "", "", ""},
        EscapeCase{"LineBreaksAndTab", "a\nb\r\nc\td", R"(a\x0ab\x0d\x0ac\x09d)", R"(a\nb\r\nc\td)"},
        EscapeCase{"OtherC0AndDel", "nul \0 esc \x1b[31m bell \x07 us \x1f del \x7f"s,
                   R"(nul \x00 esc \x1b[31m bell \x07 us \x1f del \x7f)",
                   R"(nul \x00 esc \x1b[31m bell \x07 us \x1f del \x7f)"},
        EscapeCase{"C1Controls", "csi \xc2\x9b" "31m nel \xc2\x85 first \xc2\x80 last \xc2\x9f",
                   R"(csi \u009b31m nel \u0085 first \u0080 last \u009f)",
                   R"(csi \u009b31m nel \u0085 first \u0080 last \u009f)"},
        // The neighbours of the ranges: space, U+00A0 (no-break space), U+2027.
        EscapeCase{"NeighboursStay", " ~ \xc2\xa0 \xe2\x80\xa7", " ~ \xc2\xa0 \xe2\x80\xa7", " ~ \xc2\xa0 \xe2\x80\xa7"},
        EscapeCase{"LineAndParagraphSeparators", "line \xe2\x80\xa8 paragraph \xe2\x80\xa9",
                   R"(line \u2028 paragraph \u2029)", R"(line \u2028 paragraph \u2029)"},
        EscapeCase{"InvalidBytes",
                   // a stray continuation byte, a lone lead byte, an overlong
                   // slash, a surrogate, a sequence cut at the end
                   "a\x80z \xc3 \xc0\xaf \xed\xa0\x80 \xe2\x80",
                   R"(a\x80z \xc3 \xc0\xaf \xed\xa0\x80 \xe2\x80)", R"(a\x80z \xc3 \xc0\xaf \xed\xa0\x80 \xe2\x80)"},
        EscapeCase{"TextAndBackslashesStay", R"(Отдел «кадров» \x41 \n \u2028 é 😀)",
                   R"(Отдел «кадров» \x41 \n \u2028 é 😀)", R"(Отдел «кадров» \x41 \n \u2028 é 😀)"}),
    [](const auto& info) { return info.param.name; });

// Each encoding length at both of its ends, and back through DecodeRune.
TEST(AppendRune, EncodesEveryLengthAtItsEdges) {
  const std::pair<char32_t, std::string> cases[] = {
      {U'\0', "\0"s},         {0x41, "A"},           {0x7F, "\x7F"},          {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},     {0x800, "\xE0\xA0\x80"}, {0xFFFD, "\xEF\xBF\xBD"}, {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& [code, bytes] : cases) {
    std::string out = "x";
    core::AppendRune(out, code);
    EXPECT_EQ(out, "x" + bytes) << static_cast<unsigned>(code);
    const core::Rune rune = core::DecodeRune(bytes);
    EXPECT_TRUE(rune.valid) << static_cast<unsigned>(code);
    EXPECT_EQ(rune.code, code);
    EXPECT_EQ(rune.size, bytes.size());
  }
}

}  // namespace
}  // namespace unicode_test
