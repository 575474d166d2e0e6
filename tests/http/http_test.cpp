#include "http/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/http/tcp_peer.h"
#include "support/http/test_server.h"

namespace http_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using test_support::HttpServer;
using test_support::TcpPeer;
using test_support::RecordedRequest;
using test_support::Reply;

std::vector<std::string> HeaderNames(const RecordedRequest& r) {
  std::vector<std::string> names;
  for (const auto& [name, value] : r.headers) names.push_back(name);
  return names;
}

struct WireCase {
  std::string name;
  std::string method;
  std::optional<std::string> body;
  http::Headers headers;
  // What the server must see beyond Host and Content-Length.
  std::vector<std::string> expected_extra_headers;
  std::string expected_content_length;  // "" = no such header
};

class HttpWire : public ::testing::TestWithParam<WireCase> {};

// The wire carries exactly the caller's headers: libcurl's own Accept,
// form content type and Expect never appear.
TEST_P(HttpWire, SendsExactlyTheGivenMethodHeadersAndBody) {
  const WireCase& c = GetParam();
  HttpServer server;
  http::Request request{c.method, server.Url() + "things/7?x=1", c.headers, c.body, false};
  auto [response, err] = http::Send(request);
  ASSERT_FALSE(err) << err.Message();
  const auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, c.method);
  EXPECT_EQ(seen[0].target, "/things/7?x=1");
  EXPECT_EQ(seen[0].body, c.body.value_or(""));
  std::vector<std::string> extra;
  for (const auto& name : HeaderNames(seen[0])) {
    if (name != "Host" && name != "Content-Length") extra.push_back(name);
  }
  EXPECT_EQ(extra, c.expected_extra_headers);
  EXPECT_EQ(seen[0].Header("Content-Length"), c.expected_content_length);
  for (const auto& h : c.headers.All()) EXPECT_EQ(seen[0].Header(h.name), h.value) << h.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpWire,
    ::testing::Values(
        WireCase{"GetNoHeaders", "GET", std::nullopt, {}, {}, ""},
        WireCase{"GetWithAccept", "GET", std::nullopt, {{"Accept", "application/json"}, {"X-Auth-Token", "t"}},
                 {"Accept", "X-Auth-Token"}, ""},
        WireCase{"PostJson", "POST", R"({"a":1})", {{"Content-Type", "application/json"}}, {"Content-Type"}, "7"},
        WireCase{"PostRawWithoutContentType", "POST", "raw bytes", {}, {}, "9"},
        WireCase{"PutWithoutBodySaysLengthZero", "PUT", std::nullopt, {}, {}, "0"},
        WireCase{"PatchBody", "PATCH", "{}", {{"Content-Type", "application/json"}}, {"Content-Type"}, "2"},
        WireCase{"DeleteWithoutBody", "DELETE", std::nullopt, {}, {}, ""},
        WireCase{"LargeBodyWithoutExpect", "POST", std::string(5000, 'x'), {}, {}, "5000"}),
    [](const auto& info) { return info.param.name; });

