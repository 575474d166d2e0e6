// bench_sync: the tool's own cost, each figure beside its baseline, in one
// run. projects_sync runs as a child process, as a user runs it (start-up
// included), against an in-process identity service and unit directory whose
// answers are fixed and near-instant.
//
// 1. A first run of 2,000 and of 10,000 units (half of them updated, half
//    created) against a bare libcurl client making the same requests: same
//    methods, addresses, headers and bodies, one handle kept for the whole
//    sequence so that its connection stays alive, as the tool's does, and a
//    POST on a fresh connection closed after its answer, as the tool's
//    transport sends it. The bare client runs as a process of its own
//    (bench_sync_bare), started as the tool is, twice a round and once more
//    printing the tool's lines as the tool does, the round's four runs in an
//    order turned by one each round. Wall time, user and system CPU per
//    request (the children's, so the servers' threads count for none), the
//    median of each round's ratio of the tool to the bare client, the bare
//    client's against itself (the noise of that ratio), and the tool's to
//    the printing bare client: the client's cost beside the lines it must
//    print.
//    Beside them the same ratios of the writes alone, timed at the identity
//    service from the first write's arrival to the last's: the cost of a
//    request without the start-up, the reads, the plan and the exit.
// 2. A first run of 1,000 units against an identity service that answers
//    everything 20 ms late, --jobs 8 against --jobs 1.
// 3. The steady state (every project and grant in step) of 2,000 units, plain
//    and --changed-only: identity requests and wall time.
// 4. The steady state of 10,000 units under --changed-only: the run's wall
//    time beside each of its reads (the unit fetch with its cleaning, the
//    project listing, the grant listing) made alone, in this process, by the
//    tool's own code, and their sum.
// 5. The steady state of 100,000 units under --changed-only: the tool's peak
//    resident set per unit.
// 6. The first run of section 1 against nginx in place of the bench's own
//    servers (where nginx is installed): a peer that answers in microseconds.
// Sections 2 to 5 run each side kRounds times, and the best round counts.
// Arguments name the sections to run (`bench_sync 5`); none runs them all. BENCH_SYNC_TOOL
// names another projects_sync binary to measure in place of the one built
// beside the bench (an older build, side by side), BENCH_SYNC_BARE another
// bare client (a script running it under a profiler).
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "bench_values.h"
#include "local_directory.h"
#include "nginx_peer.h"
#include "projects_sync/cleaning.h"
#include "projects_sync/directory.h"
#include "projects_sync/keystone_identity.h"
#include "support/http/test_server.h"
#include "tool_runner.h"

