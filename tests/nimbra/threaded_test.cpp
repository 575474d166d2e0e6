// One signed-in identity client shared by several threads, as the tool's
// workers share it: listings, creations, updates, conflicts and a token
// renewal that several threads meet at once.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/http.h"
#include "nimbra/errors.h"
#include "nimbra/openstack/client.h"
#include "nimbra/openstack/identity/v3/projects/requests.h"
#include "support/http/test_server.h"

namespace threaded_test {
namespace {

namespace projects = nimbra::identity::v3::projects;
using test_support::HttpServer;
using test_support::RecordedRequest;
using test_support::Reply;
using json = nlohmann::json;

// Runs a real client against an in-process HTTP server whose handler plays the identity service,
// and checks what eight threads get when their token expires under them. The handler numbers its
// tokens t1, t2 and so on, and lets t1 through only for a set count of requests. Each test signs
// in first, starts its threads on the one client, joins them, and only then reads the service's
// counters. Those counters are atomics shared between the handler and the test, and they show
// whether the threads shared a single renewal.
constexpr int kThreads = 8;
constexpr int kRoundsEach = 6;

// An identity service whose first token stops working after a number of
// project requests, so that the threads in flight meet 401s together. A
// sign-in after the first may take a while, so that threads start requests
// while the token is renewed.
class IdentityService {
 public:
  explicit IdentityService(int first_token_requests, std::chrono::milliseconds renewal = {})
      : budget_(first_token_requests),
        renewal_(renewal),
        server_([this](const RecordedRequest& r) { return Serve(r); }) {}

  std::string Url() const { return server_.Url(); }
  int Issued() const { return issued_.load(); }
  int Refused() const { return refused_.load(); }
  std::vector<RecordedRequest> Requests() const { return server_.Requests(); }

  // A client signed in with a password that may re-authenticate; null on failure.
  std::shared_ptr<nimbra::ServiceClient> SignedIn() const {
    nimbra::AuthOptions options;
    options.IdentityEndpoint = Url() + "v3/";
    options.Username = "svc";
    options.Password = "pw";
    options.DomainName = "Default";
    options.AllowReauth = true;
    auto [provider, err] = nimbra::openstack::AuthenticatedClient(options);
    EXPECT_FALSE(err) << err.Message();
    if (err) return nullptr;
    // The retry wait is replaced by a function that returns at once, so a wait made through this
    // hook adds no time to the test.
    provider->HTTPClient.retry.sleep = [](std::chrono::milliseconds) {};
    auto [client, client_err] = nimbra::openstack::NewIdentityV3(provider, {});
    EXPECT_FALSE(client_err) << client_err.Message();
    return client;
  }

 private:
  // The order of the branches matters: sign-ins are answered before the token check, since they
  // bring no token yet, and every other path has to pass that check before its method and path are
  // looked at.
  Reply Serve(const RecordedRequest& r) {
    const std::string base = server_.Url();
    if (r.path == "/v3/auth/tokens") {
      // The counter is still 0 at the first sign-in, so only renewals are slowed. It rises after
      // the sleep, so t1 remains the current token meanwhile, but with its budget spent it is
      // refused.
      if (issued_ > 0) std::this_thread::sleep_for(renewal_);
      const json answer = {{"token", {{"expires_at", "2030-01-01T00:00:00Z"}, {"catalog", json::array()}}}};
      return Reply{201, answer.dump(), "application/json", {{"X-Subject-Token", "t" + std::to_string(++issued_)}}};
    }
    const std::string token = r.Header("X-Auth-Token");
    // The budget is spent only by requests carrying the current t1. With a budget of 40, the 40th
    // request takes it to 0 and passes, and the 41st takes it to -1 and is refused. Once t2 is
    // issued, t1 fails the first comparison, and t2 has no limit.
    if (token != "t" + std::to_string(issued_.load()) || (token == "t1" && --budget_ < 0)) {
      ++refused_;
      return Reply{401, "token " + token + " refused", "text/plain"};
    }
    if (r.method == "GET" && r.path == "/v3/projects/p") return Reply{200, R"({"project": {"id": "p"}})"};
    if (r.method == "GET" && r.path == "/v3/projects") {
      // The listing has two pages: the first links to a marker, the second has a null link that
      // ends it. A full listing therefore holds two projects, a and b.
      const bool second = r.target.find("marker=") != std::string::npos;
      json page = {{"projects", {{{"id", second ? "b" : "a"}, {"name", second ? "B" : "A"}}}},
                   {"links", {{"next", second ? json() : json(base + "v3/projects?limit=500&marker=a")}}}};
      return Reply{200, page.dump()};
    }
    if (r.method == "POST" && r.path == "/v3/projects") {
      const json project = json::parse(r.body)["project"];
      if (project["name"].get<std::string>().starts_with("taken")) {
        // The body repeats the caller's token on purpose, so that the test can see it masked in
        // the error message.
        return Reply{409, "name taken; your token was " + token, "text/plain"};
      }
      return Reply{201, json{{"project", {{"id", "id-" + project["name"].get<std::string>()}, {"name", project["name"]}}}}.dump()};
    }
    if (r.method == "PATCH") {
      // The id is the last path segment, so a PATCH answered for another project would show up as
      // a wrong id.
      return Reply{200, json{{"project", {{"id", r.path.substr(r.path.rfind('/') + 1)}, {"description", "d"}}}}.dump()};
    }
    return Reply{404, "{}"};
  }