TEST(Http, AnswerCarriesStatusHeadersAndBodyWithCaseInsensitiveLookup) {
  HttpServer server([](const RecordedRequest&) {
    return Reply{409, "conflict text", "text/plain", {{"X-Subject-Token", "abc"}, {"Set-Thing", "1"}, {"Set-Thing", "2"}}};
  });
  auto [response, err] = http::Send({"POST", server.Url(), {}, "{}", false});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(response.status, 409);
  EXPECT_EQ(response.body, "conflict text");
  EXPECT_EQ(response.headers.Get("x-subject-token"), "abc");
  EXPECT_EQ(response.headers.Get("CONTENT-TYPE"), "text/plain");
  EXPECT_EQ(response.headers.Values("set-thing"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(response.url, server.Url());
}

TEST(Http, HeadReturnsHeadersWithoutBody) {
  HttpServer server([](const RecordedRequest&) { return Reply{204, "", "", {{"X-A", "b"}}}; });
  auto [response, err] = http::Send({"HEAD", server.Url(), {}, std::nullopt, false});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(response.status, 204);
  EXPECT_EQ(response.headers.Get("x-a"), "b");
  EXPECT_EQ(server.Requests().at(0).method, "HEAD");
}

// Header lists are kept between requests: each request still carries
// exactly its own headers, whatever went before it on the thread (another
// token, more lists than are kept, the same headers with a body or a close).
TEST(Http, EachRequestCarriesItsOwnHeadersWhateverWentBefore) {
  HttpServer server;
  struct Sent {
    http::Headers headers;
    std::optional<std::string> body;
    bool close = false;
  };
  std::vector<Sent> sent;
  for (int round = 0; round < 3; ++round) {
    for (const char* token : {"t1", "t2", "t1", "t3", "t4", "t5", "t1"}) {
      sent.push_back({{{"X-Auth-Token", token}, {"Accept", "application/json"}}, std::nullopt, false});
    }
    sent.push_back({{{"X-Auth-Token", "t1"}, {"Accept", "application/json"}}, "{}", false});
    sent.push_back({{{"X-Auth-Token", "t1"}, {"Accept", "application/json"}}, std::nullopt, true});
    sent.push_back({{{"X-Auth-Token", "t1"}}, std::nullopt, false});
  }
  for (const Sent& s : sent) {
    ASSERT_FALSE(http::Send({s.body ? "POST" : "GET", server.Url(), s.headers, s.body, s.close}).second);
  }
  const auto seen = server.Requests();
  ASSERT_EQ(seen.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(seen[i].Header("X-Auth-Token"), sent[i].headers.Get("X-Auth-Token")) << i;
    EXPECT_EQ(seen[i].HasHeader("Accept"), sent[i].headers.Has("Accept")) << i;
    EXPECT_EQ(seen[i].HasHeader("Connection"), sent[i].close) << i;
    // A body without a type of its own gets none from libcurl either.
    EXPECT_FALSE(seen[i].HasHeader("Content-Type")) << i;
    EXPECT_EQ(seen[i].body, sent[i].body.value_or("")) << i;
  }
}

// The thread's handle keeps its options between requests: each request
// still goes out as its own method, with its own body or none, whatever
// method, body or connection rule the one before it had.
TEST(Http, EachRequestCarriesItsOwnMethodAndBodyWhateverWentBefore) {
  HttpServer server;
  struct Sent {
    std::string method;
    std::optional<std::string> body;
    std::string content_length;  // "" = no such header
  };
  const std::vector<Sent> sent = {
      {"POST", "{\"a\":1}", "7"}, {"DELETE", std::nullopt, ""}, {"PATCH", "{}", "2"},
      {"GET", std::nullopt, ""},  {"PUT", std::nullopt, "0"},    {"HEAD", std::nullopt, ""},
      {"GET", std::nullopt, ""},  {"POST", std::nullopt, "0"},   {"HEAD", std::nullopt, ""},
      {"DELETE", "x", "1"},       {"GET", std::nullopt, ""}};
  for (const Sent& s : sent) {
    auto [response, err] = http::Send({s.method, server.Url() + "r", {}, s.body, false});
    ASSERT_FALSE(err) << s.method << ": " << err.Message();
    EXPECT_EQ(response.status, 200) << s.method;
  }
  const auto seen = server.Requests();
  ASSERT_EQ(seen.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(seen[i].method, sent[i].method) << i;
    EXPECT_EQ(seen[i].body, sent[i].body.value_or("")) << i;
    EXPECT_EQ(seen[i].Header("Content-Length"), sent[i].content_length) << i;
  }
}

TEST(Http, ConnectionCloseOnlyWhenAsked) {
  HttpServer server;
  ASSERT_FALSE(http::Send({"GET", server.Url(), {}, std::nullopt, true}).second);
  ASSERT_FALSE(http::Send({"GET", server.Url(), {}, std::nullopt, false}).second);
  const auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Header("Connection"), "close");
  EXPECT_FALSE(seen[1].HasHeader("Connection"));

  // A closing request gets a connection of its own; the others share one.
  http::CloseThreadConnections();
  const long before = http::ConnectionsOpened();
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(http::Send({"GET", server.Url(), {}, std::nullopt, true}).second);
  EXPECT_EQ(http::ConnectionsOpened() - before, 3);
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(http::Send({"GET", server.Url(), {}, std::nullopt, false}).second);
  EXPECT_EQ(http::ConnectionsOpened() - before, 4);
}

// A listener that accepts connections and never answers: the stall time-out
// must end the request, naming it.
class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 8);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(Http, StalledAnswerEndsWithClearTimeoutError) {
  SilentListener listener;
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/units.json?api_key=s3cret";
  http::Options options;
  options.stall_timeout = std::chrono::seconds(1);
  const auto start = std::chrono::steady_clock::now();
  auto [response, err] = http::Send({"GET", url, {}, std::nullopt, true}, options);
  ASSERT_TRUE(err);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_NE(err.As<http::TransportError>(), nullptr);
  EXPECT_TRUE(err.As<http::TransportError>()->TimedOut());
  EXPECT_EQ(err.Message(), "GET " + url + " failed: no byte moved for 1 s (stall time-out)");
  EXPECT_EQ(response.status, 0);