namespace {

using nlohmann::json;
using namespace bench_sync;
using Clock = std::chrono::steady_clock;

constexpr int kUnits = 2000;
constexpr int kRounds = 3;
// One first run moves by ±15 % with the machine's load, the bare client's
// against itself as much: the ratio is the median of many rounds.
constexpr int kFirstRunRounds = 15;
// A realistic tree: ten roots, each unit's parent some ten units before it.
std::string UnitList(int count) {
  json units = json::array();
  for (int i = 0; i < count; ++i) {
    json parent = i < 10 ? json(nullptr) : json(1 + (i - 10) / 10);
    units.push_back({{"Id", 1 + i},
                     {"OrgInn", "5408100177"},
                     {"Name", fmt::format("  лаборатория   номер {} отдела {}", i, i / 10)},
                     {"ParentId", parent},
                     {"LevelIdx", i < 10 ? 0 : 1},
                     {"IsHidden", 0},
                     {"OKVED", "72.19"},
                     {"BriefName", fmt::format("лаб{}", i)},
                     {"CreateOrderNo", "12-к"},
                     {"CreateOrderDate", "2020-01-10 00:00:00"},
                     {"CloseOrderNo", nullptr},
                     {"CloseOrderDate", nullptr},
                     {"ChiefName", "Иванов Иван Иванович"},
                     {"PersNumber", kFirstPersNumber + i},
                     {"Code", std::to_string(5000000 + i)},
                     {"SortNumber", i},
                     {"ChiefTabN", "00123"}});
  }
  return units.dump();
}

// The project of unit i as a run leaves it: every member as the tool sends it.
json SyncedProject(int i, const std::string& base) {
  const int pers = kFirstPersNumber + i;
  const std::optional<int> parent = ParentPersNumber(i);
  return {{"id", ProjectID(pers)},
          {"name", ProjectName(i)},
          {"description", Description(i)},
          {"domain_id", kDomain},
          {"enabled", true},
          {"is_domain", false},
          {"parent_id", kDomain},
          {"links", {{"self", base + "projects/" + ProjectID(pers)}}},
          {"PersNumber", pers},
          {"ParentPersNumber", parent ? json(*parent) : json(nullptr)}};
}

// A one-page project listing.
std::string Listing(json projects, const std::string& base) {
  return json{{"projects", std::move(projects)}, {"links", {{"next", nullptr}, {"self", base + "projects"}}}}.dump();
}

// Before a first run: every unit with an even index has its project, as an
// earlier run left it before the directory changed its description and parent.
std::string ProjectList(int count, const std::string& base) {
  json projects = json::array();
  for (int i = 0; i < count; i += 2) {
    json project = SyncedProject(i, base);
    project["description"] = "old";
    project["ParentPersNumber"] = nullptr;
    projects.push_back(std::move(project));
  }
  return Listing(std::move(projects), base);
}

// The steady state: every unit has its project in step and its grant.
std::string SyncedProjectList(int count, const std::string& base) {
  json projects = json::array();
  for (int i = 0; i < count; ++i) projects.push_back(SyncedProject(i, base));
  return Listing(std::move(projects), base);
}

std::string GrantList(int count) {
  json grants = json::array();
  for (int i = 0; i < count; ++i) {
    grants.push_back({{"role", {{"id", kAdminRole}}},
                      {"user", {{"id", kCloudAdmin}}},
                      {"scope", {{"project", {{"id", ProjectID(kFirstPersNumber + i)}}}}}});
  }
  return json{{"role_assignments", grants}, {"links", {{"next", nullptr}}}}.dump();
}

std::string TokenBody(const std::string& base) {
  return json{{"token",
               {{"expires_at", "2099-01-01T00:00:00.000000Z"},
                {"methods", {"password"}},
                {"catalog",
                 {{{"id", "c1"},
                   {"name", "keystone"},
                   {"type", "identity"},
                   {"endpoints",
                    {{{"id", "e1"}, {"interface", "public"}, {"region", "RegionOne"}, {"region_id", "RegionOne"},
                      {"url", base}}}}}}}}}}
      .dump();
}

std::string ProjectBody(const std::string& id) {
  return json{{"project",
               {{"id", id}, {"name", "X [1]"}, {"description", "d"}, {"domain_id", kDomain}, {"enabled", true}}}}
      .dump();
}

// What the identity service holds: the listing and the grants it answers.
struct IdentityState {
  std::string listing;
  std::string grants;
};

// The identity service's fixed answers, by method and path.
test_support::Reply Identity(const test_support::RecordedRequest& r, const std::string& token,
                             const IdentityState& state) {
  if (r.method == "POST" && r.path == "/v3/auth/tokens") {
    return {.status = 201, .body = token, .headers = {{"X-Subject-Token", kToken}}};
  }
  if (r.method == "GET" && r.path == "/v3/projects") return {.status = 200, .body = state.listing};
  if (r.method == "GET" && r.path == "/v3/role_assignments") return {.status = 200, .body = state.grants};
  // The run's look-up of its domain, role and user before it reads.
  if (r.method == "GET" && (r.path == "/v3/domains/" + kDomain || r.path == "/v3/roles/" + kAdminRole ||
                            r.path == "/v3/users/" + kCloudAdmin)) {
    return {.status = 200, .body = "{}"};
  }
  if (r.method == "PATCH") return {.status = 200, .body = ProjectBody(r.path.substr(r.path.rfind('/') + 1))};
  if (r.method == "POST" && r.path == "/v3/projects") return {.status = 201, .body = ProjectBody(kCreatedID)};
  if (r.method == "PUT") return {.status = 204, .body = "", .content_type = ""};
  return {.status = 404, .body = "{\"error\": \"" + r.method + " " + r.path + "\"}"};
}

std::map<std::string, int> CountByMethod(const std::vector<test_support::RecordedRequest>& requests) {
  std::map<std::string, int> counts;
  for (const auto& r : requests) ++counts[r.method];
  return counts;
}

// When a run's writes reached the identity service: the first, the last,
// and how many. Between the first and the last a run does nothing but send
// its writes and print their lines, so the time a write there is the cost of
// a request, without the start-up, the reads, the plan and the exit.
class WriteClock {
 public:
  void Reset() {
    std::lock_guard lock(mu_);
    count_ = 0;
  }
  void Arrived() {
    const auto now = Clock::now();
    std::lock_guard lock(mu_);
    if (count_++ == 0) first_ = now;
    last_ = now;
  }
  // Seconds from one write's arrival to the next's, on average.
  double PerWrite() const {
    std::lock_guard lock(mu_);
    if (count_ < 2) throw std::runtime_error("the run made fewer than two writes");
    return std::chrono::duration<double>(last_ - first_).count() / static_cast<double>(count_ - 1);
  }

