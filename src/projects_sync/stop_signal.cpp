#include "projects_sync/stop_signal.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include <fmt/core.h>

namespace projects_sync {
namespace {

std::atomic<int> received{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written from a signal handler");

void onStopSignal(int signal) {
  int none = 0;
  // The first asks; the second means it.
  if (!received.compare_exchange_strong(none, signal)) _exit(2);
}

}  // namespace

void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted reads and writes go on: the run itself decides when to stop.
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

int StopSignal() { return received.load(); }

std::string SignalName(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    default: return fmt::format("signal {}", signal);
  }
}

}  // namespace projects_sync
