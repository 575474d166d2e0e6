// bench_sync_bare: bench_sync's baseline, a bare libcurl client making the
// requests of the tool's first run, in its order, with the tool's headers and
// bodies, as a process of its own, started as the tool is: both pay a libcurl
// program's start-up and neither shares the process of the peers they talk to.
// With "lines" it also prints the tool's lines, each by a write(2) of its own
// as soon as its step is done, as the tool writes them.
//   bench_sync_bare UNITS IDENTITY_V3_URL DIRECTORY_URL CA_FILE LISTING_REQUESTS [lines]
#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "bench_values.h"

namespace {

using namespace bench_sync;

size_t Keep(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// A bare libcurl client with the tool's connection rule: one handle, reset
// before each request, whose connections stay open for the next one; a POST
// on a fresh connection, closed after its answer.
class BareClient {
 public:
  explicit BareClient(std::string ca) : ca_(std::move(ca)), h_(curl_easy_init()) {}
  ~BareClient() { curl_easy_cleanup(h_); }
  BareClient(const BareClient&) = delete;
  BareClient& operator=(const BareClient&) = delete;

  void Send(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
            const std::string* body) {
    curl_easy_reset(h_);
    curl_slist* lines = nullptr;
    for (const std::string& line : headers) lines = curl_slist_append(lines, line.c_str());
    std::string answer, answer_headers;
    curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, lines);
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, Keep);
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(h_, CURLOPT_HEADERFUNCTION, Keep);
    curl_easy_setopt(h_, CURLOPT_HEADERDATA, &answer_headers);
    curl_easy_setopt(h_, CURLOPT_CAINFO, ca_.c_str());
    if (method == "POST") {
      curl_easy_setopt(h_, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(h_, CURLOPT_FORBID_REUSE, 1L);
    }
    if (method != "GET") {
      // Like the transport: a POST, PUT or PATCH says its length, 0 without a body.
      curl_easy_setopt(h_, CURLOPT_CUSTOMREQUEST, method.c_str());
      curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body != nullptr ? body->size() : 0));
      curl_easy_setopt(h_, CURLOPT_POSTFIELDS, body != nullptr ? body->data() : "");
    }
    const CURLcode rc = curl_easy_perform(h_);
    curl_slist_free_all(lines);
    if (rc != CURLE_OK) throw std::runtime_error("bare request failed: " + method + " " + url);
  }

 private:
  std::string ca_;
  CURL* h_;
};

// Writes `line` and a line feed to standard output at once.
void Line(const std::string& line) {
  const std::string whole = line + "\n";
  if (write(STDOUT_FILENO, whole.data(), whole.size()) != static_cast<ssize_t>(whole.size())) {
    throw std::runtime_error(std::string("writing to standard output: ") + std::strerror(errno));
  }
}

// The tool's requests of a first run of `units` units, in its order, with
// their bodies built by hand, and, when `print`, its lines (made only then,
// so that the silent client's work a request stays the requests').
void BareSequence(int units, const std::string& base, const std::string& directory_url, const std::string& ca,
                  int listing_requests, bool print) {
  BareClient client(ca);
  const std::vector<std::string> json_headers = {"Accept: application/json", "Content-Type: application/json",
                                                 "User-Agent: nimbra/2.0.0", "X-Auth-Token: " + kToken};
  const std::vector<std::string> plain_headers = {"Accept: application/json", "User-Agent: nimbra/2.0.0",
                                                  "X-Auth-Token: " + kToken};
  // The PUT carries no body, hence no content type.
  std::vector<std::string> put_headers = plain_headers;
  put_headers.push_back("Content-Type:");
  const std::string auth =
      R"({"auth":{"identity":{"methods":["password"],"password":{"user":{"domain":{"name":"Default"},)"
      R"("name":"sync","password":"bench-password"}}},"scope":{"project":{"domain":{"name":"Default"},)"
      R"("name":"admin"}}}})";
  client.Send("POST", base + "auth/tokens",
              {"Accept: application/json", "Content-Type: application/json", "User-Agent: nimbra/2.0.0"}, &auth);
  if (print) Line("Syncing projects...");
  client.Send("GET", directory_url, {"Accept:"}, nullptr);
  for (int i = 0; i < listing_requests; ++i) {
    client.Send("GET", base + "projects?domain_id=" + kDomain + "&is_domain=false&limit=500", plain_headers, nullptr);
  }
  for (int i = 0; i < units; ++i) {
    const int pers = kFirstPersNumber + i;
    const std::string parent = i < 10 ? "null" : std::to_string(kFirstPersNumber + (i - 10) / 10);
    std::string body = fmt::format(
        R"({{"project":{{"ParentPersNumber":{},{}"description":"Лаборатория номер {} отдела {}","domain_id":"{}",)"
        R"("enabled":true,"is_domain":false,"name":"ЛАБ{} [{}]"}}}})",
        parent, i % 2 == 0 ? "" : fmt::format(R"("PersNumber":{},)", pers), i, i / 10, kDomain, i, pers);
    const std::string id = i % 2 == 0 ? ProjectID(pers) : kCreatedID;
    if (i % 2 == 0) {
      client.Send("PATCH", base + "projects/" + id, json_headers, &body);
    } else {
      client.Send("POST", base + "projects", json_headers, &body);
    }
    if (print) Line(fmt::format("Project \"{}\" {}", BriefName(i), i % 2 == 0 ? "updated" : "created"));
    client.Send("PUT", base + "projects/" + id + "/users/" + kCloudAdmin + "/roles/" + kAdminRole, put_headers,
                nullptr);
    if (print) Line(fmt::format("Admin role on project {} assigned to cloud_admin", id));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && !(argc == 7 && std::strcmp(argv[6], "lines") == 0)) {
    std::fprintf(stderr,
                 "usage: bench_sync_bare UNITS IDENTITY_V3_URL DIRECTORY_URL CA_FILE LISTING_REQUESTS [lines]\n");
    return 2;
  }
  try {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    BareSequence(std::stoi(argv[1]), argv[2], argv[3], argv[4], std::stoi(argv[5]), argc == 7);
    curl_global_cleanup();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_sync_bare: %s\n", e.what());
    return 1;
  }
}