 private:
  mutable std::mutex mu_;
  Clock::time_point first_, last_;
  long count_ = 0;
};

// The profiler the tool runs under (BENCH_SYNC_WRAPPER="heaptrack -o FILE"),
// or nullptr for none. Its own lines come out beside the tool's.
const char* ProfilerWrapper() {
  const char* wrapper = std::getenv("BENCH_SYNC_WRAPPER");
  return wrapper != nullptr && *wrapper != '\0' ? wrapper : nullptr;
}

// The peers of every run and where the tool finds them.
struct Bench {
  std::string ca;
  test_support::HttpServer& identity;
  e2e::LocalDirectory& directory;
  std::string base;  // the identity service's v3 URL
  std::string directory_url;
  const e2e::TempDir& work;
  std::string token;
  IdentityState state;
  WriteClock& writes;

  // Serves `units` units, and `listing` and `grants` as the identity
  // service's answers, each late by `delay`.
  void Serve(int units, std::string listing, std::string grants,
             std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    directory.SetUnits(UnitList(units));
    state = {.listing = std::move(listing), .grants = std::move(grants)};
    identity.SetHandler([this, delay](const test_support::RecordedRequest& r) {
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      if (r.method != "GET" && r.path != "/v3/auth/tokens") writes.Arrived();
      return Identity(r, token, state);
    });
  }

  // One run of the tool with `args`; fails unless it exits 0 with `lines`
  // lines (and exactly `out`, when given).
  // `under`: a program and its arguments to run the tool under, before it.
  e2e::ToolRun Tool(std::vector<std::string> args, long lines, const std::string& out = "",
                    std::vector<std::string> under = {}) const {
    return ToolIn(work.path(), std::move(args), lines, out, std::move(under));
  }

