// Send from several threads at once: each thread's requests come back with
// their own answers, over one kept-alive connection per thread.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/http.h"
#include "support/http/test_server.h"

namespace threaded_test {
namespace {

using test_support::HttpServer;
using test_support::RecordedRequest;
using test_support::Reply;

constexpr int kThreads = 8;
constexpr int kRequestsEach = 25;

TEST(HttpThreaded, ParallelSendsGetTheirOwnAnswersOnOneConnectionPerThread) {
  // Echoes the body, and answers every fifth one 503, so that the retries of
  // several threads run at once too.
  std::atomic<int> refused = 0;
  HttpServer server([&](const RecordedRequest& r) {
    if (r.body.ends_with("-4")) {
      ++refused;
      return Reply{503, "busy", "text/plain"};
    }
    return Reply{200, r.method + " " + r.body, "text/plain"};
  });
  const long before = http::ConnectionsOpened();
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      http::Options options;
      options.retry.sleep = [](std::chrono::milliseconds) {};
      for (int i = 0; i < kRequestsEach; ++i) {
        const std::string body = std::to_string(t) + "-" + std::to_string(i % 5);
        const std::string method = i % 2 == 0 ? "PUT" : "PATCH";
        auto [response, err] = http::Send({method, server.Url() + "x", {}, body, false}, options);
        const int expected = body.ends_with("-4") ? 503 : 200;
        if (err || response.status != expected || (expected == 200 && response.body != method + " " + body)) ++wrong;
        if (expected == 503 && response.tries != 5) ++wrong;
      }
      http::CloseThreadConnections();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(refused.load(), kThreads * (kRequestsEach / 5) * 5);
  EXPECT_EQ(http::ConnectionsOpened() - before, kThreads);
}

}  // namespace
}  // namespace threaded_test
