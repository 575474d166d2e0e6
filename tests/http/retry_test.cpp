// The transport's retries: which failures and methods are tried again, the
// waits between tries, and what the last failure says.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/http.h"
#include "support/http/tcp_peer.h"
#include "support/http/test_server.h"

namespace retry_test {
namespace {

using std::chrono::milliseconds;
using test_support::HttpServer;
using test_support::RecordedRequest;
using test_support::Reply;
using test_support::TcpPeer;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Options whose waits are recorded instead of slept, with a fixed random part.
struct Recorded {
  std::vector<milliseconds> waits;
  http::Options options;
  explicit Recorded(double random = 0.5, int max_tries = 5) {
    options.retry.max_tries = max_tries;
    options.retry.sleep = [this](milliseconds wait) { waits.push_back(wait); };
    options.retry.random = [random] { return random; };
  }
};

// Answers the n-th request with replies[n], the last one ever after.
HttpServer::Handler Scripted(std::vector<Reply> replies) {
  auto served = std::make_shared<size_t>(0);
  auto mutex = std::make_shared<std::mutex>();
  return [=](const RecordedRequest&) {
    std::lock_guard lock(*mutex);
    const size_t n = std::min((*served)++, replies.size() - 1);
    return replies[n];
  };
}

Reply Status(int status, std::string retry_after = "") {
  Reply r{status, "s" + std::to_string(status), "text/plain"};
  if (!retry_after.empty()) r.headers.push_back({"Retry-After", retry_after});
  return r;
}

struct RetryCase {
  std::string name;
  std::string method;
  std::vector<Reply> replies;
  int max_tries;
  int tries;  // requests the server sees
  int status;  // of the answer returned
  std::vector<milliseconds> waits;
};

class Retries : public ::testing::TestWithParam<RetryCase> {};

TEST_P(Retries, PassingFailuresOfRepeatableRequestsAreTriedAgain) {
  const RetryCase& c = GetParam();
  HttpServer server(Scripted(c.replies));
  Recorded recorded(0.5, c.max_tries);
  auto [response, err] = http::Send({c.method, server.Url(), {}, std::nullopt, false}, recorded.options);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(response.status, c.status);
  EXPECT_EQ(response.tries, c.tries);
  EXPECT_EQ(server.Requests().size(), static_cast<size_t>(c.tries));
  EXPECT_THAT(recorded.waits, ElementsAreArray(c.waits));
}

// With the random part at 0.5 a back-off of d waits 3/4 d.
INSTANTIATE_TEST_SUITE_P(
    Cases, Retries,
    ::testing::Values(
        RetryCase{"GetUntilItSucceeds", "GET", {Status(503), Status(502), Status(200)}, 5, 3, 200,
                  {milliseconds(375), milliseconds(750)}},
        RetryCase{"FiveTriesAtMost", "GET", {Status(504)}, 5, 5, 504,
                  {milliseconds(375), milliseconds(750), milliseconds(1500), milliseconds(3000)}},
        RetryCase{"BackOffStopsGrowingAtEightSeconds", "DELETE", {Status(502)}, 8, 8, 502,
                  {milliseconds(375), milliseconds(750), milliseconds(1500), milliseconds(3000), milliseconds(6000),
                   milliseconds(6000), milliseconds(6000)}},
        RetryCase{"TooManyRequestsWaitsItsRetryAfter", "PUT", {Status(429, "3"), Status(204)}, 5, 2, 204,
                  {milliseconds(3000)}},
        RetryCase{"RetryAfterIsCappedAtAMinute", "PATCH", {Status(503, "120"), Status(200)}, 5, 2, 200,
                  {milliseconds(60000)}},
        RetryCase{"RetryAfterAsAPastDateWaitsNothing", "HEAD",
                  {Status(503, "Wed, 21 Oct 2015 07:28:00 GMT"), Status(200)}, 5, 2, 200, {milliseconds(0)}},
        RetryCase{"RetryAfterAsAFarDateWaitsAMinute", "GET",
                  {Status(429, "Fri, 01 Jan 2100 00:00:00 GMT"), Status(200)}, 5, 2, 200, {milliseconds(60000)}},
        RetryCase{"RetryAfterOnlyCountsFor429And503", "GET", {Status(502, "30"), Status(200)}, 5, 2, 200,
                  {milliseconds(375)}},
        RetryCase{"UnreadableRetryAfterFallsBackToTheBackOff", "GET", {Status(503, "soon"), Status(200)}, 5, 2, 200,
                  {milliseconds(375)}},
        RetryCase{"PostIsNotRepeatedOnceSent", "POST", {Status(503), Status(201)}, 5, 1, 503, {}},
        RetryCase{"ServerErrorIsNotPassing", "GET", {Status(500), Status(200)}, 5, 1, 500, {}},
        RetryCase{"NotFoundIsAnAnswer", "GET", {Status(404), Status(200)}, 5, 1, 404, {}},
        RetryCase{"OneTryNeverRepeats", "GET", {Status(503), Status(200)}, 1, 1, 503, {}}),
    [](const auto& info) { return info.param.name; });

TEST(Retries, TheRandomPartLiesBetweenHalfAndAllOfTheBackOff) {
  for (const auto& [random, first, second] : {std::tuple{0.0, 250, 500}, std::tuple{0.999, 499, 999}}) {
    HttpServer server(Scripted({Status(503), Status(503), Status(200)}));
    Recorded recorded(random);
    ASSERT_FALSE(http::Send({"GET", server.Url(), {}, std::nullopt, false}, recorded.options).second);
    EXPECT_THAT(recorded.waits, ElementsAreArray({milliseconds(first), milliseconds(second)}));
  }
  // Drawn at random, each wait stays within its bounds.
  HttpServer server(Scripted({Status(503)}));
  Recorded recorded;
  recorded.options.retry.random = nullptr;
  ASSERT_FALSE(http::Send({"GET", server.Url(), {}, std::nullopt, false}, recorded.options).second);
  ASSERT_EQ(recorded.waits.size(), 4u);
  for (size_t i = 0; i < recorded.waits.size(); ++i) {
    const milliseconds backoff(500 << i);
    EXPECT_GE(recorded.waits[i], backoff / 2);
    EXPECT_LE(recorded.waits[i], backoff);
  }
}

// A refused connection sent nothing, so even a POST is tried again; the last
// failure says how many tries were made.
TEST(Retries, RefusedConnectionsAreTriedAgainForEveryMethod) {
  int port;
  {
    HttpServer gone;
    port = gone.Port();
  }
  for (const std::string method : {"POST", "GET"}) {
    Recorded recorded;
    auto [_, err] = http::Send({method, "http://127.0.0.1:" + std::to_string(port) + "/x", {}, "{}", false},
                               recorded.options);
    ASSERT_NE(err.As<http::TransportError>(), nullptr);
    EXPECT_EQ(err.As<http::TransportError>()->Tries(), 5);
    EXPECT_THAT(err.Message(), HasSubstr(method + " http://127.0.0.1:" + std::to_string(port) + "/x failed after 5 tries: "));
    EXPECT_EQ(recorded.waits.size(), 4u);
  }
}

// A connection reset after the request arrived: the request may have taken
// effect, so only a repeatable one is sent again.
TEST(Retries, AResetConnectionRepeatsOnlyRepeatableRequests) {
  TcpPeer resetting([](TcpPeer::Connection& c) {
    if (!c.ReadRequest().empty()) c.Reset();
  });
  const struct {
    std::string method;
    int tries;
  } cases[] = {{"GET", 3}, {"PUT", 3}, {"POST", 1}};
  int accepted = 0;
  for (const auto& c : cases) {
    Recorded recorded(0.5, 3);
    auto [_, err] = http::Send({c.method, resetting.Url(), {}, "{}", false}, recorded.options);
    ASSERT_NE(err.As<http::TransportError>(), nullptr) << c.method;
    EXPECT_FALSE(err.As<http::TransportError>()->TimedOut());
    EXPECT_EQ(err.As<http::TransportError>()->Tries(), c.tries) << c.method << ": " << err.Message();
    accepted += c.tries;
    EXPECT_EQ(resetting.Accepted(), accepted) << c.method;
    if (c.tries > 1) {
      EXPECT_THAT(err.Message(), HasSubstr("failed after 3 tries: "));
    }
  }
}

// A kept-alive connection that dies, closed or reset, after a POST went out on
// it: the POST may have taken effect, so it must arrive once, and the caller
// learn that it was sent and its answer lost (to look up what it created).
TEST(Retries, APostWhoseAnswerIsLostIsNeverSentAgain) {
  for (const bool reset : {false, true}) {
    std::atomic<int> posts = 0;
    TcpPeer peer([&](TcpPeer::Connection& c) {
      for (std::string request = c.ReadRequest(); !request.empty(); request = c.ReadRequest()) {
        if (!request.starts_with("POST")) {
          if (!c.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")) return;
        } else if (posts++ == 0) {
          if (reset) c.Reset();
          return;  // no answer
        } else {
          c.Write("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
        }
      }
    });
    Recorded recorded;
    ASSERT_FALSE(http::Send({"GET", peer.Url(), {}, std::nullopt, false}, recorded.options).second);
    auto [response, err] = http::Send({"POST", peer.Url() + "projects", {}, "{}", false}, recorded.options);
    EXPECT_EQ(posts, 1) << "reset " << reset;
    ASSERT_NE(err.As<http::ErrAnswerLost>(), nullptr) << "reset " << reset << ": " << err.Message();
    EXPECT_NE(err.As<http::TransportError>(), nullptr);
    EXPECT_FALSE(err.As<http::TransportError>()->TimedOut());
    EXPECT_THAT(err.Message(), HasSubstr("POST " + peer.Url() + "projects failed: sent, but its answer was lost ("));
    EXPECT_TRUE(recorded.waits.empty());
  }
}

// A blocking connection to the port: it waits in the listen queue.
int QueuedConnection(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

// A connection attempt that finds the listen queue full waits out TCP's
// back-off and times out. Nothing was sent, so even a POST is tried again:
// once the server accepts, it arrives once; while it never does, the run
// ends with the connect time-out.
TEST(Retries, AConnectTimeOutIsTriedAgainForEveryMethod) {
  for (const bool accepts_later : {true, false}) {
    std::atomic<int> posts = 0;
    TcpPeer overloaded(
        [&](TcpPeer::Connection& c) {
          if (c.ReadRequest().empty()) return;
          ++posts;
          c.Write("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
        },
        TcpPeer::Accepting::kLater);
    const int filler = QueuedConnection(overloaded.Port());
    Recorded recorded(0.5, 2);
    recorded.options.connect_timeout = std::chrono::seconds(1);
    recorded.options.retry.sleep = [&](milliseconds wait) {
      recorded.waits.push_back(wait);
      if (!accepts_later) return;
      overloaded.StartAccepting();
      // The queued connection taken, the next attempt finds room.
      while (overloaded.Accepted() == 0) std::this_thread::sleep_for(milliseconds(1));
    };
    auto [response, err] = http::Send({"POST", overloaded.Url(), {}, "{}", false}, recorded.options);
    EXPECT_EQ(recorded.waits.size(), 1u);
    if (accepts_later) {
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(response.status, 201);
      EXPECT_EQ(response.tries, 2);
      EXPECT_EQ(posts, 1);
    } else {
      ASSERT_NE(err.As<http::TransportError>(), nullptr);
      EXPECT_TRUE(err.As<http::TransportError>()->TimedOut());
      EXPECT_EQ(err.Message(),
                "POST " + overloaded.Url() + " failed after 2 tries: no connection within 1 s (connect time-out)");
      EXPECT_EQ(posts, 0);
    }
    close(filler);
  }
}

}  // namespace
}  // namespace retry_test