  // The same in `dir`, beside its own configuration.
  e2e::ToolRun ToolIn(const std::filesystem::path& dir, std::vector<std::string> args, long lines,
                      const std::string& out = "", std::vector<std::string> under = {}) const {
    // A profiler to run the tool under: its words, then the tool and its
    // arguments.
    const char* wrapper = ProfilerWrapper();
    const bool wrapped = wrapper != nullptr;
    if (wrapped) {
      std::istringstream in(wrapper);
      std::vector<std::string> words;
      for (std::string word; in >> word;) words.push_back(word);
      under.insert(under.end(), words.begin(), words.end());  // next to the tool
    }
    const char* other = std::getenv("BENCH_SYNC_TOOL");
    std::string program = other != nullptr ? other : PROJECTS_SYNC_TOOL;
    if (!under.empty()) {
      args.insert(args.begin(), program);
      args.insert(args.begin(), under.begin() + 1, under.end());
      program = under.front();
    }
    const e2e::ToolRun run = e2e::RunProgram(
        program, dir,
        {.args = std::move(args), .extra_env = {"CURL_CA_BUNDLE=" + ca}, .limit = std::chrono::seconds(900)});
    // A wrapper's own lines come out beside the tool's.
    if (run.exit_status != 0 ||
        (!wrapped && (std::count(run.out.begin(), run.out.end(), '\n') != lines || (!out.empty() && run.out != out)))) {
      throw std::runtime_error(fmt::format("the tool's run failed (status {}): {}{}", run.exit_status, run.err,
                                           run.out.substr(0, 500)));
    }
    return run;
  }
};

double Seconds(std::chrono::microseconds t) { return std::chrono::duration<double>(t).count(); }

// One side's runs of a first run: wall time and CPU of each, in seconds.
// The kernel splits a process's CPU time into user and system by sampling at
// its ticks; their sum, `cpu`, is exact.
struct Runs {
  std::vector<double> wall, cpu, user, system;
  void Add(double w, const e2e::ToolRun& run) {
    wall.push_back(w);
    cpu.push_back(Seconds(run.cpu_time));
    user.push_back(Seconds(run.user_time));
    system.push_back(Seconds(run.cpu_time - run.user_time));
  }
};

// The median of `values` and, beside it, the lowest and highest of the middle
// half (the quartiles).
struct Spread {
  double median, low, high;
};

Spread SpreadOf(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t n = values.size();
  return {.median = values[n / 2], .low = values[n / 4], .high = values[(3 * n) / 4]};
}

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Where a bare client run goes: its peers and the listing's requests.
struct BarePeers {
  std::string base;  // the identity service's v3 URL
  std::string directory_url;
  std::string ca;
  int listing_requests;
};

// The sides of a first run's round: the tool, the bare client, and the bare
// client printing the tool's lines as the tool does.
enum class Side { kTool, kBare, kBarePrinting };

// The bare client's run in a process of its own in `dir`, started as the tool
// is; `side` says whether it prints the tool's lines.
e2e::ToolRun BareProcess(const std::filesystem::path& dir, int units, const BarePeers& peers, Side side) {
  const char* other = std::getenv("BENCH_SYNC_BARE");
  std::vector<std::string> args = {std::to_string(units), peers.base, peers.directory_url, peers.ca,
                                   std::to_string(peers.listing_requests)};
  if (side == Side::kBarePrinting) args.push_back("lines");
  const e2e::ToolRun run = e2e::RunProgram(other != nullptr ? other : PROJECTS_SYNC_BARE_CLIENT, dir,
                                           {.args = std::move(args),
                                            .extra_env = {},
                                            .limit = std::chrono::seconds(900)});
  if (run.exit_status != 0) throw std::runtime_error("the bare client failed: " + run.err);
  return run;
}

// One run of either side: its wall time in seconds, what the kernel counted
// of it, and its time a write (0 when nothing timed its writes).
struct TimedRun {
  double wall;
  e2e::ToolRun run;
  double perWrite;
};

// What the rounds of a first run measured, side by side.
struct RoundFigures {
  Runs tool, bare, printing;
  // Each round's: the tool over its two bare runs, the second bare run over
  // the first, the tool over the printing bare run; and the same of the
  // writes alone, with each side's time a write.
  std::vector<double> ratios, noise, printingRatios, writeRatios, writeNoise, toolWrite, bareWrite;
};

void PrintRounds(const RoundFigures& f, int requests) {
  const auto line = [requests](const char* what, const Runs& r) {
    const double wall = SpreadOf(r.wall).median, user = SpreadOf(r.user).median, system = SpreadOf(r.system).median;
    std::printf("  %-26s wall %7.1f ms (%5.1f us/request)   user CPU %7.1f ms (%5.1f us/request)   "
                "system CPU %7.1f ms (%5.1f us/request)\n",
                what, wall * 1e3, wall * 1e6 / requests, user * 1e3, user * 1e6 / requests, system * 1e3,
                system * 1e6 / requests);
  };
  line("projects_sync", f.tool);
  line("bare libcurl, own process", f.bare);
  line("bare libcurl, printing", f.printing);
  const Spread ratio = SpreadOf(f.ratios), floor = SpreadOf(f.noise), printed = SpreadOf(f.printingRatios);
  const auto above = [requests](const std::vector<double>& a, const std::vector<double>& b) {
    return (SpreadOf(a).median - SpreadOf(b).median) * 1e6 / requests;
  };
  std::printf("  per request, projects_sync / bare libcurl, round by round: wall median %.3f (quartiles %.3f-%.3f; "
              "target at most 1.1); CPU above the bare client's %+.1f us/request, of which user %+.1f\n",
              ratio.median, ratio.low, ratio.high, above(f.tool.cpu, f.bare.cpu), above(f.tool.user, f.bare.user));
  std::printf("  the bare client against itself, round by round: wall median %.3f (quartiles %.3f-%.3f)\n",
              floor.median, floor.low, floor.high);
  std::printf("  projects_sync / the bare client printing the tool's lines, a write(2) each, round by round: wall "
              "median %.3f (quartiles %.3f-%.3f)\n",
              printed.median, printed.low, printed.high);
  if (f.writeRatios.empty()) return;
  const Spread perWrite = SpreadOf(f.writeRatios), writeFloor = SpreadOf(f.writeNoise);
  std::printf("  the writes alone, from the first write's arrival to the last's: projects_sync %.1f us a write, bare "
              "libcurl %.1f; round by round: median %.3f (quartiles %.3f-%.3f), the bare client against itself "
              "%.3f (quartiles %.3f-%.3f)\n",
              SpreadOf(f.toolWrite).median * 1e6, SpreadOf(f.bareWrite).median * 1e6, perWrite.median, perWrite.low,
              perWrite.high, writeFloor.median, writeFloor.low, writeFloor.high);
}

// kFirstRunRounds rounds of a first run of `requests` requests by the tool,
// twice by the bare client and once by the bare client printing the tool's
// lines. Each round turns the order of its four runs by one (tool, bare, bare
// again, bare printing; bare, bare again, bare printing, tool; ...), so that
// no side always runs first, and gives three ratios: the tool's over the mean
// of the round's two bare runs, the bare runs' over each other (the noise
// that a ratio of one round carries on this machine), and the tool's over
// the printing bare run's, whose output must be the tool's byte for byte
// (unless a profiler's lines come out beside the tool's).
void CompareRounds(int requests, const std::function<TimedRun(Side side)>& run) {
  // The runs of a round, in their places in `runs` below.
  constexpr Side kSides[] = {Side::kTool, Side::kBare, Side::kBare, Side::kBarePrinting};
  constexpr int kRuns = static_cast<int>(std::size(kSides));
  RoundFigures f;
  for (int round = 0; round < kFirstRunRounds; ++round) {
    TimedRun runs[kRuns];
    for (int slot = 0; slot < kRuns; ++slot) {
      const int which = (slot + round) % kRuns;
      runs[which] = run(kSides[which]);
      if (kSides[which] == Side::kBarePrinting) {
        f.printing.Add(runs[which].wall, runs[which].run);
        continue;
      }
      (kSides[which] == Side::kTool ? f.tool : f.bare).Add(runs[which].wall, runs[which].run);
      (kSides[which] == Side::kTool ? f.toolWrite : f.bareWrite).push_back(runs[which].perWrite);
    }
    if (ProfilerWrapper() == nullptr && runs[3].run.out != runs[0].run.out) {
      throw std::runtime_error("the printing bare client's lines are not the tool's");
    }
    f.ratios.push_back(runs[0].wall / ((runs[1].wall + runs[2].wall) / 2));
    f.noise.push_back(runs[2].wall / runs[1].wall);
    f.printingRatios.push_back(runs[0].wall / runs[3].wall);
    if (runs[0].perWrite > 0) {
      f.writeRatios.push_back(runs[0].perWrite / ((runs[1].perWrite + runs[2].perWrite) / 2));
      f.writeNoise.push_back(runs[2].perWrite / runs[1].perWrite);
    }
  }
  PrintRounds(f, requests);
}

// A first run of `units` units by the tool and by the bare client against
// the bench's own servers.
void FirstRunCost(Bench& b, int units) {
  b.Serve(units, ProjectList(units, b.base), GrantList(0));
  // The listing's pages the tool reads, which the bare client reads too.
  b.identity.ClearRequests();
  b.Tool({}, 1 + 2 * units);  // no summary without arguments
  const std::map<std::string, int> tool_counts = CountByMethod(b.identity.Requests());
  int requests = 1;  // the directory's
  for (const auto& [method, count] : tool_counts) requests += count;
  std::printf("first run, %d units, %d requests, %d rounds, medians:\n", units, requests, kFirstRunRounds);
  CompareRounds(requests, [&](Side side) {
    b.identity.ClearRequests();
    b.writes.Reset();
    const auto start = Clock::now();
    e2e::ToolRun run = side == Side::kTool ? b.Tool({}, 1 + 2 * units)
                                           : BareProcess(b.work.path(), units,
                                                         {b.base, b.directory_url, b.ca, tool_counts.at("GET")}, side);
    const double wall = SecondsSince(start);
    if (CountByMethod(b.identity.Requests()) != tool_counts) {
      throw std::runtime_error("the bare sequence does not make the tool's requests");
    }
    return TimedRun{.wall = wall, .run = std::move(run), .perWrite = b.writes.PerWrite()};
  });
}

struct FirstRun {
  double wall = 0;         // seconds
  size_t connections = 0;  // to the identity service and the directory
};

// One first run of `units` units with `jobs` workers. Its connections are
// told apart by the client port of each request the servers received: a
// kept-alive connection holds its port for the whole run.
FirstRun TimedFirstRun(const Bench& b, int units, unsigned jobs) {
  b.identity.ClearRequests();
  const size_t directory_before = b.directory.Targets().size();
  const auto start = Clock::now();
  b.Tool({"--jobs", std::to_string(jobs)}, 2 + 2 * units);
  const double wall = SecondsSince(start);
  std::set<int> ports;
  for (const auto& r : b.identity.Requests()) ports.insert(r.client_port);
  // The directory gets one request per run, hence one connection each.
  return {.wall = wall, .connections = ports.size() + b.directory.Targets().size() - directory_before};
}

// A first run against a service that takes 20 ms to answer anything: --jobs 8
// against --jobs 1.
void SlowPeerSpeedUp(Bench& b) {
  constexpr int units = 1000;
  constexpr auto delay = std::chrono::milliseconds(20);
  b.Serve(units, json{{"projects", json::array()}}.dump(), GrantList(0), delay);
  const FirstRun one_job = TimedFirstRun(b, units, 1);
  const FirstRun eight_jobs = TimedFirstRun(b, units, 8);
  std::printf("first run, %d units, every answer %lld ms late:\n", units, static_cast<long long>(delay.count()));
  for (const auto& [jobs, run] : {std::pair{1u, one_job}, std::pair{8u, eight_jobs}}) {
    // Every create (a POST) takes a connection of its own.
    std::printf("  --jobs %-2u wall %8.1f ms   %4zu connections opened, %d of them by the creates\n", jobs,
                run.wall * 1e3, run.connections, units);
  }
  std::printf("  speed-up (--jobs 1 / --jobs 8): %.2f\n", one_job.wall / eight_jobs.wall);
}

std::string InStep(int units) {
  return fmt::format(
      "Syncing projects...\nDone: 0 created, 0 updated, {} unchanged, 0 roles assigned, 0 stale, 0 disabled, "
      "0 enabled again\n",
      units);
}

// The best of kRounds steady-state runs with `args`: its identity requests
// and wall time.
std::pair<size_t, double> SteadyRun(const Bench& b, const std::vector<std::string>& args, long lines,
                                    const std::string& out) {
  double best = 1e300;
  size_t requests = 0;
  for (int round = 0; round < kRounds; ++round) {
    b.identity.ClearRequests();
    const auto start = Clock::now();
    b.Tool(args, lines, out);
    best = std::min(best, SecondsSince(start));
    requests = b.identity.Requests().size();
  }
  return {requests, best};
}

// The steady state of kUnits units: the plain run rewrites every project and
// grant; --changed-only only reads.
void SteadyRequests(Bench& b) {
  b.Serve(kUnits, SyncedProjectList(kUnits, b.base), GrantList(kUnits));
  const auto [plain, plain_wall] = SteadyRun(b, {}, 1 + 2 * kUnits, "");
  const auto [changed, changed_wall] = SteadyRun(b, {"--changed-only"}, 2, InStep(kUnits));
  std::printf("steady state, %d units in step, best of %d rounds:\n", kUnits, kRounds);
  std::printf("  %-16s %6zu identity requests   wall %8.1f ms\n", "plain run", plain, plain_wall * 1e3);
  std::printf("  %-16s %6zu identity requests   wall %8.1f ms (6: the sign-in, the look-ups of the domain, "
              "the role and the user, one listing page, one grant listing)\n",
              "--changed-only", changed, changed_wall * 1e3);
  std::printf("  request ratio (--changed-only / plain run): %.4f\n", static_cast<double>(changed) / plain);
}

// The best of kRounds timings of `read`.
double BestOf(const std::function<void()>& read) {
  double best = 1e300;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    read();
    best = std::min(best, SecondsSince(start));
  }
  return best;
}

