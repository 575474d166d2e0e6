#include "projects_sync/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <system_error>

#include <fmt/core.h>

namespace projects_sync {

std::pair<CommandLine, core::Error> ParseCommandLine(const std::vector<std::string>& args,
                                                     std::string_view builtInHost) {
  CommandLine line;
  Options& o = line.options;
  CLI::App app("Keeps the projects of a Keystone domain in step with the organisation's units.",
               "projects_sync");
  const std::string directory =
      builtInHost.empty() ? "unit directory: the host named by the configuration's section holding api1_key"
                          : fmt::format("unit directory: {} (built in)", builtInHost);
  app.set_version_flag("--version", fmt::format("projects_sync {}\n{}", PROJECTS_SYNC_VERSION, directory));
  app.add_option("--config", o.configPath, "read FILE instead of ./project_and_roles.conf")
      ->option_text("FILE");
  // A flag takes no value: "--dry-run=false" must not turn the dry run off.
  const auto flag = [&app](const char* name, bool& target, const char* text) {
    app.add_flag(name, target, text)->disable_flag_override();
  };
  flag("--dry-run", o.dryRun, "sign in, fetch, list and plan, then print the plan and write nothing");
  flag("--changed-only", o.changedOnly, "write only what differs from the units");
  flag("--report-stale", o.reportStale, "also list the projects whose PersNumber matches no unit");
  flag("--disable-stale", o.disableStale, "disable those projects (never delete them)");
  flag("--keep-going", o.keepGoing, "a unit whose step fails does not stop the others; exit 2 at the end");
  // Read whole by from_chars: an unsigned target alone would take "-1" as
  // the largest limit there is and cut a number too large to hold down to it.
  const CLI::Validator wholeNumber(
      [](const std::string& value) -> std::string {
        std::size_t n = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (ec == std::errc() && end == value.data() + value.size()) return "";
        return fmt::format("Value {} is not a whole number from 0 to {}", value,
                           std::numeric_limits<std::size_t>::max());
      },
      "N");
  app.add_option("--max-disable", o.maxDisable, "refuse to disable more than N projects in one run")
      ->option_text("N (default 10)")
      ->check(wholeNumber);
  app.add_option("--jobs", o.jobs, "requests in flight at once")
      ->option_text(fmt::format("N (default 1, at most {})", kMaxJobs))
      ->check(CLI::Range(1u, kMaxJobs));
  app.add_option("--output", o.output, "text, or json: one JSON object per line")
      ->option_text("FORMAT (default text)")
      ->transform(CLI::CheckedTransformer(
          std::map<std::string, OutputFormat>{{"text", OutputFormat::kText}, {"json", OutputFormat::kJson}}));
  flag("--detailed-exitcode", o.detailedExitcode,
       "exit 3 when the run made (or the dry run found) a change, 0 when there was none, 2 on an error");
  app.add_option("--metrics-file", o.metricsFile, "write the run's metrics for node_exporter to PATH at the end")
      ->option_text("PATH");
  app.add_option("--lock-file", o.lockFile,
                 "the lock that keeps two runs apart (default $RUNTIME_DIRECTORY/projects_sync.lock, else the "
                 "configuration's name with .lock added)")
      ->option_text("PATH");
  app.add_option("--wait-lock", o.waitLock, "wait up to SECONDS for another run's lock instead of failing at once")
      ->option_text("SECONDS (default 0)")
      ->check(CLI::Validator(
          [](const std::string& value) -> std::string {
            double seconds = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
            if (ec == std::errc() && end == value.data() + value.size() && seconds >= 0 && std::isfinite(seconds)) {
              return "";
            }
            return fmt::format("Value {} is not a number of seconds, 0 or more", value);
          },
          "SECONDS"));

  // CLI11 reads its arguments last to first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    line.action = CommandLine::Action::kHelp;
    line.text = app.help();
    return {std::move(line), {}};
  } catch (const CLI::CallForVersion&) {
    line.action = CommandLine::Action::kVersion;
    line.text = app.version();
    return {std::move(line), {}};
  } catch (const CLI::ParseError& e) {
    return {CommandLine{}, core::Errorf("{} (see --help)", e.what())};
  }
  o.summary = !args.empty();
  return {std::move(line), {}};
}

}  // namespace projects_sync
