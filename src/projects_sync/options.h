// projects_sync::Options: the command line, parsed before anything else is
// read. Without arguments the run is the plain sync; every option only adds
// to it or narrows its writes. Plain values, parsed once on the main thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace projects_sync {

// More requests in flight than this would only queue at the identity service.
inline constexpr unsigned kMaxJobs = 256;

// What standard output carries: the text lines, or one JSON object per line.
enum class OutputFormat { kText, kJson };

struct Options {
  std::string configPath = "project_and_roles.conf";  // --config
  std::string cloud;  // --os-cloud: the identity settings from this clouds.yaml cloud
  bool dryRun = false;        // --dry-run: plan and print, write nothing; wins over every other option
  bool changedOnly = false;   // --changed-only: write only what differs from the wanted state
  bool reportStale = false;   // --report-stale: list projects whose PersNumber has no unit
  bool disableStale = false;  // --disable-stale: disable them, within maxDisable
  std::size_t maxDisable = 10;  // --max-disable
  unsigned jobs = 1;            // --jobs: requests in flight at once
  bool keepGoing = false;       // --keep-going: a failed unit does not stop the others
  bool summary = false;         // any option given: the run ends with a summary line
  OutputFormat output = OutputFormat::kText;  // --output text|json
  bool detailedExitcode = false;  // --detailed-exitcode: 3 when the run made (or found) a change
  std::string metricsFile;        // --metrics-file: Prometheus text written at the end; empty: none
  std::string lockFile;           // --lock-file: empty: DefaultLockPath of configPath
  double waitLock = 0;            // --wait-lock: seconds to wait for another run's lock
};

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion };
  Action action = Action::kRun;
  Options options;
  std::string text;  // what --help or --version prints
};

// Parses the arguments after the program's name. `builtInHost` is the unit
// directory's host the build names (empty: the configuration names it),
// which --version tells. Fails with a one-line message for an unknown
// option, a missing or bad value (--jobs 0, --max-disable -1, --output xml,
// --wait-lock -1) or an
// argument that is no option.
std::pair<CommandLine, core::Error> ParseCommandLine(const std::vector<std::string>& args,
                                                     std::string_view builtInHost = {});

}  // namespace projects_sync