  options.hide_query_in_errors = true;
  auto [_, hidden] = http::Send({"GET", url, {}, std::nullopt, true}, options);
  ASSERT_TRUE(hidden);
  EXPECT_THAT(hidden.Message(), Not(HasSubstr("s3cret")));
  EXPECT_THAT(hidden.Message(), HasSubstr("GET http://127.0.0.1:" + std::to_string(listener.port()) + "/units.json failed"));
}

// A peer that drips its answer's body one byte at a time never stalls; the
// overall time-out ends the request and the message names that limit.
TEST(Http, DrippingAnswerEndsAtTheOverallTimeout) {
  TcpPeer dripping([](TcpPeer::Connection& c) {
    c.ReadRequest();
    if (!c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) return;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (!c.Stopping() && std::chrono::steady_clock::now() < give_up && c.Write("x")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  http::Options options;
  options.overall_timeout = std::chrono::seconds(2);
  const auto start = std::chrono::steady_clock::now();
  auto [response, err] = http::Send({"GET", dripping.Url(), {}, std::nullopt, false}, options);
  ASSERT_TRUE(err);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
  ASSERT_NE(err.As<http::TransportError>(), nullptr);
  EXPECT_TRUE(err.As<http::TransportError>()->TimedOut());
  EXPECT_EQ(err.Message(), "GET " + dripping.Url() + " failed: not done within 2 s (overall time-out)");
}

// A body is sized to the length its answer announces, so that a long one
// is never copied while it grows; a peer that announces far more than it
// sends gets an error, not a reservation of what it announced.
TEST(Http, BodyIsSizedToItsAnnouncedLengthWithinBounds) {
  const std::string long_body(3 << 20, 'b');
  TcpPeer honest([&](TcpPeer::Connection& c) {
    c.ReadRequest();
    c.Write(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", long_body.size(), long_body));
  });
  auto [response, err] = http::Send({"GET", honest.Url(), {}, std::nullopt, true});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(response.body, long_body);
  EXPECT_EQ(response.body.capacity(), long_body.size());

  TcpPeer lying([](TcpPeer::Connection& c) {
    c.ReadRequest();
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\nonly this");
  });
  http::Options once;
  once.retry.max_tries = 1;
  auto [cut, cut_err] = http::Send({"GET", lying.Url(), {}, std::nullopt, true}, once);
  ASSERT_TRUE(cut_err);
  EXPECT_THAT(cut_err.Message(), HasSubstr("GET " + lying.Url() + " failed"));
}

// Each request to the peer of the last one sets only its path and query:
// the wire shows each as a parse of the whole URL gives it.
TEST(Http, ConsecutiveUrlsOfOnePeerKeepTheirOwnPathAndQuery) {
  HttpServer server;
  const std::string base = server.Url();  // ends in "/"
  const struct {
    std::string rest;
    std::string target;
  } cases[] = {
      {"a/b?x=1&y=2", "/a/b?x=1&y=2"},
      {"a/c", "/a/c"},                // the last query gone
      {"a/./d/../e?q", "/a/e?q"},     // dot segments removed
      {"a/f%20g?", "/a/f%20g?"},      // an escape kept, an empty query too
      {"a/h?z=%2F", "/a/h?z=%2F"},
      {"", "/"},
  };
  for (const auto& c : cases) {
    auto [response, err] = http::Send({"GET", base + c.rest, {}, std::nullopt, false});
    ASSERT_FALSE(err) << c.rest << ": " << err.Message();
  }
  const auto seen = server.Requests();
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].target, cases[i].target) << cases[i].rest;
}

TEST(Http, RefusedConnectionAndBadUrlAreTransportErrors) {
  int port;
  {
    SilentListener closed_soon;
    port = closed_soon.port();
  }
  // A refused connection is tried again; a URL that cannot be sent is not.
  const struct {
    std::string url;
    std::string message_start;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(port) + "/",
       "DELETE http://127.0.0.1:" + std::to_string(port) + "/ failed after 5 tries: "},
      // After an absolute URL on the same thread: not taken relative to it.
      {"not a url", "DELETE not a url failed: "},
      {"file:///etc/passwd", "DELETE file:///etc/passwd failed: "},
      {"http://user:pa55word@127.0.0.1:" + std::to_string(port) + "/",
       "DELETE http://user:xxxxx@127.0.0.1:" + std::to_string(port) + "/ failed after 5 tries: "},
  };
  http::Options options;
  options.retry.sleep = [](std::chrono::milliseconds) {};
  for (const auto& c : cases) {
    auto [response, err] = http::Send({"DELETE", c.url, {}, std::nullopt, false}, options);
    ASSERT_TRUE(err) << c.url;
    ASSERT_NE(err.As<http::TransportError>(), nullptr) << c.url;
    EXPECT_FALSE(err.As<http::TransportError>()->TimedOut());
    EXPECT_THAT(err.Message(), ::testing::StartsWith(c.message_start));
    EXPECT_THAT(err.Message(), Not(HasSubstr("pa55word")));
  }
}

TEST(HttpHeaders, SetDelAndLookupIgnoreLetterCase) {
  http::Headers h{{"Accept", "a"}, {"X-One", "1"}, {"accept", "b"}, {"X-Two", "2"}};
  h.Set("ACCEPT", "c");
  EXPECT_EQ(h.Values("accept"), (std::vector<std::string>{"c"}));
  EXPECT_EQ(h.All().front().name, "Accept");  // kept its place
  h.Set("X-New", "n");
  EXPECT_EQ(h.All().back().name, "X-New");
  h.Del("x-one");
  EXPECT_FALSE(h.Has("X-One"));
  EXPECT_EQ(h.Get("missing"), "");
  EXPECT_EQ(h.All().size(), 3u);
}

TEST(HttpRedacted, HidesPasswordsAndOptionallyTheQuery) {
  const struct {
    std::string url;
    bool hide_query;
    std::string expected;
  } cases[] = {
      {"https://h/p?api_key=k#f", false, "https://h/p?api_key=k#f"},
      {"https://h/p?api_key=k#f", true, "https://h/p"},
      {"https://u:secret@h:1/p?q=1", true, "https://u:xxxxx@h:1/p"},
      {"https://u@h/p", false, "https://u@h/p"},
      {"https://h/p@x:y", false, "https://h/p@x:y"},
      {"no scheme?q", true, "no scheme"},
  };
  for (const auto& c : cases) EXPECT_EQ(http::Redacted(c.url, c.hide_query), c.expected) << c.url;
}

// TLS peers are verified: a self-signed server is refused until
// CURL_CA_BUNDLE names its certificate.
class HttpTls : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("http_tls_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                                "-addext subjectAltName=IP:127.0.0.1 -keyout " +
                                (dir_ / "key.pem").string() + " -out " + (dir_ / "cert.pem").string() +
                                " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << "openssl could not make a test certificate";
  }
  void TearDown() override {
    unsetenv("CURL_CA_BUNDLE");
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST_F(HttpTls, SystemStoreRefusesAndTheEnvironmentIsReadOnlyOnce) {
  HttpServer server(nullptr, HttpServer::Tls{(dir_ / "cert.pem").string(), (dir_ / "key.pem").string()});
  ASSERT_THAT(server.Url(), ::testing::StartsWith("https://"));
  auto [refused, err] = http::Send({"GET", server.Url(), {}, std::nullopt, true});
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), HasSubstr("certificate"));

  // Named after the first request: not read, the system store still decides.
  setenv("CURL_CA_BUNDLE", (dir_ / "cert.pem").c_str(), 1);
  auto [still_refused, again] = http::Send({"GET", server.Url(), {}, std::nullopt, true});
  ASSERT_TRUE(again);
  EXPECT_THAT(again.Message(), HasSubstr("certificate"));
}

