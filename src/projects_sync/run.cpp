#include "projects_sync/run.h"

#include <fmt/core.h>

#include "projects_sync/apply.h"
#include "projects_sync/cleaning.h"
#include "projects_sync/failure.h"
#include "projects_sync/keystone_identity.h"
#include "projects_sync/plan.h"

namespace projects_sync {
namespace {

// What a run plans from.
struct Reads {
  std::vector<WantedProject> wanted;
  std::vector<ListedProject> listed;
  Grants grants;
};

Reads read(const Options& options, const Settings& s, const Peers& peers, IdentityService& identity) {
  Reads r;
  CheckErr(s.directory.missing);
  auto [units, units_err] = peers.units(s.directory)->FetchUnits();
  CheckStep(units_err, fmt::format("fetching the unit list from {}", s.directory.host));
  r.wanted = WantedProjects(cleanUnits(units));

  auto [listed, list_err] = identity.ListProjects();
  CheckStep(list_err, fmt::format("listing the projects of domain {}", s.domainID));
  r.listed = std::move(listed);
  // Only a run that skips what is already there needs to know the grants.
  if (options.changedOnly || options.dryRun) {
    auto [grants, grants_err] = identity.ListGrants();
    CheckStep(grants_err, fmt::format("listing the roles {} of user {}", s.adminRoleID, s.cloudAdminID));
    r.grants = std::move(grants);
  }
  return r;
}

PlanOptions planOptions(const Options& o, const Settings& s) {
  return PlanOptions{.domainID = s.domainID,
                     .changedOnly = o.changedOnly || o.dryRun,
                     .reportStale = o.reportStale,
                     .disableStale = o.disableStale,
                     .maxDisable = o.maxDisable};
}

}  // namespace

Peers RealPeers() { return Peers{.signIn = SignInToKeystone, .units = DirectoryUnits}; }

int Run(const Options& options, const Settings& settings, const Peers& peers, Reporter& reporter) {
  const std::unique_ptr<IdentityService> identity = peers.signIn(settings);
  reporter.Begin();
  const Reads reads = read(options, settings, peers, *identity);

  auto [plan, plan_err] = Plan(reads.wanted, reads.listed, reads.grants, planOptions(options, settings));
  CheckErr(plan_err);
  reporter.Planned(plan);
  if (options.dryRun) {
    reporter.Finished(plan.counts);
    return 0;
  }
  const PlanCounts done = Apply(plan, *identity, reporter,
                                ApplyOptions{.jobs = options.jobs,
                                             .keepGoing = options.keepGoing,
                                             .adminRoleID = settings.adminRoleID,
                                             .cloudAdminID = settings.cloudAdminID});
  reporter.Finished(done);
  return done.failed > 0 ? 2 : 0;
}

}  // namespace projects_sync
