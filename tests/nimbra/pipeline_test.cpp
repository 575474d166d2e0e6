#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <typeinfo>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fatal.h"
#include "nimbra/errors.h"
#include "nimbra/provider_client.h"
#include "nimbra/service_client.h"
#include "support/http/test_server.h"

namespace pipeline_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using test_support::HttpServer;
using test_support::RecordedRequest;
using test_support::Reply;
using json = nlohmann::json;

std::shared_ptr<nimbra::ServiceClient> ClientOf(const HttpServer& server, std::string token = "") {
  auto provider = std::make_shared<nimbra::ProviderClient>();
  provider->SetToken(std::move(token));
  auto service = std::make_shared<nimbra::ServiceClient>();
  service->ProviderClient = provider;
  service->Endpoint = server.Url() + "v3/";
  service->Type = "identity";
  return service;
}

// Each expected header has its value on the wire; an empty value means absent.
void ExpectHeaders(const RecordedRequest& seen, const std::map<std::string, std::string>& expected,
                   const std::string& label) {
  for (const auto& [name, value] : expected) {
    if (value.empty()) {
      EXPECT_FALSE(seen.HasHeader(name)) << label << ": " << name;
    } else {
      EXPECT_EQ(seen.Header(name), value) << label << ": " << name;
    }
  }
}

struct StatusCase {
  int status;
  std::function<bool(const core::Error&)> is_kind;
  std::string message;  // "{url}" stands for the request URL
};

TEST(Pipeline, StatusesMapToTheirKindsAndKeepTheResponse) {
  HttpServer server;
  auto client = ClientOf(server);
  // 429 and 503 are tried again by the transport; its waits take no time here.
  client->ProviderClient->HTTPClient.retry.sleep = [](std::chrono::milliseconds) {};
  const std::string url = client->ServiceURL({"projects", "abc"});
  const auto kind = [](auto* tag) {
    return [](const core::Error& e) { return e.As<std::remove_pointer_t<decltype(tag)>>() != nullptr; };
  };
  const StatusCase cases[] = {
      {400, kind((nimbra::ErrDefault400*)nullptr), "Bad request with: [GET {url}], error message: oops"},
      {401, kind((nimbra::ErrDefault401*)nullptr), "Authentication failed"},
      {403, kind((nimbra::ErrDefault403*)nullptr), "Request forbidden: [GET {url}], error message: oops"},
      {404, kind((nimbra::ErrDefault404*)nullptr), "Resource not found"},
      {405, kind((nimbra::ErrDefault405*)nullptr), "Method not allowed"},
      {408, kind((nimbra::ErrDefault408*)nullptr), "The server timed out waiting for the request"},
      {429, kind((nimbra::ErrDefault429*)nullptr),
       "Too many requests have been sent in a given amount of time. Pause requests, wait up to one minute, and try "
       "again. (after 5 tries)"},
      {500, kind((nimbra::ErrDefault500*)nullptr), "Internal Server Error"},
      {503, kind((nimbra::ErrDefault503*)nullptr),
       "The service is currently unable to handle the request due to a temporary overloading or maintenance. This is "
       "a temporary condition. Try again later. (after 5 tries)"},
      {409, kind((nimbra::ErrDefault409*)nullptr),
       "Expected HTTP response code [200] when accessing [GET {url}], but got 409 instead\noops"},
      {418,
       [](const core::Error& e) {
         return typeid(*e.get()) == typeid(nimbra::ErrUnexpectedResponseCode);
       },
       "Expected HTTP response code [200] when accessing [GET {url}], but got 418 instead\noops"},
  };
  for (const auto& c : cases) {
    server.SetHandler([&](const RecordedRequest&) { return Reply{c.status, "oops", "text/plain"}; });
    auto [response, err] = client->Get(url, nullptr);
    ASSERT_TRUE(err) << c.status;
    EXPECT_TRUE(c.is_kind(err)) << c.status << ": " << err.Message();
    std::string expected = c.message;
    if (auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, url);
    EXPECT_EQ(err.Message(), expected);
    const auto* code = err.As<nimbra::ErrUnexpectedResponseCode>();
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->Actual, c.status);
    EXPECT_EQ(code->Expected, std::vector<int>{200});
    EXPECT_EQ(code->Method, "GET");
    EXPECT_EQ(code->URL, url);
    EXPECT_EQ(code->Body, "oops");
    ASSERT_TRUE(response.has_value()) << "a failing answer still hands back the response";
    EXPECT_EQ(response->status, c.status);
  }
}

