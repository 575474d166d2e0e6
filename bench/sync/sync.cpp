// bench_sync: a whole run of the tool over 2,000 units against an in-process
// identity service and unit directory whose answers are fixed and
// near-instant, and, in the same process, a bare libcurl sequence making the
// same requests (same methods, addresses, headers and bodies, a fresh handle
// per request) with nothing else around them.
//
// The tool is projects_sync, run as a child process as a user runs it
// (start-up included); its CPU time is the child's user+sys time. The bare
// sequence runs on the main thread; its CPU time is that thread's user+sys
// time (RUSAGE_THREAD), so the servers' threads count for neither. Half the
// units have a project already (updated), half are created. Each side runs
// kRounds times, alternating; the best round of each counts. Prints wall and
// CPU time per unit for both and the wall-time ratio (tool / bare).
//
// Then a first run of 1,000 units against an identity service that answers
// everything 20 ms late, with --jobs 8 against --jobs 1: the wall time and
// the connections opened (identity service and directory) of each, and
// their speed-up.
//
// Then the steady state: 2,000 units whose projects and grants are all in
// step, run plainly (every project and grant written again) and with
// --changed-only (reads only). Prints the requests and wall time of both and,
// last, the ratio of their requests.
#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "local_directory.h"
#include "support/http/test_server.h"
#include "tool_runner.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kUnits = 2000;
constexpr int kRounds = 3;
constexpr int kFirstPersNumber = 100000;
const std::string kToken = "gAAAAABbenchmarktokenbenchmarktokenbenchmarktoken";
const std::string kApiKey = "bench-api-key";
const std::string kDomain = "bench-domain";
const std::string kAdminRole = "bench-admin-role";
const std::string kCloudAdmin = "bench-cloud-admin";
const std::string kCreatedID = "0123456789abcdef0123456789abcdef";

std::string ProjectID(int pers) { return fmt::format("{:032x}", pers); }

// A realistic tree: ten roots, each unit's parent some ten units before it.
std::string UnitList(int count = kUnits) {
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
  return {{"id", ProjectID(pers)},
          {"name", fmt::format("ЛАБ{} [{}]", i, pers)},
          {"description", fmt::format("Лаборатория номер {} отдела {}", i, i / 10)},
          {"domain_id", kDomain},
          {"enabled", true},
          {"is_domain", false},
          {"parent_id", kDomain},
          {"links", {{"self", base + "projects/" + ProjectID(pers)}}},
          {"PersNumber", pers},
          {"ParentPersNumber", i < 10 ? json(nullptr) : json(kFirstPersNumber + (i - 10) / 10)}};
}

// A one-page project listing.
std::string Listing(json projects, const std::string& base) {
  return json{{"projects", std::move(projects)}, {"links", {{"next", nullptr}, {"self", base + "projects"}}}}.dump();
}

// The listing: every unit with an even index has its project, as an earlier
// run left it before the directory changed its description and parent.
std::string ProjectList(const std::string& base) {
  json projects = json::array();
  for (int i = 0; i < kUnits; i += 2) {
    json project = SyncedProject(i, base);
    project["description"] = "old";
    project["ParentPersNumber"] = nullptr;
    projects.push_back(std::move(project));
  }
  return Listing(std::move(projects), base);
}

// The steady state: every unit has its project in step and its grant.
std::string SyncedProjectList(const std::string& base) {
  json projects = json::array();
  for (int i = 0; i < kUnits; ++i) projects.push_back(SyncedProject(i, base));
  return Listing(std::move(projects), base);
}

std::string GrantList() {
  json grants = json::array();
  for (int i = 0; i < kUnits; ++i) {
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

// The identity service's fixed answers, by method and path.
test_support::Reply Identity(const test_support::RecordedRequest& r, const std::string& base,
                             const std::string& listing, const std::string& token, const std::string& grants) {
  if (r.method == "POST" && r.path == "/v3/auth/tokens") {
    return {.status = 201, .body = token, .headers = {{"X-Subject-Token", kToken}}};
  }
  if (r.method == "GET" && r.path == "/v3/projects") return {.status = 200, .body = listing};
  if (r.method == "GET" && r.path == "/v3/role_assignments") return {.status = 200, .body = grants};
  if (r.method == "PATCH") return {.status = 200, .body = ProjectBody(r.path.substr(r.path.rfind('/') + 1))};
  if (r.method == "POST" && r.path == "/v3/projects") return {.status = 201, .body = ProjectBody(kCreatedID)};
  if (r.method == "PUT") return {.status = 204, .body = "", .content_type = ""};
  return {.status = 404, .body = "{\"error\": \"" + r.method + " " + base + "\"}"};
}

double ThreadCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

size_t Keep(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// One request the way the tool's transport makes it: a fresh handle, the
// headers listed, the connection closed after the answer, the body read.
void Send(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
          const std::string* body, const std::string& ca) {
  CURL* h = curl_easy_init();
  curl_slist* lines = nullptr;
  for (const std::string& line : headers) lines = curl_slist_append(lines, line.c_str());
  std::string answer, answer_headers;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, lines);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Keep);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, Keep);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer_headers);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  if (method != "GET") {
    // Like the transport: a POST, PUT or PATCH says its length, 0 without a body.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body != nullptr ? body->size() : 0));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body != nullptr ? body->data() : "");
  }
  if (curl_easy_perform(h) != CURLE_OK) throw std::runtime_error("bare request failed: " + method + " " + url);
  curl_slist_free_all(lines);
  curl_easy_cleanup(h);
}

