// bench_identity_requests: CPU cost of one identity GET through the client
// (ServiceClient::Get with JSON decoding) against a bare libcurl loop that
// makes the same requests with the same headers, both against an in-process
// server answering a fixed 2 KB project list.
//
// CPU time is the calling thread's user+sys time (getrusage RUSAGE_THREAD), so
// the server's threads in the same process do not count. Prints the time per
// request of both loops, the client's without a response target (the
// pipeline alone, body left undecoded), the cost of decoding the body in a
// loop of its own, and, last, the ratio of the first two (client / bare).
#include <curl/curl.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "nimbra/service_client.h"
#include "support/http/test_server.h"

namespace {

constexpr int kRequests = 2000;
constexpr int kWarmUp = 100;
constexpr int kChunk = 50;
const char* kToken = "gAAAAABbenchmarktokenbenchmarktokenbenchmarktoken";

double ThreadCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string ProjectList() {
  auto projects = nlohmann::json::array();
  for (int i = 0; projects.dump().size() < 1900; ++i) {
    projects.push_back({{"id", fmt::format("{:032x}", 0xabcdef00 + i)},
                        {"name", fmt::format("Unit {} [{}]", i, 1000 + i)},
                        {"domain_id", "default"},
                        {"enabled", true},
                        {"is_domain", false},
                        {"PersNumber", 1000 + i}});
  }
  return nlohmann::json{{"projects", projects}, {"links", {{"next", nullptr}, {"self", "http://x/v3/projects"}}}}.dump();
}

size_t Discard(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// The same request as the client's: a fresh handle, the pipeline's headers.
void BareGet(const std::string& url) {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  for (const char* line : {"Accept: application/json", "User-Agent: nimbra/2.0.0", "Connection: close",
                           "X-Auth-Token: gAAAAABbenchmarktokenbenchmarktokenbenchmarktoken"}) {
    headers = curl_slist_append(headers, line);
  }
  std::string body;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (curl_easy_perform(h) != CURLE_OK || body.empty()) {
    std::fprintf(stderr, "bare request failed\n");
    std::exit(1);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
}

void ClientGetUndecoded(nimbra::ServiceClient& client, const std::string& url) {
  auto [response, err] = client.Get(url, nullptr);
  if (err || !response || response->body.empty()) {
    std::fprintf(stderr, "client request failed: %s\n", err.Message().c_str());
    std::exit(1);
  }
}

void ClientGet(nimbra::ServiceClient& client, const std::string& url) {
  nlohmann::json answer;
  auto [response, err] = client.Get(url, &answer);
  if (err || !answer.contains("projects")) {
    std::fprintf(stderr, "client request failed: %s\n", err.Message().c_str());
    std::exit(1);
  }
}

// CPU seconds per request of each loop. The two loops run interleaved in
// chunks, so that a change of load on the machine meets both alike.
template <class A, class B>
std::pair<double, double> CpuPerRequest(A&& a, B&& b) {
  for (int i = 0; i < kWarmUp; ++i) a(), b();
  double total_a = 0, total_b = 0;
  for (int done = 0; done < kRequests; done += kChunk) {
    double start = ThreadCpuSeconds();
    for (int i = 0; i < kChunk; ++i) a();
    total_a += ThreadCpuSeconds() - start;
    start = ThreadCpuSeconds();
    for (int i = 0; i < kChunk; ++i) b();
    total_b += ThreadCpuSeconds() - start;
  }
  return {total_a / kRequests, total_b / kRequests};
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string list = ProjectList();
  test_support::HttpServer server([&](const test_support::RecordedRequest&) { return test_support::Reply{200, list}; });

  nimbra::ServiceClient client;
  client.ProviderClient = std::make_shared<nimbra::ProviderClient>();
  client.ProviderClient->SetToken(kToken);
  client.Endpoint = server.Url() + "v3/";
  client.Type = "identity";
  const std::string url = client.ServiceURL({"projects"}) + "?domain_id=default&enabled=true&is_domain=false";

  auto [bare, ours] = CpuPerRequest([&] { BareGet(url); }, [&] { ClientGet(client, url); });
  // What the client adds on top of the transfer, for reading the ratio.
  auto [undecoded, bare_again] = CpuPerRequest([&] { ClientGetUndecoded(client, url); }, [&] { BareGet(url); });
  auto [decode, unused] = CpuPerRequest([&] { const auto doc = nlohmann::json::parse(list); }, [] {});
  std::printf("answer body: %zu bytes, %d requests per loop\n", list.size(), kRequests);
  std::printf("bare libcurl:          %.1f us CPU per request\n", bare * 1e6);
  std::printf("ServiceClient::Get:    %.1f us CPU per request\n", ours * 1e6);
  std::printf("  without a response target: %.1f us, %.3f times its own bare run (the body left undecoded)\n",
              undecoded * 1e6, undecoded / bare_again);
  std::printf("  JSON decoding of the body alone, in a loop: %.1f us\n", decode * 1e6);
  std::printf("ratio (client / bare): %.3f\n", ours / bare);
  curl_global_cleanup();
  return 0;
}