void Check(const core::Error& err, const char* what) {
  if (err) throw std::runtime_error(fmt::format("{}: {}", what, err.Message()));
}

// The steady state of `units` units: the run's wall time beside its reads,
// each made alone by the tool's own code.
void SteadyReads(Bench& b, int units) {
  b.Serve(units, SyncedProjectList(units, b.base), GrantList(units));
  const auto [requests, run_wall] = SteadyRun(b, {"--changed-only"}, 2, InStep(units));
  projects_sync::Settings s;
  s.identityEndpoint = b.base;
  s.username = "sync";
  s.password = "bench-password";
  s.domainName = "Default";
  s.projectName = "admin";
  s.region = "RegionOne";
  s.domainID = kDomain;
  s.adminRoleID = kAdminRole;
  s.cloudAdminID = kCloudAdmin;
  s.directory = {.host = fmt::format("127.0.0.1:{}", PROJECTS_SYNC_LOCAL_DIRECTORY_PORT), .apiKey = kApiKey, .caFile = {}, .missing = {}};
  const double sign_in = BestOf([&] { projects_sync::SignInToKeystone(s); });
  const auto identity = projects_sync::SignInToKeystone(s);
  const double directory = BestOf([&] {
    auto [fetched, err] = projects_sync::DirectoryUnits(s.directory)->FetchUnits();
    Check(err, "fetching the units");
    projects_sync::WantedProjects(std::move(fetched));
  });
  const double listing = BestOf([&] { Check(identity->ListProjects().second, "listing the projects"); });
  const double grants = BestOf([&] { Check(identity->ListGrants().second, "listing the grants"); });
  std::printf("steady state, %d units in step, --changed-only, %zu identity requests, best of %d rounds:\n", units,
              requests, kRounds);
  std::printf("  each read alone: sign-in %.1f ms, directory %.1f ms, listing %.1f ms, grants %.1f ms; "
              "the three reads one after another %.1f ms\n",
              sign_in * 1e3, directory * 1e3, listing * 1e3, grants * 1e3, (directory + listing + grants) * 1e3);
  std::printf("  the tool's whole run: wall %.1f ms (reads at once: about start-up, sign-in, the longest read "
              "%.1f ms and the plan)\n",
              run_wall * 1e3, std::max({directory, listing, grants}) * 1e3);
}

