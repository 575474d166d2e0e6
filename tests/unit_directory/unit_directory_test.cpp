#include "unit_directory/unit_directory.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fatal.h"
#include "records/json.h"
#include "support/http/test_server.h"

namespace unit_directory_test {
namespace {

using test_support::HttpServer;
using test_support::RecordedRequest;
using test_support::Reply;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kTree[] = R"([{"Id": 1, "Name": "Root", "PersNumber": 10},
                             {"Id": 2, "ParentId": 1, "Name": "Отдел", "PersNumber": 11},
                             {"Id": 3, "ParentId": 1, "Name": "Склад", "PersNumber": 12}])";

// The Ids of the units EachUnit hands over from `url`, and its error.
std::pair<std::vector<std::int64_t>, core::Error> EachUnitId(const std::string& url) {
  std::vector<std::int64_t> ids;
  core::Error err = unitDirectory::internal::eachUnitFrom(url, [&](records::Unit& u) { ids.push_back(u.Id); });
  return {std::move(ids), std::move(err)};
}

// What the decoder says of a body, for the expected messages.
std::string DecoderMessage(const std::string& body) {
  records::Units scratch;
  return records::DecodeJson(body, scratch).Message();
}

class UnitDirectory : public ::testing::Test {
 protected:
  void SetUp() override { unitDirectory::SetApiKey("test-key"); }
  void TearDown() override { unitDirectory::SetApiKey(""); }

  std::string UnitsURL() const { return server_.Url() + "api/1/units.json"; }

  HttpServer server_;
};

struct AnswerCase {
  std::string name;
  Reply reply;
  size_t units;        // when no error is expected
  std::string failed;  // the expected message; "" for none
};

const std::string kNoList = R"([{"Id": "one"}])";

class DirectoryAnswers : public UnitDirectory, public ::testing::WithParamInterface<AnswerCase> {};

// A 2xx answer is read as a unit list; any other fails on its status, even
// when its body is a list, so that an error page holding "[]" is no empty
// directory.
TEST_P(DirectoryAnswers, TwoHundredsAreReadOthersFailOnTheirStatus) {
  const AnswerCase& c = GetParam();
  server_.SetHandler([&](const RecordedRequest&) { return c.reply; });
  auto [units, err] = unitDirectory::internal::getUnitsFrom(UnitsURL());
  auto [each_ids, each_err] = EachUnitId(UnitsURL());
  if (!c.failed.empty()) {
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.failed);
    EXPECT_EQ(each_err.Message(), c.failed);
    return;
  }
  ASSERT_FALSE(err) << err.Message();
  ASSERT_FALSE(each_err) << each_err.Message();
  ASSERT_EQ(units.size(), c.units);
  EXPECT_EQ(each_ids.size(), c.units);
  for (const auto& unit : units) EXPECT_TRUE(unit.IsChildrenReady());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectoryAnswers,
    ::testing::Values(
        AnswerCase{"UnitList", Reply{200, kTree}, 3, ""}, AnswerCase{"EmptyList", Reply{200, "[]"}, 0, ""},
        AnswerCase{"NullIsAnEmptyList", Reply{200, "null"}, 0, ""},
        AnswerCase{"AnyTwoHundredIsRead", Reply{203, kTree}, 3, ""},
        AnswerCase{"ListServedAsPlainText", Reply{200, kTree, "text/plain"}, 3, ""},
        AnswerCase{"ForbiddenEmptyList", Reply{403, "[]"}, 0, "the unit directory answered 403 Forbidden: []"},
        AnswerCase{"ServerErrorEmptyList", Reply{500, "[]"}, 0,
                   "the unit directory answered 500 Internal Server Error: []"},
        AnswerCase{"ServerErrorWithAUnitList", Reply{500, R"([{"Id": 1, "Name": "Root"}])"}, 0,
                   R"(the unit directory answered 500 Internal Server Error: [{"Id": 1, "Name": "Root"}])"},
        AnswerCase{"ForbiddenHtmlPage", Reply{403, "<html><body>403 Forbidden</body></html>", "text/html"}, 0,
                   "the unit directory answered 403 Forbidden: <html><body>403 Forbidden</body></html>"},
        AnswerCase{"ErrorObject", Reply{401, R"({"error": "bad key"})"}, 0,
                   R"(the unit directory answered 401 Unauthorized: {"error": "bad key"})"},
        AnswerCase{"EmptyBody", Reply{500, "", ""}, 0, "the unit directory answered 500 Internal Server Error"},
        AnswerCase{"StatusWithoutAKnownReason", Reply{418, "[]"}, 0, "the unit directory answered 418: []"},
        AnswerCase{"Redirect", Reply{301, "[]"}, 0, "the unit directory answered 301 Moved Permanently: []"},
        AnswerCase{"UnitOfWrongShape", Reply{200, kNoList}, 0,
                   "Cannot parse: " + kNoList + ": \"" + DecoderMessage(kNoList) + "\""}),
    [](const auto& info) { return info.param.name; });