// The tool's requests, in its order, with their bodies built by hand.
void BareSequence(const std::string& base, const std::string& directory_url, const std::string& ca,
                  int listing_requests) {
  const std::vector<std::string> json_headers = {"Accept: application/json", "Content-Type: application/json",
                                                 "User-Agent: nimbra/2.0.0", "Connection: close",
                                                 "X-Auth-Token: " + kToken};
  const std::vector<std::string> plain_headers = {"Accept: application/json", "User-Agent: nimbra/2.0.0",
                                                  "Connection: close", "X-Auth-Token: " + kToken};
  // The PUT carries no body, hence no content type.
  std::vector<std::string> put_headers = plain_headers;
  put_headers.push_back("Content-Type:");
  const std::string auth =
      R"({"auth":{"identity":{"methods":["password"],"password":{"user":{"domain":{"name":"Default"},)"
      R"("name":"sync","password":"bench-password"}}},"scope":{"project":{"domain":{"name":"Default"},)"
      R"("name":"admin"}}}})";
  Send("POST", base + "auth/tokens",
       {"Accept: application/json", "Content-Type: application/json", "User-Agent: nimbra/2.0.0",
        "Connection: close"},
       &auth, ca);
  Send("GET", directory_url, {"Accept:"}, nullptr, ca);
  for (int i = 0; i < listing_requests; ++i) {
    Send("GET", base + "projects?domain_id=" + kDomain + "&enabled=true&is_domain=false", plain_headers, nullptr, ca);
  }
  for (int i = 0; i < kUnits; ++i) {
    const int pers = kFirstPersNumber + i;
    const std::string parent = i < 10 ? "null" : std::to_string(kFirstPersNumber + (i - 10) / 10);
    std::string body = fmt::format(
        R"({{"project":{{"ParentPersNumber":{},{}"description":"Лаборатория номер {} отдела {}","domain_id":"{}",)"
        R"("enabled":true,"is_domain":false,"name":"ЛАБ{} [{}]"}}}})",
        parent, i % 2 == 0 ? "" : fmt::format(R"("PersNumber":{},)", pers), i, i / 10, kDomain, i, pers);
    const std::string id = i % 2 == 0 ? ProjectID(pers) : kCreatedID;
    if (i % 2 == 0) {
      Send("PATCH", base + "projects/" + id, json_headers, &body, ca);
    } else {
      Send("POST", base + "projects", json_headers, &body, ca);
    }
    Send("PUT", base + "projects/" + id + "/users/" + kCloudAdmin + "/roles/" + kAdminRole, put_headers, nullptr, ca);
  }
}

std::map<std::string, int> CountByMethod(const std::vector<test_support::RecordedRequest>& requests) {
  std::map<std::string, int> counts;
  for (const auto& r : requests) ++counts[r.method];
  return counts;
}

struct Timing {
  double wall = 1e300;  // seconds, best round
  double cpu = 1e300;
};

void PrintLine(const char* what, const Timing& t) {
  std::printf("%-14s wall %8.1f ms (%6.1f us/unit)   CPU %8.1f ms (%6.1f us/unit)\n", what, t.wall * 1e3,
              t.wall * 1e6 / kUnits, t.cpu * 1e3, t.cpu * 1e6 / kUnits);
}

struct SteadyRun {
  int requests = 0;  // identity requests of one run; 0 when the run failed
  double wall = 1e300;
};