// The steady state of `units` units: the tool's peak resident set. A child
// forked from this process counts this process's resident set at the fork
// in its own peak (Linux keeps the peak across exec), and this one holds
// every answer of the services: so the tool runs under GNU time, a small
// process whose child's peak is the tool's own.
void SteadyMemory(Bench& b, int units) {
  b.Serve(units, SyncedProjectList(units, b.base), GrantList(units));
  const std::string measured = (b.work.path() / "peak-rss-kib").string();
  // The peak depends on how the three reads happen to overlap: the lowest
  // and the highest of the rounds.
  long lowest = std::numeric_limits<long>::max();
  long highest = 0;
  double wall = 1e300;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    b.Tool({"--changed-only"}, 2, InStep(units), {"/usr/bin/time", "-f", "%M", "-o", measured});
    wall = std::min(wall, SecondsSince(start));
    long peak = 0;
    std::ifstream in(measured);
    if (!(in >> peak)) throw std::runtime_error("no peak resident set in " + measured);
    lowest = std::min(lowest, peak);
    highest = std::max(highest, peak);
  }
  std::printf("steady state, %d units in step, --changed-only, %d rounds: wall %.1f ms, peak resident set "
              "%.1f-%.1f MiB, %.2f-%.2f KiB a unit (target under 2 KiB)\n",
              units, kRounds, wall * 1e3, static_cast<double>(lowest) / 1024, static_cast<double>(highest) / 1024,
              static_cast<double>(lowest) / units, static_cast<double>(highest) / units);
}