// A gateway that fails for a moment does not end the run: the GET is sent
// again, and the list that then comes counts.
TEST_F(UnitDirectory, APassingGatewayErrorIsTriedAgain) {
  std::atomic<int> served = 0;
  server_.SetHandler([&](const RecordedRequest&) {
    return ++served == 1 ? Reply{502, "<p>Bad Gateway</p>", "text/html"} : Reply{200, kTree};
  });
  auto [units, err] = unitDirectory::internal::getUnitsFrom(UnitsURL());
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(units.size(), 3u);
  EXPECT_EQ(server_.Requests().size(), 2u);

  served = 0;
  auto [ids, each_err] = EachUnitId(UnitsURL());
  ASSERT_FALSE(each_err) << each_err.Message();
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(server_.Requests().size(), 4u);
}

TEST_F(UnitDirectory, TreeIsComputedAndAMissingParentEndsTheRun) {
  server_.SetHandler([](const RecordedRequest&) { return Reply{200, kTree}; });
  auto [units, err] = unitDirectory::internal::getUnitsFrom(UnitsURL());
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(units[0].GetChildrenPtrs().size(), 2u);
  EXPECT_EQ(units[0].GetChildrenPtrs()[1]->PersNumber, 12);
  EXPECT_TRUE(units[1].GetChildrenPtrs().empty());

  server_.SetHandler([](const RecordedRequest&) { return Reply{200, R"([{"Id": 2, "ParentId": 9}])"}; });
  EXPECT_THROW(
      {
        try {
          unitDirectory::internal::getUnitsFrom(UnitsURL());
        } catch (const core::Fatal& fatal) {
          EXPECT_THAT(fatal.what(), HasSubstr("Not full units list"));
          throw;
        }
      },
      core::Fatal);
}

// The message a fetch ends with, fatal or not; "" for none.
template <class Fetch>
std::string Outcome(const Fetch& fetch) {
  try {
    return fetch().Message();
  } catch (const core::Fatal& fatal) {
    return std::string("fatal: ") + fatal.what();
  }
}

// Handed over one at a time, the units are checked for missing parents as
// the tree is: the same fatal stop naming the first parent missing, in list
// order, whatever comes before or after it.
TEST_F(UnitDirectory, OneAtATimeAMissingParentEndsTheRunAsInTheTree) {
  const struct {
    std::string body;
    std::string outcome;
  } cases[] = {
      {kTree, ""},
      {R"([{"Id": 3, "ParentId": 1}, {"Id": 1}])", ""},
      {R"([{"Id": 2, "ParentId": 1}, {"Id": 1}, {"Id": 1, "ParentId": 2}])", ""},
      {R"([{"Id": 1}, {"Id": 2, "ParentId": 9}, {"Id": 3, "ParentId": 8}])",
       "fatal: Not full units list. len(units) == 3; *unit.ParentId == 9"},
      {R"([{"Id": 1, "ParentId": 0}])", "fatal: Not full units list. len(units) == 1; *unit.ParentId == 0"},
      {R"([{"Id": 0}, {"Id": 1, "ParentId": 0}, {"Id": 2, "ParentId": null}])", ""},
  };
  for (const auto& c : cases) {
    server_.SetHandler([&](const RecordedRequest&) { return Reply{200, c.body}; });
    EXPECT_EQ(Outcome([&] { return unitDirectory::internal::getUnitsFrom(UnitsURL()).second; }), c.outcome) << c.body;
    EXPECT_EQ(Outcome([&] { return EachUnitId(UnitsURL()).second; }), c.outcome) << c.body;
  }
}

struct QueryCase {
  std::string name;
  std::string key;
  std::string query;   // of the address asked for, without "?"
  std::string target;  // as it must arrive
};

class DirectoryQuery : public UnitDirectory, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(DirectoryQuery, OneGetCarryingTheKeyFormEncoded) {
  const QueryCase& c = GetParam();
  unitDirectory::SetApiKey(c.key);
  server_.SetHandler([](const RecordedRequest&) { return Reply{200, "[]"}; });
  records::Units units;
  const std::string url = UnitsURL() + (c.query.empty() ? "" : "?" + c.query);
  ASSERT_FALSE(unitDirectory::getItems(units, url));
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, c.target);
  EXPECT_EQ(requests[0].body, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectoryQuery,
    ::testing::Values(
        QueryCase{"PlainKey", "0123abcDEF-_.~", "", "/api/1/units.json?api_key=0123abcDEF-_.~"},
        QueryCase{"ReservedAndUnicodeCharacters", "a b&c=d/e+f?g#ключ", "",
                  "/api/1/units.json?api_key=a+b%26c%3Dd%2Fe%2Bf%3Fg%23%D0%BA%D0%BB%D1%8E%D1%87"},
        QueryCase{"EmptyKeyIsStillSent", "", "", "/api/1/units.json?api_key="},
        QueryCase{"ExistingParametersSortedAndReencoded", "K", "z=1&b=x+y&a=%7e&b=2",
                  "/api/1/units.json?a=~&api_key=K&b=x+y&b=2&z=1"}),
    [](const auto& info) { return info.param.name; });