TEST(Pipeline, PostConflictPrintsExpectedCodesMethodUrlStatusAndBody) {
  HttpServer server([](const RecordedRequest&) { return Reply{409, R"({"error": "dup"})"}; });
  auto client = ClientOf(server);
  const std::string url = client->ServiceURL({"projects"});
  auto [_, err] = client->Post(url, json{{"project", {{"name", "x"}}}}, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "Expected HTTP response code [201 202] when accessing [POST " + url +
                               "], but got 409 instead\n{\"error\": \"dup\"}");
}

TEST(Pipeline, StatusMessagesHideAPasswordInTheUrl) {
  HttpServer server;
  auto client = ClientOf(server, "tok-secret");
  const std::string port = std::to_string(server.Port());
  client->Endpoint = "http://svc:url-s3cret@127.0.0.1:" + port + "/v3/";
  const std::string url = client->ServiceURL({"projects"});
  const std::string shown = "http://svc:xxxxx@127.0.0.1:" + port + "/v3/projects";
  const struct {
    int status;
    std::string message;
  } cases[] = {
      {400, "Bad request with: [GET " + shown + "], error message: no"},
      {403, "Request forbidden: [GET " + shown + "], error message: no"},
      {409, "Expected HTTP response code [200] when accessing [GET " + shown + "], but got 409 instead\nno"},
  };
  for (const auto& c : cases) {
    server.SetHandler([&](const RecordedRequest&) { return Reply{c.status, "no", "text/plain"}; });
    auto [_, err] = client->Get(url, nullptr);
    EXPECT_EQ(err.Message(), c.message);
    EXPECT_THAT(err.Message(), Not(HasSubstr("tok-secret")));
    ASSERT_NE(err.As<nimbra::ErrUnexpectedResponseCode>(), nullptr);
    EXPECT_EQ(err.As<nimbra::ErrUnexpectedResponseCode>()->URL, url) << "the field keeps the URL as sent";
  }
}

// A peer (or a proxy in front of it) that echoes the request: the token and
// any secret the client holds are masked in whichever form they come back,
// and a large or multi-line body is shown as one line of bounded size.
TEST(Pipeline, EchoedSecretsAreMaskedAndBodiesShownOnOneLine) {
  HttpServer server;
  auto client = ClientOf(server, "tok/en 1");
  client->ProviderClient->AddSecret("pa ss/w\"ord");
  const struct {
    std::string name;
    std::string echo;  // the answer's body
    std::string shown;
  } cases[] = {
      {"TokenAsSent", "token tok/en 1 refused", "token xxxxx refused"},
      {"TokenLowerCasePercent", "GET /?t=tok%2fen%201", "GET /?t=xxxxx"},
      {"TokenFormEncoded", "t=tok%2Fen+1", "t=xxxxx"},
      {"PasswordInJson", R"({"password": "pa ss/w\"ord"})", R"({"password": "xxxxx"})"},
      {"PasswordHtmlEscaped", "<p>pa ss/w&quot;ord</p>", "<p>xxxxx</p>"},
      {"MultiLinePage", "<html>\r\n<b>no</b>\n</html>", R"(<html>\r\n<b>no</b>\n</html>)"},
      {"HugeBody", std::string(5000, 'z'), std::string(1024, 'z') + "… (5000 bytes in all)"},
  };
  const std::string url = client->ServiceURL({"projects"});
  for (const auto& c : cases) {
    server.SetHandler([&](const RecordedRequest&) { return Reply{403, c.echo, "text/html"}; });
    auto [response, err] = client->Get(url, nullptr);
    ASSERT_NE(err.As<nimbra::ErrDefault403>(), nullptr) << c.name;
    EXPECT_EQ(err.Message(), "Request forbidden: [GET " + url + "], error message: " + c.shown) << c.name;
    EXPECT_EQ(response->body, c.echo) << "the response itself is the answer as it came";
  }
  // A decoding failure of an accepted answer quotes no secret either.
  server.SetHandler([](const RecordedRequest&) { return Reply{200, "tok/en 1"}; });
  json answer;
  auto err = client->Get(url, &answer).second;
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), Not(HasSubstr("tok/en"))) << err.Message();
}

