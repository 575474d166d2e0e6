// Whole runs with the real identity client and transport against an identity
// service that serves one connection at a time from a listen queue of 5, as a
// single-process server does: with more workers than the queue holds, some
// connection attempts find it full and wait out TCP's back-off, and the run
// must still finish.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "captured_terminal.h"
#include "projects_sync/keystone_identity.h"
#include "projects_sync/run.h"
#include "support/http/tcp_peer.h"

namespace projects_sync {
namespace crowded_peer_test {
namespace {

using test_support::TcpPeer;

// More units than the largest number of jobs below, so there is enough work to keep all workers
// busy at once.
constexpr int kUnits = 48;

class Units : public UnitSource {
 public:
  std::pair<records::Units, core::Error> FetchUnits() override {
    records::Units units;
    for (std::int64_t pers = 1; pers <= kUnits; ++pers) {
      records::Unit u;
      u.Id = pers;
      u.PersNumber = pers;
      // The non-ASCII name sends multi-byte text through the JSON requests as well.
      u.Name = "отдел " + std::to_string(pers);
      u.BriefName = "u" + std::to_string(pers);
      units.push_back(u);
    }
    return {units, {}};
  }
};

std::string Answer(int status, const std::string& body, const std::string& extra = "") {
  // Connection: close makes the client connect anew for its next request, so each call has to pass
  // through the listen queue again. The extra headers must bring their own line ends.
  return fmt::format("HTTP/1.1 {} X\r\nContent-Type: application/json\r\n{}Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                     status, extra, body.size(), body);
}

// An empty domain: the sign-in, the listing, then a create and a grant per unit.
std::string Reply(const std::string& request, const std::string& base, std::atomic<int>& created) {
  const std::string line = request.substr(0, request.find("\r\n"));
  if (line.starts_with("POST /v3/auth/tokens ")) {
    // The catalog points back at the peer, so a client that takes its endpoint from the token
    // still ends up here.
    const nlohmann::json catalog = {{{"type", "identity"},
                                     {"id", "c1"},
                                     {"name", "keystone"},
                                     {"endpoints", {{{"id", "e1"}, {"interface", "public"}, {"region", "RegionOne"},
                                                     {"region_id", "RegionOne"}, {"url", base}}}}}};
    // The expiry lies far ahead, so the token does not run out during the run.
    const nlohmann::json token = {
        {"token", {{"expires_at", "2099-01-01T00:00:00.000000Z"}, {"methods", {"password"}}, {"catalog", catalog}}}};
    return Answer(201, token.dump(), "X-Subject-Token: crowded-token\r\n");
  }
  // The domain, role and user a run with options looks up first.
  for (const char* target : {"GET /v3/domains/dom ", "GET /v3/roles/R ", "GET /v3/users/U "}) {
    if (line.starts_with(target)) return Answer(200, "{}");
  }
  // No space ends this prefix, so a listing with a query string matches too. A null next link
  // marks the only page.
  if (line.starts_with("GET /v3/projects")) return Answer(200, R"({"projects": [], "links": {"next": null}})");
  if (line.starts_with("POST /v3/projects ")) {
    // Incrementing the counter gives each project its own id, p1, p2 and so on, and counts the
    // creations for the check at the end.
    return Answer(201, nlohmann::json{{"project", {{"id", fmt::format("p{}", ++created)}}}}.dump());
  }
  if (line.starts_with("PUT ")) return Answer(204, "");
  // A request the run isn't expected to make gets an error instead of a made-up success.
  return Answer(404, "{}");
}

class CrowdedPeerParallelTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(CrowdedPeerParallelTest, RunFinishesThoughConnectionsWaitInAFullQueue) {
  std::atomic<int> created = 0;
  std::string base;
  // The peer's address is known only once it exists, so the handler holds base by reference and
  // base is filled in afterwards. No request comes before the run starts.
  TcpPeer peer(
      [&](TcpPeer::Connection& c) {
        const std::string request = c.ReadRequest();
        // A connection that brought no request gets no answer.
        if (!request.empty()) c.Write(Reply(request, base, created));
      },
      TcpPeer::Accepting::kOneAtATime);
  base = peer.Url() + "v3/";

  Settings settings;
  settings.identityEndpoint = base;
  settings.username = "sync";
  settings.password = "secret";
  settings.domainName = "Default";
  settings.projectName = "admin";
  settings.region = "RegionOne";
  settings.domainID = "dom";
  settings.adminRoleID = "R";
  settings.cloudAdminID = "U";
  settings.directory.host = "units.example.org";
  Options options;
  options.jobs = GetParam();
  options.summary = true;
  const Peers peers{.signIn = SignInToKeystone,
                    .units = [](const DirectorySettings&) { return std::make_unique<Units>(); }};
  testing::CapturedTerminal captured;
  TextReporter reporter(captured.terminal(), {.summary = true});
  // The process id in the name keeps test processes that run side by side from waiting on each
  // other's lock.
  options.lockFile = (std::filesystem::temp_directory_path() / ("crowded-" + std::to_string(getpid()) + ".lock")).string();
  const int status = Conclude(options, projects_sync::Run(options, settings, peers, reporter), reporter, RunClock::Now());
  std::filesystem::remove(options.lockFile);
  EXPECT_EQ(status, 0) << captured.Err();
  EXPECT_THAT(captured.Out(), ::testing::HasSubstr(fmt::format("Done: {} created", kUnits)));
  // Counted on the server's side, this also catches a create that was sent and handled twice,
  // which the summary alone might not show.
  EXPECT_EQ(created.load(), kUnits);
}

// Each count is higher than the one connection being served plus the five in the queue.
INSTANTIATE_TEST_SUITE_P(Jobs, CrowdedPeerParallelTest, ::testing::Values(8u, 16u, 32u),
                         [](const auto& info) { return "Jobs" + std::to_string(info.param); });

}  // namespace
}  // namespace crowded_peer_test
}  // namespace projects_sync
