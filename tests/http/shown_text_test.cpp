#include "http/shown_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace shown_text_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct MaskCase {
  std::string name;
  std::string secret;
  std::string text;
  std::string masked;
  // When set, the caller also passes "user:secret", as a Basic authorisation
  // carries it.
  std::string user = "";
};

class MaskSecretsTable : public ::testing::TestWithParam<MaskCase> {};

// An echo of the request in any of these forms shows no trace of the secret.
TEST_P(MaskSecretsTable, EveryFormOfTheSecretIsMasked) {
  const MaskCase& c = GetParam();
  std::vector<std::string> secrets{c.secret};
  if (!c.user.empty()) secrets.push_back(c.user + ":" + c.secret);
  EXPECT_EQ(http::MaskSecrets(c.text, secrets), c.masked);
  EXPECT_EQ(http::ShownText(c.text, secrets), c.masked);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MaskSecretsTable,
    ::testing::Values(
        MaskCase{"AsItIs", "pa55 w/ord", "password pa55 w/ord, again pa55 w/ord.", "password xxxxx, again xxxxx."},
        MaskCase{"FormEncodedUpperAndLowerCase", "a b/c", "q=a+b%2Fc&r=a+b%2fc", "q=xxxxx&r=xxxxx"},
        MaskCase{"PercentTwentyForASpace", "a b/c", "/x/a%20b%2Fc and a%20b%2fc", "/x/xxxxx and xxxxx"},
        MaskCase{"HexDigitsOfMixedCase", "ключ/x", "k=%d0%BA%D0%bb%D1%8E%d1%87%2fx&j=\\u043A\\u043b", "k=xxxxx&j=\\u043A\\u043b"},
        MaskCase{"JsonEscapedAsSent", "qu\"ote\\d", R"({"password": "qu\"ote\\d"})", R"({"password": "xxxxx"})"},
        MaskCase{"JsonEscapedToAscii", "пароль", R"(["\u043f\u0430\u0440\u043e\u043b\u044c", "\u043F\u0430\u0440\u043E\u043B\u044C"])",
                 R"(["xxxxx", "xxxxx"])"},
        MaskCase{"HtmlEscaped", "<a&'b\">", "<p>&lt;a&amp;&#39;b&quot;&gt; &lt;a&amp;&#x27;b&quot;&gt;</p>",
                 "<p>xxxxx xxxxx</p>"},
        MaskCase{"OverlappingFormsLongestWins", "a+b", "a+b a%2Bb", "xxxxx xxxxx"},
        // base64 of "p>?~" is cD4/fg== (standard), cD4_fg== (URL-safe).
        MaskCase{"Base64StandardWithAndWithoutPadding", "p>?~", "a cD4/fg== b cD4/fg c", "a xxxxx b xxxxx c"},
        MaskCase{"Base64UrlSafeWithAndWithoutPadding", "p>?~", "t=cD4_fg&u=cD4_fg==", "t=xxxxx&u=xxxxx"},
        // base64 of "admin:s3cret" is YWRtaW46czNjcmV0.
        MaskCase{"EchoedBasicAuthorisation", "s3cret", R"({"Authorization": "Basic YWRtaW46czNjcmV0"})",
                 R"({"Authorization": "Basic xxxxx"})", "admin"},
        MaskCase{"Base64OfAnotherUserUntouched", "s3cret", "Basic cm9vdDpzM2NyZXQ=", "Basic cm9vdDpzM2NyZXQ=", "admin"},
        MaskCase{"OtherTextUntouched", "secret", "no s3cret here, SECRET neither", "no s3cret here, SECRET neither"},
        MaskCase{"EmptySecretMasksNothing", "", "text", "text"}),
    [](const auto& info) { return info.param.name; });

TEST(ShownText, LongTextsAreCutAtOneKibibyteWithTheirSize) {
  const std::string body(300000, 'a');
  EXPECT_EQ(http::ShownText(body), std::string(1024, 'a') + "… (300000 bytes in all)");
  EXPECT_EQ(http::ShownText(std::string(1024, 'a')), std::string(1024, 'a'));

  // A character is not split: "я" takes two bytes, the 1024th and 1025th.
  const std::string cyrillic = std::string(1023, 'a') + "яz";
  EXPECT_EQ(http::ShownText(cyrillic), std::string(1023, 'a') + "… (1026 bytes in all)");

  // A secret across the cut is masked whole; one after it plays no part.
  const std::string across = std::string(1020, 'a') + "hunter2" + std::string(5000, 'b') + "hunter2";
  EXPECT_EQ(http::ShownText(across, {"hunter2"}), std::string(1020, 'a') + "xxxxx… (6034 bytes in all)");
}

TEST(ShownText, ControlCharactersAndLineBreaksAreEscaped) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"<html>\r\n<body>\tForbidden</body>\n</html>", R"(<html>\r\n<body>\tForbidden</body>\n</html>)"},
      {"red \x1b[31mtext\x1b[0m, bell \x07, nul " + std::string(1, '\0') + ", del \x7f",
       R"(red \x1b[31mtext\x1b[0m, bell \x07, nul \x00, del \x7f)"},
      {"csi \xc2\x9b" "31m, next line \xc2\x85, line \xe2\x80\xa8 paragraph \xe2\x80\xa9",
       R"(csi \u009b31m, next line \u0085, line \u2028 paragraph \u2029)"},
      {"Отдел «кадров» \\ \"quoted\" é", "Отдел «кадров» \\ \"quoted\" é"},
      // Bytes that are no UTF-8, as from a page in Latin-1, show as \xNN.
      {"caf\xe9 \xff\xfe", R"(caf\xe9 \xff\xfe)"},
  };
  for (const auto& c : cases) EXPECT_EQ(http::ShownText(c.text), c.shown);
}

TEST(MaskSecrets, KeepsTheWholeText) {
  const std::string body = std::string(5000, 'x') + " token=tok-123 " + std::string(5000, 'y');
  const std::string masked = http::MaskSecrets(body, {"tok-123", "other"});
  EXPECT_EQ(masked, std::string(5000, 'x') + " token=xxxxx " + std::string(5000, 'y'));
  EXPECT_THAT(http::ShownText(body, {"tok-123"}), Not(HasSubstr("tok-123")));
}

}  // namespace
}  // namespace shown_text_test