TEST(Pipeline, DefaultCodesByVerbAndTheyAreWrittenBack) {
  HttpServer server;
  auto client = ClientOf(server);
  const std::string url = client->ServiceURL({"x"});
  using Verb = std::function<nimbra::RequestOutcome(nimbra::RequestOpts*)>;
  const std::map<std::string, Verb> verbs = {
      {"GET", [&](nimbra::RequestOpts* o) { return client->Get(url, nullptr, o); }},
      {"POST", [&](nimbra::RequestOpts* o) { return client->Post(url, json::object(), nullptr, o); }},
      {"PUT", [&](nimbra::RequestOpts* o) { return client->Put(url, {}, nullptr, o); }},
      {"PATCH", [&](nimbra::RequestOpts* o) { return client->Patch(url, json::object(), nullptr, o); }},
      {"DELETE", [&](nimbra::RequestOpts* o) { return client->Delete(url, o); }},
      {"HEAD", [&](nimbra::RequestOpts* o) { return client->Head(url, o); }},
  };
  const struct {
    std::string verb;
    std::vector<int> defaults;
    std::vector<std::pair<int, bool>> answers;  // status, accepted
  } cases[] = {
      {"GET", {200}, {{200, true}, {201, false}, {204, false}}},
      {"POST", {201, 202}, {{201, true}, {202, true}, {200, false}}},
      {"PUT", {201, 202}, {{201, true}, {204, false}}},
      {"PATCH", {200, 204}, {{200, true}, {204, true}, {201, false}}},
      {"DELETE", {202, 204}, {{204, true}, {202, true}, {200, false}}},
      {"HEAD", {}, {{200, false}, {204, false}}},
  };
  for (const auto& c : cases) {
    for (const auto& [status, accepted] : c.answers) {
      server.SetHandler([status = status](const RecordedRequest&) { return Reply{status, "", ""}; });
      nimbra::RequestOpts opts;
      auto [response, err] = verbs.at(c.verb)(&opts);
      EXPECT_EQ(!err, accepted) << c.verb << " " << status << ": " << err.Message();
      EXPECT_EQ(opts.OkCodes, std::optional(c.defaults)) << c.verb;
      auto [again, err_without_options] = verbs.at(c.verb)(nullptr);
      EXPECT_EQ(!err_without_options, accepted) << c.verb << " " << status << " without options";
    }
  }
  EXPECT_EQ(server.Requests().back().method, "HEAD");
}

TEST(Pipeline, ExplicitEmptyOkCodesAcceptNothing) {
  HttpServer server;
  auto client = ClientOf(server);
  nimbra::RequestOpts opts;
  opts.OkCodes = std::vector<int>{};
  auto [response, err] = client->Get(client->ServiceURL({"x"}), nullptr, &opts);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), ::testing::StartsWith("Expected HTTP response code [] when accessing [GET "));
  EXPECT_EQ(opts.OkCodes, std::optional(std::vector<int>{}));
}

TEST(Pipeline, StandardHeadersTokenAndCompactSortedJsonBody) {
  HttpServer server([](const RecordedRequest&) { return Reply{201, "{}"}; });
  auto client = ClientOf(server, "tok-123");
  client->ProviderClient->UserAgent.Prepend({"sync/1", "x"});
  auto [_, err] = client->Post(client->ServiceURL({"p"}), json{{"zeta", 1}, {"alpha", {{"b", 2}, {"a", 1}}}}, nullptr);
  ASSERT_FALSE(err) << err.Message();
  const auto seen = server.Requests().at(0);
  EXPECT_EQ(seen.body, R"({"alpha":{"a":1,"b":2},"zeta":1})");
  EXPECT_EQ(seen.Header("Content-Type"), "application/json");
  EXPECT_EQ(seen.Header("Accept"), "application/json");
  EXPECT_EQ(seen.Header("User-Agent"), "sync/1 x nimbra/2.0.0");
  EXPECT_EQ(seen.Header("X-Auth-Token"), "tok-123");
  EXPECT_FALSE(seen.HasHeader("Connection"));
}

