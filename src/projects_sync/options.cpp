/*
 * Turns the argument list into a CommandLine by way of CLI11. ParseCommandLine binds the options
 * to fields of the result, so that parsing fills them in place, and then sorts the outcome: help
 * and version become text to print, a bad value or stray argument an error, and the rest a run.
 * Number options bypass CLI11's own conversion: decimalOption checks and converts their text
 * through decimal.
 */
#include "projects_sync/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <system_error>

#include <fmt/core.h>
#include <fmt/ranges.h>

namespace projects_sync {
namespace {

// The value of a number option, in decimal digits only: "010" is ten, and
// "0x10", "+8", "-1" or "1.5" are no numbers (CLI11's own conversion reads
// "010" as octal and "0x10" as hexadecimal).
std::optional<std::uint64_t> decimal(const std::string& value) {
  std::uint64_t n = 0;
  if (value.empty() || !std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // Digits alone may still be too large: 18446744073709551616, one past the 64-bit maximum, ends
  // here and is reported as not a number.
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return n;
}

// An option whose value is a whole number from `min` to `max`, in decimal.
template <class Number>
CLI::Option* decimalOption(CLI::App& app, const std::string& name, Number& target, std::uint64_t min,
                           std::uint64_t max, const std::string& help, const std::string& text) {
  // CLI11 runs the check before the option's callback, so the callback may dereference decimal's
  // result unasked. The cast there loses nothing as long as max fits Number, which each caller has
  // to ensure; a double holds the 4294967295 of --wait-lock exactly.
  const CLI::Validator inRange(
      [min, max](const std::string& value) -> std::string {
        const auto n = decimal(value);
        if (!n) return fmt::format("Value {} is not a number (decimal digits only)", value);
        if (*n < min || *n > max) return fmt::format("Value {} not in range {} to {}", value, min, max);
        // An empty message is how a CLI11 validator accepts a value.
        return "";
      },
      "N");
  return app
      .add_option_function<std::string>(
          name, [&target](const std::string& value) { target = static_cast<Number>(*decimal(value)); }, help)
      ->option_text(text)
      ->check(inRange);
}

}  // namespace

std::pair<CommandLine, core::Error> ParseCommandLine(const std::vector<std::string>& args,
                                                     std::string_view builtInHost) {
  CommandLine line;
  // The options registered below keep references into this object, so it must stay in place until
  // parsing is over; it is moved out only on return.
  Options& o = line.options;
  CLI::App app("Keeps the projects of a Keystone domain in step with the organisation's units.",
               "projects_sync");
  const std::string directory =
      builtInHost.empty() ? "unit directory: the host named by the configuration's section holding api1_key"
                          : fmt::format("unit directory: {} (built in)", builtInHost);
  app.set_version_flag("--version", fmt::format("projects_sync {}\n{}", PROJECTS_SYNC_VERSION, directory));
  app.add_option("--config", o.configPath, "read FILE instead of ./project_and_roles.conf")
      ->option_text("FILE");
  app.add_option("--os-cloud", o.cloud,
                 "take the identity service's address and credentials from cloud NAME of clouds.yaml")
      ->option_text("NAME");
  // A flag takes no value: "--dry-run=false" must not turn the dry run off.
  const auto flag = [&app](const char* name, bool& target, const char* text) {
    app.add_flag(name, target, text)->disable_flag_override();
  };
  flag("--dry-run", o.dryRun, "sign in, fetch, list and plan, then print the plan and write nothing");
  flag("--changed-only", o.changedOnly, "write only what differs from the units");
  flag("--report-stale", o.reportStale, "also list the projects whose PersNumber matches no unit");
  flag("--disable-stale", o.disableStale, "disable those projects (never delete them)");
  flag("--keep-going", o.keepGoing, "a unit whose step fails does not stop the others; exit 2 at the end");
  // The dependency is looked up by name at once, so --disable-stale has to be registered before
  // this. Giving --max-disable without it is a parse error.
  decimalOption(app, "--max-disable", o.maxDisable, 0, std::numeric_limits<std::size_t>::max(),
                "refuse to disable more than N projects in one run", "N (default 10)")
      ->needs("--disable-stale");
  // Zero is refused because at least one request must be able to run; 257 fails with "Value 257
  // not in range 1 to 256".
  decimalOption(app, "--jobs", o.jobs, 1, kMaxJobs, "requests in flight at once",
                fmt::format("N (default 1, at most {})", kMaxJobs));
  // The transformer replaces the word by its enum value before it is stored, and a word outside
  // the map, such as xml, is an error instead of falling back to text.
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
  // The target is a double but takes whole seconds only: "1.5" is refused by the digits check.
  decimalOption(app, "--wait-lock", o.waitLock, 0, std::numeric_limits<std::uint32_t>::max(),
                "wait up to SECONDS for another run's lock instead of failing at once", "SECONDS (default 0)");
  // Extras are collected, not refused, so that the message can name them in
  // the order they were given.
  app.allow_extras();

  // CLI11 reads its arguments last to first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  // CLI11 reports help and version by throwing, and both types derive from ParseError. Their
  // handlers must therefore come first, or --help would end as an error.
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    line.action = CommandLine::Action::kHelp;
    line.text = app.help();
    return {std::move(line), core::Error()};
  } catch (const CLI::CallForVersion&) {
    line.action = CommandLine::Action::kVersion;
    // This is the text handed to set_version_flag above, with the unit directory on its second
    // line.
    line.text = app.version();
    return {std::move(line), core::Error()};
  } catch (const CLI::ParseError& e) {
    // A fresh CommandLine goes back with the error, so that no half-filled options reach the
    // caller.
    return {CommandLine{}, core::Errorf("{} (see --help)", e.what())};
  }
  // Checked only after a successful parse, so a bad option value is reported ahead of a stray
  // argument. Two extras, a and b, give "The following arguments were not expected: a b (see
  // --help)".
  if (const auto extras = app.remaining(); !extras.empty()) {
    return {CommandLine{}, core::Errorf("The following argument{} not expected: {} (see --help)",
                                        extras.size() == 1 ? " was" : "s were", fmt::join(extras, " "))};
  }
  // Goes by the presence of arguments, not by their effect: "--jobs 1" repeats the default and
  // still turns the summary on.
  o.summary = !args.empty();
  return {std::move(line), core::Error()};
}

}  // namespace projects_sync
