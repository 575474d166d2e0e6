// local_unit_directory: serves a unit list file as the organisation's unit
// directory over HTTPS on 127.0.0.1, until SIGTERM or SIGINT. The API key it
// accepts comes from the environment variable LOCAL_DIRECTORY_API_KEY, so that
// it never shows on a command line. Logs one line per request (no query).
//   local_unit_directory PORT CERT_PEM KEY_PEM UNITS_JSON
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>

#include "local_directory.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s PORT CERT_PEM KEY_PEM UNITS_JSON (key in LOCAL_DIRECTORY_API_KEY)\n", argv[0]);
    return 64;
  }
  const char* key = std::getenv("LOCAL_DIRECTORY_API_KEY");
  std::ifstream units_file(argv[4], std::ios::binary);
  if (!units_file) {
    std::fprintf(stderr, "local_unit_directory: cannot read %s\n", argv[4]);
    return 1;
  }
  std::ostringstream units;
  units << units_file.rdbuf();

  // Blocked before the server starts its threads, so only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  try {
    e2e::LocalDirectory directory({.port = std::atoi(argv[1]),
                                   .cert_file = argv[2],
                                   .key_file = argv[3],
                                   .api_key = key != nullptr ? key : "",
                                   .units = units.str(),
                                   .log = true});
    std::printf("local unit directory: listening on https://127.0.0.1:%s/\n", argv[1]);
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop_signals, &signal);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