// 0 when a GET of an HTTPS server with that certificate succeeds, and three
// more on the kept-alive connection (a verified one, reused) open no other.
int StatusOfTlsGet(const std::filesystem::path& dir) {
  HttpServer server(nullptr, HttpServer::Tls{(dir / "cert.pem").string(), (dir / "key.pem").string()});
  const long before = http::ConnectionsOpened();
  for (int i = 0; i < 4; ++i) {
    const auto outcome = http::Send({"GET", server.Url(), {}, std::nullopt, false});
    if (outcome.second) std::fprintf(stderr, "%s\n", outcome.second.Message().c_str());
    if (outcome.second || outcome.first.status != 200) return 1;
  }
  const long opened = http::ConnectionsOpened() - before;
  if (opened != 1) std::fprintf(stderr, "%ld connections for 4 requests\n", opened);
  return opened == 1 ? 0 : 1;
}

// CURL_CA_BUNDLE set before the first request of a process names the bundle
// that verifies the server. The child runs this test afresh in a process of
// its own, where no request went before.
TEST_F(HttpTls, BundleNamedBeforeTheFirstRequestVerifiesThePeer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("CURL_CA_BUNDLE", (dir_ / "cert.pem").c_str(), 1);
  EXPECT_EXIT(std::exit(StatusOfTlsGet(dir_)), ::testing::ExitedWithCode(0), "");
}