  std::atomic<int> issued_ = 0;
  std::atomic<int> refused_ = 0;
  std::atomic<int> budget_;
  const std::chrono::milliseconds renewal_;
  // Declared last so that the counters its handler uses are initialised before the server is
  // constructed and outlive it on destruction.
  HttpServer server_;
};

TEST(IdentityClientThreaded, OneSharedClientServesManyThreads) {
  IdentityService service(40);
  auto client = service.SignedIn();
  ASSERT_NE(client, nullptr);
  auto provider = client->ProviderClient;

  std::mutex mutex;
  std::vector<std::string> failures;
  // Workers only collect their failures, under the lock; the test reads the list after the joins,
  // when no thread can still add to it.
  auto fail = [&](std::string what) {
    std::lock_guard lock(mutex);
    failures.push_back(std::move(what));
  };
  const long connections_before = http::ConnectionsOpened();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is copied because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRoundsEach; ++round) {
        // Unique to each thread and round, such as p3-2, so an answer delivered to the wrong
        // thread fails the id checks.
        const std::string name = "p" + std::to_string(t) + "-" + std::to_string(round);
        auto [listed, list_err] = projects::ListAll(client, {});
        if (list_err || listed.size() != 2) fail(name + " listing: " + list_err.Message());

        projects::CreateOpts create;
        create.Name = name;
        auto [created, create_err] = projects::Create(*client, create).Extract();
        if (create_err || !created || created->ID != "id-" + name) fail(name + " create: " + create_err.Message());

        projects::UpdateOpts update;
        update.Description = "d";
        auto [updated, update_err] = projects::Update(*client, "id-" + name, update).Extract();
        if (update_err || !updated || updated->ID != "id-" + name) fail(name + " update: " + update_err.Message());

        create.Name = "taken-" + name;
        const auto conflict = projects::Create(*client, create).Extract().second;
        if (conflict.As<nimbra::ErrDefault409>() == nullptr) fail(name + " conflict: " + conflict.Message());
        if (conflict.Message().find("your token was xxxxx") == std::string::npos) {
          fail(name + " conflict shows: " + conflict.Message());
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // The streamed message is evaluated only when the expectation fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures, the first: " << failures.front();
  // A round makes five requests, two of them for the listing's pages, so 48 rounds make 240, well
  // past the 40 that t1 allows.
  EXPECT_EQ(service.Issued(), 2) << "the first sign-in and one renewal for all threads";
  EXPECT_EQ(provider->Token(), "t2");
  // One connection for each worker; one for each POST, which never takes a
  // kept one: the creates, a create of each worker sent again after its
  // token was refused, and the two sign-ins.
  EXPECT_LE(http::ConnectionsOpened() - connections_before, kThreads + kThreads * kRoundsEach * 2 + kThreads + 2);
}

TEST(IdentityClientThreaded, ARevokedTokenIsRenewedOnceAndNoRequestGoesWithoutOne) {
  constexpr int kRequestsEach = 10;
  IdentityService service(20, std::chrono::milliseconds(150));
  auto client = service.SignedIn();
  ASSERT_NE(client, nullptr);

  std::atomic<int> failed = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRequestsEach; ++i) {
        json answer;
        if (client->Get(client->ServiceURL({"projects", "p"}), &answer).second) ++failed;
        // A pause between requests, as a worker has: some threads start their
        // next request while the token is renewed.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(service.Issued(), 2) << "the first sign-in and one renewal";
  // The threads make 80 requests and t1 serves 20, so at least one must be refused; how many more
  // depends on timing.
  EXPECT_GE(service.Refused(), 1);
  int resource_requests = 0;
  for (const auto& r : service.Requests()) {
    // Sign-ins are skipped because they are the requests that obtain a token.
    if (r.path == "/v3/auth/tokens") continue;
    ++resource_requests;
    EXPECT_TRUE(r.HasHeader("X-Auth-Token")) << "a request went without a token";
  }
  EXPECT_EQ(resource_requests, kThreads * kRequestsEach + service.Refused()) << "each refused request is sent once more";
}

}  // namespace
}  // namespace threaded_test
