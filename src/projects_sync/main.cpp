// projects_sync: syncs the organisation's units into Keystone projects.
// Reads ./project_and_roles.conf (or --config FILE); without arguments it
// updates or creates every unit's project and grants the admin role on it.
// Every error, a bad argument included, ends the run with one message on
// standard error and exit status 2; SIGTERM or SIGINT stops it cleanly
// (stop_signal.h).
#include <malloc.h>
#include <signal.h>

#include <exception>
#include <memory>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "core/fatal.h"
#include "projects_sync/clouds_yaml.h"
#include "projects_sync/config.h"
#include "projects_sync/failure.h"
#include "projects_sync/options.h"
#include "projects_sync/report.h"
#include "projects_sync/report_json.h"
#include "projects_sync/run.h"
#include "projects_sync/secret_file.h"
#include "projects_sync/settings.h"
#include "projects_sync/stop_signal.h"
#include "projects_sync/terminal.h"
#include "unit_directory/unit_directory.h"

namespace projects_sync {
namespace {

// The run's settings from the configuration file, and from clouds.yaml
// with --os-cloud; a file that holds a secret and that others may read is
// worth a warning, which changes nothing else.
Settings readSettings(const Options& options, std::string_view builtInHost, Terminal& terminal) {
  auto [config, config_err] = ReadConfigFile(options.configPath);
  CheckErr(config_err);
  auto [settings, settings_err] = options.cloud.empty()
                                      ? SettingsFromConfig(config, builtInHost)
                                      : SettingsFromCloud(config, options.cloud, builtInHost, DefaultCloudsSearch());
  CheckErr(settings_err);
  if (ConfigHoldsSecret(config)) {
    if (auto warning = ConfigModeWarning(options.configPath)) terminal.WarningLine("warning: " + *warning);
  }
  return settings;
}

std::unique_ptr<Reporter> newReporter(const Options& options, Terminal& terminal) {
  if (options.output == OutputFormat::kJson) return std::make_unique<JsonReporter>(terminal, options.dryRun);
  return std::make_unique<TextReporter>(terminal, TextReportOptions{.dryRun = options.dryRun,
                                                                    .summary = options.summary,
                                                                    .keepGoing = options.keepGoing});
}

// Reads the settings and runs; a failure to read them ends the run too, with
// the summary and the metrics of every other end.
int run(const Options& options, std::string_view builtInHost, Terminal& terminal, const RunClock& started) {
  const std::unique_ptr<Reporter> reporter = newReporter(options, terminal);
  RunResult result;
  try {
    const Settings settings = readSettings(options, builtInHost, terminal);
    result = Run(options, settings, RealPeers(), *reporter, StopSignal);
  } catch (const core::Fatal& fatal) {
    result.ending = Ending::kFailed;
    result.error = fatal.what();
    reporter->Error(result.error);
  }
  return Conclude(options, std::move(result), *reporter, started);
}

// Parses the command line first: a mistyped option must not start a run.
int start(const std::vector<std::string>& args, Terminal& terminal) {
  const RunClock started = RunClock::Now();
  const std::string_view builtInHost = unitDirectory::BuiltInHost();
  auto [line, err] = ParseCommandLine(args, builtInHost);
  CheckErr(err);
  if (line.action != CommandLine::Action::kRun) {
    // --help or --version, line by line: the terminal keeps every line one line.
    std::string_view text = line.text;
    if (text.ends_with('\n')) text.remove_suffix(1);
    for (const auto piece : std::views::split(text, '\n')) terminal.Line(std::string_view(piece.begin(), piece.end()));
    return 0;
  }
  InstallStopHandlers();
  return run(line.options, builtInHost, terminal, started);
}

// The one line of a failed run. Escaped like every printed line, so that a
// message embedding an answer stays one line and cannot drive a terminal.
int fail(Terminal& terminal, std::string_view message) {
  try {
    terminal.FinishProgress();
    terminal.ErrorLine(message);
  } catch (const core::Fatal&) {
    // Standard error is gone too: the exit status is all that is left.
  }
  return 2;
}

}  // namespace
}  // namespace projects_sync

int main(int argc, char** argv) {
  // A reader that has gone away shows as a failed write, not as death by
  // signal with nothing said.
  signal(SIGPIPE, SIG_IGN);
  // The answers' text grows by doubling to tens of MiB on several threads at
  // once. With the allocator's threshold left to adapt, once one such
  // buffer is freed the next ones come from the heaps and stay resident
  // after they are freed; a fixed threshold keeps every large buffer mapped
  // on its own, so that freeing it gives its memory back.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // Before anything else is opened, so that no file or socket of the run
  // takes the number of a closed standard stream.
  const core::Error streams = projects_sync::PrepareStandardStreams();
  projects_sync::Terminal terminal;
  try {
    projects_sync::CheckErr(streams);
    return projects_sync::start(std::vector<std::string>(argv + 1, argv + argc), terminal);
  } catch (const core::Fatal& fatal) {
    return projects_sync::fail(terminal, fatal.what());
  } catch (const std::exception& unexpected) {
    return projects_sync::fail(terminal, unexpected.what());
  }
}