// The best of kRounds runs of the tool with `args`; each must print `lines`
// lines (and exactly `out`, when given).
SteadyRun SteadyState(test_support::HttpServer& identity, const e2e::TempDir& work, const std::string& ca,
                      std::vector<std::string> args, long lines, const std::string& out) {
  SteadyRun best;
  for (int round = 0; round < kRounds; ++round) {
    identity.ClearRequests();
    const auto start = Clock::now();
    const e2e::ToolRun run = e2e::RunProgram(
        PROJECTS_SYNC_TOOL, work.path(),
        {.args = args, .extra_env = {"CURL_CA_BUNDLE=" + ca}, .limit = std::chrono::seconds(600)});
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (run.exit_status != 0 || std::count(run.out.begin(), run.out.end(), '\n') != lines ||
        (!out.empty() && run.out != out)) {
      std::fprintf(stderr, "the steady-state run failed (status %d): %s%s\n", run.exit_status, run.err.c_str(),
                   run.out.substr(0, 500).c_str());
      return {};
    }
    best.wall = std::min(best.wall, wall);
    best.requests = static_cast<int>(identity.Requests().size());
  }
  return best;
}

constexpr int kSlowUnits = 1000;
constexpr auto kDelay = std::chrono::milliseconds(20);

struct FirstRun {
  double wall = 0;  // seconds; 0 when the run failed
  size_t connections = 0;  // to the identity service and the directory
};

// One first run of kSlowUnits units with `jobs` workers. Its connections are
// told apart by the client port of each request the servers received: a
// kept-alive connection holds its port for the whole run.
FirstRun TimedFirstRun(const e2e::TempDir& work, const std::string& ca, unsigned jobs,
                       test_support::HttpServer& identity, const e2e::LocalDirectory& directory) {
  identity.ClearRequests();
  const size_t directory_before = directory.Targets().size();
  const auto start = Clock::now();
  const e2e::ToolRun run = e2e::RunProgram(PROJECTS_SYNC_TOOL, work.path(),
                                           {.args = {"--jobs", std::to_string(jobs)},
                                            .extra_env = {"CURL_CA_BUNDLE=" + ca},
                                            .limit = std::chrono::seconds(600)});
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  if (run.exit_status != 0 || std::count(run.out.begin(), run.out.end(), '\n') != 2 + 2 * kSlowUnits) {
    std::fprintf(stderr, "the first run with --jobs %u failed (status %d): %s\n", jobs, run.exit_status,
                 run.err.c_str());
    return {};
  }
  std::set<int> ports;
  for (const auto& r : identity.Requests()) ports.insert(r.client_port);
  // The directory gets one request per run, hence one connection each.
  return {.wall = wall, .connections = ports.size() + directory.Targets().size() - directory_before};
}

