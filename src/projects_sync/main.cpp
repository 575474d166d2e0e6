// projects_sync: syncs the organisation's units into Keystone projects.
// Reads ./project_and_roles.conf (or --config FILE); without arguments it
// updates or creates every unit's project and grants the admin role on it.
// Every error, a bad argument included, ends the run with one message on
// standard error and exit status 2.
#include <signal.h>

#include <exception>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "core/fatal.h"
#include "projects_sync/config.h"
#include "projects_sync/failure.h"
#include "projects_sync/options.h"
#include "projects_sync/report.h"
#include "projects_sync/run.h"
#include "projects_sync/settings.h"
#include "projects_sync/terminal.h"
#include "unit_directory/unit_directory.h"

namespace projects_sync {
namespace {

// Parses the command line first: a mistyped option must not start a run.
int start(const std::vector<std::string>& args, Terminal& terminal) {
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
  const Options& options = line.options;
  auto [config, config_err] = ReadConfigFile(options.configPath);
  CheckErr(config_err);
  auto [settings, settings_err] = SettingsFromConfig(config, builtInHost);
  CheckErr(settings_err);
  TextReporter reporter(terminal, TextReportOptions{.dryRun = options.dryRun,
                                                    .summary = options.summary,
                                                    .keepGoing = options.keepGoing});
  return Run(options, settings, RealPeers(), reporter);
}

// The one line of a failed run, then a line for each write it made that no
// line told of. Escaped like every printed line, so that a message embedding
// an answer stays one line and cannot drive a terminal.
int fail(Terminal& terminal, std::string_view message, const std::vector<std::string>& alsoDone = {}) {
  try {
    terminal.FinishProgress();
    terminal.ErrorLine(message);
    for (const std::string& line : alsoDone) terminal.ErrorLine("also done before stopping: " + line);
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
  // Before anything else is opened, so that no file or socket of the run
  // takes the number of a closed standard stream.
  const core::Error streams = projects_sync::PrepareStandardStreams();
  projects_sync::Terminal terminal;
  try {
    projects_sync::CheckErr(streams);
    return projects_sync::start(std::vector<std::string>(argv + 1, argv + argc), terminal);
  } catch (const projects_sync::StoppedWithWrites& stopped) {
    return projects_sync::fail(terminal, stopped.what(), stopped.AlsoDone());
  } catch (const core::Fatal& fatal) {
    return projects_sync::fail(terminal, fatal.what());
  } catch (const std::exception& unexpected) {
    return projects_sync::fail(terminal, unexpected.what());
  }
}