// Options::ca_file names the authorities that verify the peer, in place of
// the system store; a connection verified with one bundle is not reused for
// a request that names another, or none.
TEST_F(HttpTls, CaFileVerifiesThePeerInPlaceOfTheSystemStore) {
  for (const char* ca : {"ca", "other-ca"}) {
    const std::string command = std::string("bash " MAKE_CA_SCRIPT " ") + (dir_ / ca).string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  HttpServer server(nullptr, HttpServer::Tls{(dir_ / "ca" / "server.pem").string(), (dir_ / "ca" / "server-key.pem").string()});
  const struct {
    std::string ca_file;
    bool verified;
  } cases[] = {
      {(dir_ / "ca" / "ca.pem").string(), true},
      {(dir_ / "ca" / "ca.pem").string(), true},
      {"", false},
      {(dir_ / "other-ca" / "ca.pem").string(), false},
      {(dir_ / "missing.pem").string(), false},
  };
  const long before = http::ConnectionsOpened();
  for (const auto& c : cases) {
    http::Options options;
    options.ca_file = c.ca_file;
    auto [response, err] = http::Send({"GET", server.Url(), {}, std::nullopt, false}, options);
    if (c.verified) {
      EXPECT_FALSE(err) << c.ca_file << ": " << err.Message();
      EXPECT_EQ(response.status, 200);
    } else {
      ASSERT_NE(err.As<http::TransportError>(), nullptr) << "'" << c.ca_file << "'";
      EXPECT_THAT(err.Message(), ::testing::AnyOf(HasSubstr("certificate"), HasSubstr("CA")));
    }
  }
  // The two verified requests shared one connection.
  EXPECT_EQ(http::ConnectionsOpened() - before, 4);
}

}  // namespace
}  // namespace http_test