int Run() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  e2e::TempDir tls;
  const std::string make_ca = std::string("'") + PROJECTS_SYNC_MAKE_CA + "' '" + tls.path().string() + "'";
  if (std::system(make_ca.c_str()) != 0) throw std::runtime_error("failed: " + make_ca);
  const std::string ca = (tls.path() / "ca.pem").string();

  test_support::HttpServer identity;
  const std::string base = identity.Url() + "v3/";
  const std::string listing = ProjectList(base);
  const std::string token = TokenBody(base);
  const std::string grants = GrantList();
  identity.SetHandler(
      [&](const test_support::RecordedRequest& r) { return Identity(r, base, listing, token, grants); });
  e2e::LocalDirectory directory({.port = PROJECTS_SYNC_LOCAL_DIRECTORY_PORT,
                                 .cert_file = (tls.path() / "server.pem").string(),
                                 .key_file = (tls.path() / "server-key.pem").string(),
                                 .api_key = kApiKey,
                                 .units = UnitList()});
  const std::string directory_url =
      fmt::format("https://127.0.0.1:{}/api/1/units.json?api_key={}", PROJECTS_SYNC_LOCAL_DIRECTORY_PORT, kApiKey);

  e2e::TempDir work;
  work.Write("project_and_roles.conf",
             fmt::format("[openstack]\nprojects_domain_id = {}\nuser_role_id = member\nadmin_role_id = {}\n"
                         "cloud_admin_id = {}\nidentity_endpoint = {}\ndomain_name = Default\n"
                         "project_name = admin\nusername = sync\npassword = bench-password\nregion = RegionOne\n"
                         "\n[127.0.0.1:{}]\napi1_key = {}\n",
                         kDomain, kAdminRole, kCloudAdmin, base, PROJECTS_SYNC_LOCAL_DIRECTORY_PORT, kApiKey));

  Timing tool, bare;
  std::map<std::string, int> tool_counts, bare_counts;
  for (int round = 0; round < kRounds; ++round) {
    identity.ClearRequests();
    const auto start = Clock::now();
    const e2e::ToolRun run =
        e2e::RunProgram(PROJECTS_SYNC_TOOL, work.path(), {"CURL_CA_BUNDLE=" + ca}, std::chrono::seconds(600));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (run.exit_status != 0 || std::count(run.out.begin(), run.out.end(), '\n') != 1 + 2 * kUnits) {
      std::fprintf(stderr, "the tool failed (status %d): %s\n", run.exit_status, run.err.c_str());
      return 1;
    }
    tool.wall = std::min(tool.wall, wall);
    tool.cpu = std::min(tool.cpu, std::chrono::duration<double>(run.cpu_time).count());
    tool_counts = CountByMethod(identity.Requests());

    identity.ClearRequests();
    const auto bare_start = Clock::now();
    const double cpu_start = ThreadCpuSeconds();
    BareSequence(base, directory_url, ca, tool_counts["GET"]);
    bare.cpu = std::min(bare.cpu, ThreadCpuSeconds() - cpu_start);
    bare.wall = std::min(bare.wall, std::chrono::duration<double>(Clock::now() - bare_start).count());
    bare_counts = CountByMethod(identity.Requests());
  }
  if (tool_counts != bare_counts) {
    std::fprintf(stderr, "the bare sequence does not make the tool's requests\n");
    return 1;
  }

  int identity_requests = 0;
  for (const auto& [method, count] : tool_counts) identity_requests += count;
  std::printf("bench_sync: %d units, %d identity requests and 1 directory request per run, best of %d rounds\n",
              kUnits, identity_requests, kRounds);
  PrintLine("projects_sync", tool);
  PrintLine("bare libcurl", bare);
  std::printf("wall-time ratio (projects_sync / bare libcurl): %.3f\n", tool.wall / bare.wall);

  // A first run of kSlowUnits units against a service that takes kDelay to
  // answer anything: --jobs 8 against --jobs 1.
  const std::string empty_listing = json{{"projects", json::array()}}.dump();
  identity.SetHandler([&](const test_support::RecordedRequest& r) {
    std::this_thread::sleep_for(kDelay);
    return Identity(r, base, empty_listing, token, grants);
  });
  directory.SetUnits(UnitList(kSlowUnits));
  const FirstRun one_job = TimedFirstRun(work, ca, 1, identity, directory);
  const FirstRun eight_jobs = TimedFirstRun(work, ca, 8, identity, directory);
  if (one_job.wall == 0 || eight_jobs.wall == 0) return 1;
  std::printf("first run, %d units, every answer %lld ms late:\n", kSlowUnits,
              static_cast<long long>(kDelay.count()));
  for (const auto& [jobs, run] : {std::pair{1u, one_job}, std::pair{8u, eight_jobs}}) {
    std::printf("--jobs %-17u wall %8.1f ms   %3zu connections opened (target at most %u)\n", jobs, run.wall * 1e3,
                run.connections, jobs + 1);
  }
  std::printf("speed-up (--jobs 1 / --jobs 8): %.2f\n", one_job.wall / eight_jobs.wall);
  directory.SetUnits(UnitList());

  // The steady state: nothing changed since the last run. The plain run
  // rewrites every project and grant; --changed-only only reads.
  const std::string synced = SyncedProjectList(base);
  identity.SetHandler(
      [&](const test_support::RecordedRequest& r) { return Identity(r, base, synced, token, grants); });
  const std::string in_step =
      fmt::format("Syncing projects...\nDone: 0 created, 0 updated, {} unchanged, 0 roles assigned, 0 stale, "
                  "0 disabled\n",
                  kUnits);
  const SteadyRun plain = SteadyState(identity, work, ca, {}, 1 + 2 * kUnits, "");
  const SteadyRun changed_only = SteadyState(identity, work, ca, {"--changed-only"}, 2, in_step);
  if (plain.requests == 0 || changed_only.requests == 0) return 1;
  std::printf("steady state, %d units in step, best of %d rounds:\n", kUnits, kRounds);
  std::printf("%-24s %6d identity requests   wall %8.1f ms\n", "plain run", plain.requests, plain.wall * 1e3);
  std::printf("%-24s %6d identity requests   wall %8.1f ms\n", "--changed-only", changed_only.requests,
              changed_only.wall * 1e3);
  std::printf("request ratio (--changed-only / plain run): %.4f\n",
              static_cast<double>(changed_only.requests) / plain.requests);
  curl_global_cleanup();
  return 0;
}

}  // namespace

int main() {
  try {
    return Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_sync: %s\n", e.what());
    return 1;
  }
}