// Requests of one thread share a kept-alive connection.
TEST(Pipeline, ConsecutiveRequestsReuseOneConnection) {
  HttpServer server([](const RecordedRequest&) { return Reply{200, "{}"}; });
  auto client = ClientOf(server, "tok");
  const long before = http::ConnectionsOpened();
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(client->Get(client->ServiceURL({"p"}), nullptr).second);
  EXPECT_EQ(http::ConnectionsOpened() - before, 1);
}

TEST(Pipeline, RawBodyGoesAsIsWithoutContentType) {
  HttpServer server([](const RecordedRequest&) { return Reply{201, "{}"}; });
  auto client = ClientOf(server);
  auto [_, err] = client->Post(client->ServiceURL({"p"}), nimbra::RawBytes{"not json"}, nullptr);
  ASSERT_FALSE(err) << err.Message();
  const auto seen = server.Requests().at(0);
  EXPECT_EQ(seen.body, "not json");
  EXPECT_FALSE(seen.HasHeader("Content-Type"));
  EXPECT_FALSE(seen.HasHeader("X-Auth-Token"));
}

TEST(Pipeline, BothBodiesIsAProgrammingErrorAndSendsNothing) {
  HttpServer server;
  auto client = ClientOf(server);
  nimbra::RequestOpts opts;
  opts.JSONBody = json::object();
  opts.RawBody = "x";
  try {
    client->Request("POST", client->ServiceURL({"p"}), opts);
    FAIL() << "no fatal error";
  } catch (const core::Fatal& e) {
    EXPECT_STREQ(e.what(), "Please provide only one of JSONBody or RawBody to nimbra.Request().");
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST(Pipeline, MoreHeadersSetAndRemoveButCannotDropAHeldToken) {
  HttpServer server;
  const struct {
    std::string name;
    std::string token;
    std::map<std::string, std::string> request_headers;
    std::map<std::string, std::string> service_headers;
    std::map<std::string, std::string> expected;  // "" = header absent
  } cases[] = {
      {"AcceptRemoved", "", {{"Accept", ""}}, {}, {{"Accept", ""}, {"User-Agent", "nimbra/2.0.0"}}},
      {"TokenRemovedWithoutToken", "", {{"X-Auth-Token", ""}}, {}, {{"X-Auth-Token", ""}}},
      {"HeldTokenWins", "held", {{"X-Auth-Token", ""}}, {}, {{"X-Auth-Token", "held"}}},
      {"HeldTokenWinsOverAnother", "held", {{"X-Auth-Token", "other"}}, {}, {{"X-Auth-Token", "held"}}},
      {"ExtraHeaderSet", "", {{"X-Extra", "1"}}, {}, {{"X-Extra", "1"}, {"Accept", "application/json"}}},
      {"ServiceHeadersOverwriteRequestOnes", "", {{"X-A", "request"}, {"X-B", "b"}}, {{"X-A", "service"}},
       {{"X-A", "service"}, {"X-B", "b"}}},
      {"ServiceHeaderAloneCreatesTheMap", "", {}, {{"X-S", "s"}}, {{"X-S", "s"}}},
  };
  for (const auto& c : cases) {
    server.ClearRequests();
    auto client = ClientOf(server, c.token);
    client->MoreHeaders = c.service_headers;
    nimbra::RequestOpts opts;
    if (!c.request_headers.empty()) opts.MoreHeaders = c.request_headers;
    auto [_, err] = client->Get(client->ServiceURL({"x"}), nullptr, &opts);
    ASSERT_FALSE(err) << c.name << ": " << err.Message();
    ExpectHeaders(server.Requests().at(0), c.expected, c.name);
  }
}

TEST(Pipeline, MicroversionHeadersByServiceType) {
  HttpServer server;
  const struct {
    std::string type;
    std::string microversion;
    std::map<std::string, std::string> expected;  // "" = header absent
  } cases[] = {
      {"compute", "2.1", {{"X-OpenStack-Nova-API-Version", "2.1"}, {"OpenStack-API-Version", "compute 2.1"}}},
      {"volume", "3.5", {{"X-OpenStack-Volume-API-Version", "3.5"}, {"OpenStack-API-Version", "volume 3.5"}}},
      {"sharev2", "2.7", {{"X-OpenStack-Manila-API-Version", "2.7"}, {"OpenStack-API-Version", "sharev2 2.7"}}},
      {"identity", "3.1", {{"OpenStack-API-Version", "identity 3.1"}, {"X-OpenStack-Nova-API-Version", ""}}},
      {"", "1.0", {{"OpenStack-API-Version", ""}}},
      {"compute", "", {{"OpenStack-API-Version", ""}, {"X-OpenStack-Nova-API-Version", ""}}},
  };
  for (const auto& c : cases) {
    server.ClearRequests();
    auto client = ClientOf(server);
    client->Type = c.type;
    client->Microversion = c.microversion;
    ASSERT_FALSE(client->Get(client->ServiceURL({"x"}), nullptr).second);
    ExpectHeaders(server.Requests().at(0), c.expected, c.type);
  }
}

TEST(Pipeline, JsonAnswerDecodedOnSuccessOnly) {
  HttpServer server;
  auto client = ClientOf(server);
  const std::string url = client->ServiceURL({"x"});

  server.SetHandler([](const RecordedRequest&) { return Reply{200, R"({"a": [1, "b"]})"}; });
  json answer;
  auto [ok, err] = client->Get(url, &answer);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(ok.has_value());
  EXPECT_EQ(answer, (json{{"a", {1, "b"}}}));

  server.SetHandler([](const RecordedRequest&) { return Reply{200, "{not json"}; });
  json broken;
  auto [none, decode_err] = client->Get(url, &broken);
  EXPECT_TRUE(decode_err);
  EXPECT_FALSE(none.has_value()) << "an undecodable answer hands back no response";

  server.SetHandler([](const RecordedRequest&) { return Reply{404, R"({"error": 1})"}; });
  json untouched = "before";
  auto [failed, status_err] = client->Get(url, &untouched);
  EXPECT_TRUE(status_err.As<nimbra::ErrDefault404>());
  EXPECT_TRUE(failed.has_value());
  EXPECT_EQ(untouched, "before");
}

// A reader that takes the answer leaves it undecoded; one that declines has
// it decoded, and refused, as without a reader; a refused status reaches no
// reader.
TEST(Pipeline, AnswerReaderTakesOrLeavesAnAcceptedAnswer) {
  HttpServer server;
  auto client = ClientOf(server);
  const std::string url = client->ServiceURL({"x"});
  struct Case {
    int status;
    std::string body;
    bool takes;
    std::vector<std::string> read;  // the bodies the reader was handed
    bool refused;
    json answer;
  };
  for (const auto& c : {Case{200, "{not json", true, {"{not json"}, false, "before"},
                        Case{200, R"({"a": 1})", false, {R"({"a": 1})"}, false, {{"a", 1}}},
                        Case{200, "{not json", false, {"{not json"}, true, "before"},
                        Case{404, R"({"a": 1})", true, {}, true, "before"}}) {
    server.SetHandler([&](const RecordedRequest&) { return Reply{c.status, c.body}; });
    std::vector<std::string> read;
    nimbra::RequestOpts options;
    options.AnswerReader = [&](std::string_view body) {
      read.emplace_back(body);
      return c.takes;
    };
    json answer = "before";
    const auto [response, err] = client->Get(url, &answer, &options);
    EXPECT_EQ(read, c.read) << c.body;
    EXPECT_EQ(static_cast<bool>(err), c.refused) << c.body;
    EXPECT_EQ(answer, c.answer) << c.body;
  }
}

TEST(Pipeline, TransportFailureHasNoResponse) {
  auto client = std::make_shared<nimbra::ServiceClient>();
  client->ProviderClient = std::make_shared<nimbra::ProviderClient>();
  client->ProviderClient->SetToken("secret-token");
  client->Endpoint = "http://127.0.0.1:1/v3/";
  client->ProviderClient->HTTPClient.retry.sleep = [](std::chrono::milliseconds) {};
  auto [response, err] = client->Get(client->ServiceURL({"projects"}), nullptr);
  ASSERT_TRUE(err);
  EXPECT_FALSE(response.has_value());
  EXPECT_THAT(err.Message(), HasSubstr("GET http://127.0.0.1:1/v3/projects failed after 5 tries"));
  EXPECT_THAT(err.Message(), Not(HasSubstr("secret-token")));
}

// An error context that has its own error for 404 only.
class NotFoundContext : public core::ErrorBase, public nimbra::Err404er {
 public:
  std::string Message() const override { return "context"; }
  core::Error Error404(const nimbra::ErrUnexpectedResponseCode& e) const override {
    return core::Errorf("no such project at {}", e.URL);
  }
};

TEST(Pipeline, ErrorContextReplacesOnlyTheStatusesItOffers) {
  HttpServer server;
  auto client = ClientOf(server);
  const std::string url = client->ServiceURL({"projects", "p1"});
  for (const auto& [status, message] : std::vector<std::pair<int, std::string>>{
           {404, "no such project at " + url}, {500, "Internal Server Error"}}) {
    server.SetHandler([status = status](const RecordedRequest&) { return Reply{status, ""}; });
    nimbra::RequestOpts opts;
    opts.ErrorContext = core::Error::Make<NotFoundContext>();
    auto [_, err] = client->Get(url, nullptr, &opts);
    EXPECT_EQ(err.Message(), message);
  }
}

TEST(ServiceClient, UrlsJoinPartsUnderTheResourceBase) {
  nimbra::ServiceClient client;
  client.Endpoint = "http://h:5000/v3/";
  EXPECT_EQ(client.ServiceURL({"projects", "abc"}), "http://h:5000/v3/projects/abc");
  EXPECT_EQ(client.ServiceURL({}), "http://h:5000/v3/");
  client.ResourceBase = "http://other/base/";
  EXPECT_EQ(client.ResourceBaseURL(), "http://other/base/");
  EXPECT_EQ(client.ServiceURL({"a", "b", "c"}), "http://other/base/a/b/c");
}

TEST(UserAgent, PrependPutsEntriesInFrontInOrder) {
  nimbra::UserAgent agent;
  EXPECT_EQ(agent.Join(), "nimbra/2.0.0");
  agent.Prepend({"c"});
  agent.Prepend({"a", "b"});
  EXPECT_EQ(agent.Join(), "a b c nimbra/2.0.0");
}

// A server that refuses the token "old" and accepts any other.
Reply RefuseOldToken(const RecordedRequest& r) {
  if (r.Header("X-Auth-Token") == "old") return Reply{401, "token expired", "text/plain"};
  return Reply{200, R"({"ok": true})"};
}

TEST(Reauthentication, FailingReauthReportsThe401NotItsOwnError) {
  HttpServer server([](const RecordedRequest&) { return Reply{401, "go away", "text/plain"}; });
  auto client = ClientOf(server, "old");
  int runs = 0;
  client->ProviderClient->ReauthFunc = [&] {
    ++runs;
    return std::pair{std::string(), core::NewError("password refused for s3cret")};
  };
  const std::string url = client->ServiceURL({"x"});
  auto [response, err] = client->Get(url, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(response.has_value());
  const auto* unable = err.As<nimbra::ErrUnableToReauthenticate>();
  ASSERT_NE(unable, nullptr);
  EXPECT_EQ(unable->ErrOriginal.get(), unable->ErrOriginal.As<nimbra::ErrUnexpectedResponseCode>());
  EXPECT_EQ(err.Message(), "Unable to re-authenticate: Expected HTTP response code [200] when accessing [GET " + url +
                               "], but got 401 instead\ngo away");
  EXPECT_THAT(err.Message(), Not(HasSubstr("s3cret")));
}

TEST(Reauthentication, SuccessRetriesOnceWithTheNewTokenAndTheSameBody) {
  HttpServer server([](const RecordedRequest& r) {
    if (r.Header("X-Auth-Token") == "old") return Reply{401, ""};
    return Reply{201, R"({"id": "p"})"};
  });
  auto client = ClientOf(server, "old");
  int runs = 0;
  client->ProviderClient->ReauthFunc = [&] {
    ++runs;
    return std::pair{std::string("new"), core::Error()};
  };
  json answer;
  auto [response, err] = client->Post(client->ServiceURL({"x"}), nimbra::RawBytes{"raw payload"}, &answer);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(answer, (json{{"id", "p"}}));
  const auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].Header("X-Auth-Token"), "new");
  EXPECT_EQ(seen[1].body, "raw payload");
  EXPECT_EQ(client->Token(), "new");
}

TEST(Reauthentication, SecondRefusalAfterReauthIsReportedAsSuch) {
  HttpServer server([](const RecordedRequest&) { return Reply{401, "still no"}; });
  auto client = ClientOf(server, "old");
  int runs = 0;
  client->ProviderClient->ReauthFunc = [&] {
    ++runs;
    return std::pair{std::string("new"), core::Error()};
  };
  auto [response, err] = client->Get(client->ServiceURL({"x"}), nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(server.Requests().size(), 2u);
  EXPECT_FALSE(response.has_value());
  const auto* after = err.As<nimbra::ErrErrorAfterReauthentication>();
  ASSERT_NE(after, nullptr);
  EXPECT_NE(after->ErrOriginal.As<nimbra::ErrDefault401>(), nullptr);
  EXPECT_EQ(err.Message(), "Successfully re-authenticated, but got error executing request: Authentication failed");
}

// A server that refused the token once although it was still good: one
// renewal, one retry with the new token.
TEST(Reauthentication, ASingleRefusalOfAGoodTokenIsRetriedOnceAfterOneRenewal) {
  std::atomic<int> answered = 0;
  HttpServer server([&](const RecordedRequest&) { return ++answered == 1 ? Reply{401, ""} : Reply{200, "{}"}; });
  auto client = ClientOf(server, "good");
  int runs = 0;
  client->ProviderClient->ReauthFunc = [&] {
    ++runs;
    return std::pair{std::string("renewed"), core::Error()};
  };
  ASSERT_FALSE(client->Get(client->ServiceURL({"x"}), nullptr).second);
  EXPECT_EQ(runs, 1);
  const auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Header("X-Auth-Token"), "good");
  EXPECT_EQ(seen[1].Header("X-Auth-Token"), "renewed");

  // The next request goes with the new token and renews nothing.
  ASSERT_FALSE(client->Get(client->ServiceURL({"x"}), nullptr).second);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(server.Requests().back().Header("X-Auth-Token"), "renewed");
}

TEST(Reauthentication, RenewalsAreNotRunAgainForATokenAlreadyReplaced) {
  nimbra::ProviderClient client;
  EXPECT_FALSE(client.Reauthenticate("x")) << "no renewal function: nothing to do";
  int runs = 0;
  std::string next = "t2";
  client.ReauthFunc = [&] {
    ++runs;
    return std::pair{next, core::Error()};
  };
  client.SetToken("t1");
  EXPECT_FALSE(client.Reauthenticate("t0")) << "a refusal of an older token is answered by the current one";
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(client.Reauthenticate("t1"));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(client.AuthenticatedHeaders(), (std::map<std::string, std::string>{{"X-Auth-Token", "t2"}}));

  next = "";
  EXPECT_EQ(client.Reauthenticate("t2").Message(), "nimbra: the token renewal returned no token");
  EXPECT_EQ(client.Token(), "t2") << "a failed renewal keeps the token";
  EXPECT_TRUE(nimbra::ProviderClient().AuthenticatedHeaders().empty());

  const nimbra::ProviderClient copy = client.SignInCopy();
  EXPECT_EQ(copy.Token(), "");
  EXPECT_FALSE(copy.ReauthFunc);
  EXPECT_EQ(client.Token(), "t2");
}

// The renewal function must send through a client of its own (SignInCopy):
// through the client it renews, its request would wait for itself.
TEST(Reauthentication, ARenewalSendingThroughItsOwnClientIsAProgrammingError) {
  HttpServer server(RefuseOldToken);
  auto client = ClientOf(server, "old");
  client->ProviderClient->ReauthFunc = [&] {
    client->Get(client->ServiceURL({"tokens"}), nullptr);
    return std::pair{std::string("new"), core::Error()};
  };
  EXPECT_THROW(client->Get(client->ServiceURL({"x"}), nullptr), core::Fatal);
  EXPECT_EQ(client->Token(), "old") << "the store is usable after the throw";
}

// Threads that start requests while the token is renewed wait for the new
// one instead of sending none.
TEST(ReauthenticationThreaded, RequestsStartedDuringARenewalWaitForTheNewToken) {
  HttpServer server(RefuseOldToken);
  auto client = ClientOf(server, "old");
  std::mutex mutex;
  std::condition_variable cv;
  bool renewing = false;
  bool release = false;
  client->ProviderClient->ReauthFunc = [&] {
    std::unique_lock lock(mutex);
    renewing = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return std::pair{std::string("new"), core::Error()};
  };
  std::thread refused([&] { EXPECT_FALSE(client->Get(client->ServiceURL({"a"}), nullptr).second); });
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return renewing; });
  }
  std::vector<std::thread> during;
  for (int i = 0; i < 4; ++i) {
    during.emplace_back([&] { EXPECT_FALSE(client->Get(client->ServiceURL({"b"}), nullptr).second); });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server.Requests().size(), 1u) << "nothing is sent while the token is renewed";
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  refused.join();
  for (auto& t : during) t.join();
  const auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 6u);
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i].Header("X-Auth-Token"), "new") << i;
}

