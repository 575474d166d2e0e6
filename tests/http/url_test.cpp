/*
 * Pins down URL parsing and query encoding with tables of literal input and expected output, all
 * plain string conversions without a server. A URL is compared part by part and then rebuilt, so
 * that a part lost or altered shows up on one side or the other. Queries are decoded into lists of
 * values by name and encoded again.
 */
#include "http/url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace url_test {
namespace {

TEST(HttpUrl, SplitsAndRebuilds) {
  const struct {
    std::string text;
    http::Url parts;
    std::string rebuilt;
  } cases[] = {
      {"https://keystone-v3.example.org/v3", {"https", "", "keystone-v3.example.org", "", "/v3", "", ""},
       "https://keystone-v3.example.org/v3"},
      {"http://127.0.0.1:5000", {"http", "", "127.0.0.1", "5000", "/", "", ""}, "http://127.0.0.1:5000/"},
      {"http://u:p@h:1/a/../b/?x=1&y=%20#top", {"http", "u:p", "h", "1", "/a/../b/", "x=1&y=%20", "top"},
       "http://u:p@h:1/a/../b/?x=1&y=%20#top"},
      {"http://[::1]:8080/identity/", {"http", "", "[::1]", "8080", "/identity/", "", ""},
       "http://[::1]:8080/identity/"},
  };
  for (const auto& c : cases) {
    auto [url, err] = http::ParseUrl(c.text);
    ASSERT_FALSE(err) << c.text << ": " << err.Message();
    EXPECT_EQ(url.scheme, c.parts.scheme) << c.text;
    EXPECT_EQ(url.userinfo, c.parts.userinfo) << c.text;
    EXPECT_EQ(url.host, c.parts.host) << c.text;
    EXPECT_EQ(url.port, c.parts.port) << c.text;
    EXPECT_EQ(url.path, c.parts.path) << c.text;
    EXPECT_EQ(url.query, c.parts.query) << c.text;
    EXPECT_EQ(url.fragment, c.parts.fragment) << c.text;
    EXPECT_EQ(url.String(), c.rebuilt);
  }
}

TEST(HttpUrl, RefusesTextThatIsNoAbsoluteUrl) {
  // The last one fails on its port alone, since 99999 is above 65535.
  for (const std::string text : {"", "keystone.example.org/v3", "http://", "http://h:99999/"}) {
    auto [url, err] = http::ParseUrl(text);
    EXPECT_TRUE(err) << text;
    EXPECT_THAT(err.Message(), ::testing::StartsWith("parse \"" + text + "\": ")) << text;
  }
  // Messages quote the URL, but a password in its userinfo must not come along.
  auto [url, err] = http::ParseUrl("http://u:secret@h:99999/");
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), ::testing::Not(::testing::HasSubstr("secret")));
}

// Values of one name keep their order: b=2&a=1&b=3 gives b the list 2, 3. An empty pair between
// two ampersands is dropped, while a bare flag gets an empty value and returns as "flag=".
TEST(HttpQuery, ParsesDecodesAndReencodesSortedByName) {
  struct Case {
    std::string query;
    http::QueryValues values;
    std::string encoded;
  };
  const Case cases[] = {
      {"", {}, ""},
      {"b=2&a=1&b=3", {{"a", {"1"}}, {"b", {"2", "3"}}}, "a=1&b=2&b=3"},
      {"k=a+b%2Fc&flag&&e=", {{"e", {""}}, {"flag", {""}}, {"k", {"a b/c"}}}, "e=&flag=&k=a+b%2Fc"},
      // A broken escape drops its pair only.
      {"bad=%G1&ok=%41%c3%a9", {{"ok", {"A\xc3\xa9"}}}, "ok=A%C3%A9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(http::ParseQuery(c.query), c.values) << c.query;
    EXPECT_EQ(http::EncodeQuery(http::ParseQuery(c.query)), c.encoded) << c.query;
  }
}

// A space becomes "+" in a query but %20 in a path. The segment ".." is escaped although dots are
// otherwise kept, because it would name the parent directory.
TEST(HttpQuery, EscapesForQueriesAndPathSegments) {
  EXPECT_EQ(http::QueryEscape("a b&c=d~-_."), "a+b%26c%3Dd~-_.");
  EXPECT_EQ(http::PathEscape("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(http::PathEscape(".."), "%2E%2E");
  EXPECT_EQ(http::PathEscape("0c9a2f"), "0c9a2f");
}

}  // namespace
}  // namespace url_test
