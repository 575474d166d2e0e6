// projects_sync: syncs the organisation's units into Keystone projects.
// Reads ./project_and_roles.conf (or --config FILE); without arguments it
// updates or creates every unit's project and grants the admin role on it.
// Every error, a bad argument included, ends the run with one message on
// standard error and exit status 2.
#include <signal.h>
#include <unistd.h>

#include <exception>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "core/fatal.h"
#include "projects_sync/apply.h"
#include "projects_sync/config.h"
#include "projects_sync/options.h"
#include "projects_sync/output.h"
#include "projects_sync/plan.h"
#include "projects_sync/utils.h"

namespace projects_sync {
namespace {

// Read, plan, apply: every read of the run is done before the first write,
// so that the plan (and a refusal of it) rests on the whole picture.
void run(const Options& options, Output& out) {
  auto [config, err] = ReadConfigFile(options.configPath);
  checkErr(err);

  auto [openstack, section_err] = config.Section(kOpenstackSection);
  checkErr(section_err);

  const OpenstackSettings settings = readOpenstackSettings(*openstack);
  const OpenstackIdentityClient client = initIdentityClient(config, *openstack, settings, UNIT_DIRECTORY_HOST);
  out.Line("Syncing projects...");

  // Read.
  const UnitMap units = getCleanUnitsPersNumberMap(*client.config, client.directoryHost);
  const ProjectMap listed = getProjectsMap(client);
  // Only a run that skips what is already there needs to know the grants.
  const Grants grants = options.changedOnly || options.dryRun ? getGrants(client) : Grants{};

  // Plan.
  auto [plan, plan_err] = Plan(units, listed, grants, client.domainID, options);
  checkErr(plan_err);

  // Apply.
  const PlanCounts done = Apply(plan, client, options.dryRun, options.jobs, out);
  if (options.summary) out.Line(SummaryLine(done, options.dryRun));
}

// Parses the command line first: a mistyped option must not start a run.
int start(const std::vector<std::string>& args) {
  checkErr(PrepareStandardStreams());
  Output out(STDOUT_FILENO, "standard output");
  auto [line, err] = ParseCommandLine(args);
  checkErr(err);
  if (line.action == CommandLine::Action::kRun) {
    run(line.options, out);
    return 0;
  }
  // --help or --version, line by line: Output keeps every line one line.
  std::string_view text = line.text;
  if (text.ends_with('\n')) text.remove_suffix(1);
  for (const auto piece : std::views::split(text, '\n')) out.Line(std::string_view(piece.begin(), piece.end()));
  return 0;
}

// The one line of a failed run. Escaped like every printed line, so that a
// message embedding an answer stays one line and cannot drive a terminal.
int fail(std::string_view message) {
  try {
    Output(STDERR_FILENO, "standard error").Line(fmt::format("projects_sync: {}", message));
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
  try {
    return projects_sync::start(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const core::Fatal& fatal) {
    return projects_sync::fail(fatal.what());
  } catch (const std::exception& unexpected) {
    return projects_sync::fail(unexpected.what());
  }
}