// The tool's configuration: the identity service at `base`, the directory
// on the loopback port.
std::string ToolConfig(const std::string& base, int directory_port) {
  return fmt::format("[openstack]\nprojects_domain_id = {}\nuser_role_id = member\nadmin_role_id = {}\n"
                     "cloud_admin_id = {}\nidentity_endpoint = {}\ndomain_name = Default\n"
                     "project_name = admin\nusername = sync\npassword = bench-password\nregion = RegionOne\n"
                     "\n[127.0.0.1:{}]\napi1_key = {}\n",
                     kDomain, kAdminRole, kCloudAdmin, base, directory_port, kApiKey);
}

// A first run of `units` units by the tool and by the bare client against
// nginx, which answers in a few microseconds where the bench's own servers
// take tens: the client's own cost at its full weight. Skipped where nginx
// is not installed.
void FirstRunAgainstNginx(const Bench& b, int units) {
  if (!NginxPeer::Installed()) {
    std::printf("first run against nginx: skipped, nginx is not installed (Debian: nginx-light)\n");
    return;
  }
  const int identity_port = NginxPeer::FreePort();
  int directory_port = NginxPeer::FreePort();
  while (directory_port == identity_port) directory_port = NginxPeer::FreePort();
  const std::string base = fmt::format("http://127.0.0.1:{}/v3/", identity_port);
  const e2e::TempDir served, work;
  const NginxPeer nginx(served.path(), identity_port, directory_port,
                        {.token = TokenBody(base),
                         .listing = ProjectList(units, base),
                         .project = ProjectBody(kCreatedID),
                         .units = UnitList(units),
                         .tls_dir = std::filesystem::path(b.ca).parent_path().string()});
  work.Write("project_and_roles.conf", ToolConfig(base, directory_port));
  const BarePeers peers{
      base, fmt::format("https://127.0.0.1:{}/api/1/units.json?api_key={}", directory_port, kApiKey), b.ca, 1};
  const int requests = 3 + 2 * units;  // the sign-in, the directory, the listing's page and two a unit
  std::printf("first run against nginx, %d units, %d requests, %d rounds, medians:\n", units, requests,
              kFirstRunRounds);
  CompareRounds(requests, [&](Side side) {
    const auto start = Clock::now();
    e2e::ToolRun run = side == Side::kTool ? b.ToolIn(work.path(), {}, 1 + 2 * units)
                                           : BareProcess(work.path(), units, peers, side);
    return TimedRun{.wall = SecondsSince(start), .run = std::move(run), .perWrite = 0};
  });
}