TEST_F(UnitDirectory, TheKeyIsInNoErrorMessage) {
  const std::string key = "very secret/key";
  unitDirectory::SetApiKey(key);

  // A refused connection: the address is named without its query.
  std::string closed;
  {
    HttpServer gone;
    closed = gone.Url() + "api/1/units.json";
  }
  records::Units units;
  auto err = unitDirectory::getItems(units, closed);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), HasSubstr(closed));
  EXPECT_THAT(err.Message(), Not(HasSubstr("api_key")));
  EXPECT_THAT(err.Message(), Not(HasSubstr("secret")));

  // A service that echoes the request line, and the key, in its error page.
  server_.SetHandler([&](const RecordedRequest& r) {
    return Reply{403, "<p>Denied " + r.target + " for key " + key + "</p>", "text/html"};
  });
  err = unitDirectory::getItems(units, UnitsURL());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "the unit directory answered 403 Forbidden: <p>Denied /api/1/units.json?api_key=xxxxx for key xxxxx</p>");
  EXPECT_THAT(err.Message(), Not(HasSubstr("secret")));

  // Echoes re-encoded by the service: lower-case escapes, a space as %20.
  for (const std::string echo : {"very+secret%2fkey", "very%20secret%2Fkey", "very%20secret%2fkey"}) {
    server_.SetHandler([&](const RecordedRequest&) { return Reply{400, "<p>bad key " + echo + "</p>", "text/html"}; });
    err = unitDirectory::getItems(units, UnitsURL());
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "the unit directory answered 400 Bad Request: <p>bad key xxxxx</p>") << echo;
  }
}

// A huge or multi-line page gives a one-line message of bounded size, as an
// error status and as a 200 that holds no list.
TEST_F(UnitDirectory, FailuresShowTheBodysStartOnOneLine) {
  const std::string page = "<html>\r\n<body>\n" + std::string(300000, 'x') + "</body></html>";
  const std::string shown = "<html>\\r\\n<body>\\n" + std::string(1024 - 15, 'x') + "… (" +
                            std::to_string(page.size()) + " bytes in all)";
  for (const auto& [status, start] : {std::pair{500, "the unit directory answered 500 Internal Server Error: "},
                                      std::pair{200, "Cannot parse: "}}) {
    server_.SetHandler([&](const RecordedRequest&) { return Reply{status, page, "text/html"}; });
    records::Units units;
    auto err = unitDirectory::getItems(units, UnitsURL());
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Message(), ::testing::StartsWith(start + shown)) << status;
    EXPECT_LT(err.Message().size(), 2500u);
    EXPECT_EQ(err.Message().find('\n'), std::string::npos);
  }
}

// A host set at run time is the one asked, over HTTPS, with the key. The
// child process makes a throw-away CA and names it in CURL_CA_BUNDLE before
// its first request, when the transport reads it.
int FetchFromHostOverTls() {
  const auto dir = std::filesystem::temp_directory_path() / ("unit_directory_tls_" + std::to_string(getpid()));
  const std::string makeCa = std::string("'") + PROJECTS_SYNC_MAKE_CA + "' '" + dir.string() + "'";
  if (std::system(makeCa.c_str()) != 0) return 2;
  setenv("CURL_CA_BUNDLE", (dir / "ca.pem").c_str(), 1);
  int status = 0;
  {
    HttpServer server([](const RecordedRequest&) { return Reply{200, kTree}; },
                      HttpServer::Tls{(dir / "server.pem").string(), (dir / "server-key.pem").string()});
    unitDirectory::SetApiKey("test-key");
    unitDirectory::SetHost("127.0.0.1:" + std::to_string(server.Port()));
    auto [units, err] = unitDirectory::GetUnits();
    const auto requests = server.Requests();
    if (err) {
      std::fprintf(stderr, "%s\n", err.Message().c_str());
      status = 1;
    } else if (units.size() != 3 || requests.size() != 1 ||
               requests[0].target != "/api/1/units.json?api_key=test-key") {
      std::fprintf(stderr, "%zu units, %zu requests\n", units.size(), requests.size());
      status = 1;
    }
  }
  std::filesystem::remove_all(dir);
  return status;
}

TEST(UnitDirectoryHost, TheHostSetIsAskedOverHttps) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(FetchFromHostOverTls()), ::testing::ExitedWithCode(0), "");
}

TEST(UnitDirectoryHost, WithoutAHostNothingIsAsked) {
  if (!unitDirectory::BuiltInHost().empty()) GTEST_SKIP() << "built with the host " << unitDirectory::BuiltInHost();
  auto expectNoHost = [] {
    auto [units, err] = unitDirectory::GetUnits();
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Message(), ::testing::StartsWith("no unit directory host: "));
    EXPECT_TRUE(units.empty());
    EXPECT_EQ(unitDirectory::EachUnit([](records::Unit&) { ADD_FAILURE() << "a unit without a host"; }).Message(),
              err.Message());
  };
  expectNoHost();
  // An empty host set after another leaves it to the build again.
  unitDirectory::SetHost("127.0.0.1:1");
  unitDirectory::SetHost("");
  expectNoHost();
}

}  // namespace
}  // namespace unit_directory_test
