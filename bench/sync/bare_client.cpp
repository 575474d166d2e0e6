// bench_sync_bare: the bare libcurl client of bench_sync as a process of its
// own, started as the tool is, so that both pay a libcurl program's start-up
// and neither shares the process of the peers they talk to.
//   bench_sync_bare UNITS IDENTITY_V3_URL DIRECTORY_URL CA_FILE LISTING_REQUESTS
#include <curl/curl.h>

#include <cstdio>
#include <exception>
#include <string>

#include "bare_sequence.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: bench_sync_bare UNITS IDENTITY_V3_URL DIRECTORY_URL CA_FILE LISTING_REQUESTS\n");
    return 2;
  }
  try {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    bench_sync::BareSequence(std::stoi(argv[1]), argv[2], argv[3], argv[4], std::stoi(argv[5]));
    curl_global_cleanup();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_sync_bare: %s\n", e.what());
    return 1;
  }
}