int Run(const std::set<std::string>& sections) {
  const auto wanted = [&](const char* section) { return sections.empty() || sections.contains(section); };
  curl_global_init(CURL_GLOBAL_DEFAULT);
  e2e::TempDir tls;
  const std::string make_ca = std::string("'") + PROJECTS_SYNC_MAKE_CA + "' '" + tls.path().string() + "'";
  if (std::system(make_ca.c_str()) != 0) throw std::runtime_error("failed: " + make_ca);
  const std::string ca = (tls.path() / "ca.pem").string();
  // The tool's transport in this process (SteadyReads) reads it once, at its first request.
  setenv("CURL_CA_BUNDLE", ca.c_str(), 1);

  test_support::HttpServer identity;
  e2e::LocalDirectory directory({.port = PROJECTS_SYNC_LOCAL_DIRECTORY_PORT,
                                 .cert_file = (tls.path() / "server.pem").string(),
                                 .key_file = (tls.path() / "server-key.pem").string(),
                                 .api_key = kApiKey});
  e2e::TempDir work;
  WriteClock writes;
  const std::string base = identity.Url() + "v3/";
  work.Write("project_and_roles.conf", ToolConfig(base, PROJECTS_SYNC_LOCAL_DIRECTORY_PORT));
  Bench b{.ca = ca,
          .identity = identity,
          .directory = directory,
          .base = base,
          .directory_url = fmt::format("https://127.0.0.1:{}/api/1/units.json?api_key={}",
                                       PROJECTS_SYNC_LOCAL_DIRECTORY_PORT, kApiKey),
          .work = work,
          .token = TokenBody(base),
          .state = {},
          .writes = writes};

  if (wanted("1")) {
    FirstRunCost(b, kUnits);
    FirstRunCost(b, 10000);
  }
  if (wanted("2")) SlowPeerSpeedUp(b);
  if (wanted("3")) SteadyRequests(b);
  if (wanted("4")) SteadyReads(b, 10000);
  if (wanted("5")) SteadyMemory(b, 100000);
  if (wanted("6")) {
    FirstRunAgainstNginx(b, kUnits);
    FirstRunAgainstNginx(b, 10000);
  }
  curl_global_cleanup();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(std::set<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_sync: %s\n", e.what());
    return 1;
  }
}
