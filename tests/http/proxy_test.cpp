// The proxies the environment names. The transport reads them at the
// process's first request, so this binary, a process of its own, names them
// before any: a plain proxy in http_proxy, a TLS one in HTTPS_PROXY (the
// upper-case form), and 127.0.0.1 exempt in no_proxy.
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/http.h"
#include "support/http/tcp_peer.h"
#include "support/http/test_server.h"

namespace {

using test_support::TcpPeer;

// A proxy that records the first line of every request and answers each
// with `answer`.
class RecordingProxy {
 public:
  explicit RecordingProxy(std::string answer)
      : peer_([this, answer = std::move(answer)](TcpPeer::Connection& c) {
          const std::string request = c.ReadRequest();
          {
            // The line is stored before the answer goes out, so a test whose request has been
            // answered finds it in Lines(). The inner scope frees the lock before the write.
            std::lock_guard lock(mutex_);
            lines_.push_back(request.substr(0, request.find("\r\n")));
          }
          c.Write(answer);
        }) {}
  std::string Url() const { return peer_.Url(); }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  // Declared last, so it is built after the mutex and the list its handler uses, and destroyed
  // before them.
  TcpPeer peer_;
};

// Both stay null until SetUp runs, and the tests share them, so recorded lines pile up from one
// test to the next.
RecordingProxy* plain_proxy = nullptr;
RecordingProxy* tls_proxy = nullptr;

class ProxyEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // The length 7 is that of "proxied". The handler reads one request per connection, hence the
    // close.
    plain_proxy = new RecordingProxy("HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nproxied");
    tls_proxy = new RecordingProxy("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    setenv("http_proxy", plain_proxy->Url().c_str(), 1);
    // An inherited lower-case value must not compete with the upper-case one set next.
    unsetenv("https_proxy");
    setenv("HTTPS_PROXY", tls_proxy->Url().c_str(), 1);
    setenv("no_proxy", "127.0.0.1", 1);
  }
  void TearDown() override {
    delete plain_proxy;
    delete tls_proxy;
  }
};

// Registered during static initialisation, so SetUp runs before the first test; GoogleTest owns
// and deletes the object.
const testing::Environment* const environment = testing::AddGlobalTestEnvironment(new ProxyEnvironment);

http::Request Get(std::string url) { return {"GET", std::move(url), {}, std::nullopt, false}; }

TEST(ProxyFromEnvironment, PlainRequestGoesThroughTheHttpProxy) {
  const auto [response, err] = http::Send(Get("http://origin.invalid/v3/projects?name=a"));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(response.body, "proxied");
  ASSERT_FALSE(plain_proxy->Lines().empty());
  // The .invalid domain never resolves, so only a proxy can answer. It gets the whole URL, not
  // just the path.
  EXPECT_EQ(plain_proxy->Lines().back(), "GET http://origin.invalid/v3/projects?name=a HTTP/1.1");
}

TEST(ProxyFromEnvironment, TlsRequestAsksTheHttpsProxyForATunnel) {
  http::Options once;
  // With a single try, the refused tunnel is neither repeated nor waited for.
  once.retry.max_tries = 1;
  const auto [response, err] = http::Send(Get("https://origin.invalid/api/1/units.json"), once);
  EXPECT_TRUE(err);  // the proxy refuses the tunnel
  ASSERT_FALSE(tls_proxy->Lines().empty());
  EXPECT_EQ(tls_proxy->Lines().back(), "CONNECT origin.invalid:443 HTTP/1.1");
}

TEST(ProxyFromEnvironment, ExemptHostIsReachedDirectly) {
  test_support::HttpServer direct;
  // Earlier tests may have left lines here, so the check compares counts instead of expecting
  // none.
  const auto through_proxy = plain_proxy->Lines().size();
  const auto [response, err] = http::Send(Get(direct.Url() + "v3/"));
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(direct.Requests().size(), 1u);
  EXPECT_EQ(direct.Requests()[0].target, "/v3/");
  EXPECT_EQ(plain_proxy->Lines().size(), through_proxy);
}

TEST(ProxyFromEnvironment, EnvironmentChangedAfterTheFirstRequestIsNotRead) {
  // Makes sure the environment has been read, even when this test runs alone.
  ASSERT_FALSE(http::Send(Get("http://origin.invalid/first")).second);
  setenv("http_proxy", "http://127.0.0.1:1/", 1);
  const auto [response, err] = http::Send(Get("http://origin.invalid/second"));
  // Restored before the assertions, since a failing ASSERT leaves the test at once.
  setenv("http_proxy", plain_proxy->Url().c_str(), 1);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(plain_proxy->Lines().back(), "GET http://origin.invalid/second HTTP/1.1");
}

}  // namespace