TEST(ReauthenticationThreaded, TwoThreadsMeetingA401RenewTheTokenOnce) {
  std::mutex mutex;
  std::condition_variable both_arrived;
  int old_arrivals = 0;
  HttpServer server([&](const RecordedRequest& r) {
    if (r.Header("X-Auth-Token") == "old") {
      // Hold the first refusal until the second request with the old token is
      // here too, so both threads meet the 401.
      std::unique_lock lock(mutex);
      ++old_arrivals;
      both_arrived.notify_all();
      both_arrived.wait_for(lock, std::chrono::seconds(5), [&] { return old_arrivals >= 2; });
      return Reply{401, ""};
    }
    return Reply{200, "{}"};
  });
  auto client = ClientOf(server, "old");
  std::atomic<int> runs = 0;
  client->ProviderClient->ReauthFunc = [&] {
    ++runs;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::pair{std::string("new"), core::Error()};
  };
  core::Error errors[2];
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    threads[i] = std::thread([&, i] { errors[i] = client->Get(client->ServiceURL({"x"}), nullptr).second; });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(errors[0]) << errors[0].Message();
  EXPECT_FALSE(errors[1]) << errors[1].Message();
  EXPECT_EQ(old_arrivals, 2);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(client->Token(), "new");
}

// A failing renewal is not run again by each thread that waited for it.
TEST(ReauthenticationThreaded, ThreadsWaitingForAFailingRenewalShareItsFailure) {
  std::mutex mutex;
  std::condition_variable all_arrived;
  int arrivals = 0;
  constexpr int kWaiting = 4;
  HttpServer server([&](const RecordedRequest&) {
    std::unique_lock lock(mutex);
    ++arrivals;
    all_arrived.notify_all();
    all_arrived.wait_for(lock, std::chrono::seconds(5), [&] { return arrivals >= kWaiting; });
    return Reply{401, ""};
  });
  auto client = ClientOf(server, "old");
  std::atomic<int> runs = 0;
  client->ProviderClient->ReauthFunc = [&] {
    ++runs;
    // Every refusal is out; the other threads reach the store meanwhile.
    {
      std::unique_lock lock(mutex);
      all_arrived.wait_for(lock, std::chrono::seconds(5), [&] { return arrivals >= kWaiting; });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return std::pair{std::string(), core::NewError("refused")};
  };
  std::vector<core::Error> errors(kWaiting);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiting; ++i) {
    threads.emplace_back([&, i] { errors[i] = client->Get(client->ServiceURL({"x"}), nullptr).second; });
  }
  for (auto& t : threads) t.join();
  for (const auto& err : errors) EXPECT_NE(err.As<nimbra::ErrUnableToReauthenticate>(), nullptr) << err.Message();
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace pipeline_test
