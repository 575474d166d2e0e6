#include "projects_sync/run.h"

#include <future>
#include <memory>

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

// The three reads depend on nothing but the sign-in, so they run at once,
// each on a thread of its own (and so on a connection of its own). Their
// failures are then reported in the order the reads were once made one after
// another: the units, the listing, the grants; a later read's failure is not
// reported while an earlier one failed.
Reads read(const Options& options, const Settings& s, const Peers& peers, IdentityService& identity) {
  CheckErr(s.directory.missing);
  const std::unique_ptr<UnitSource> source = peers.units(s.directory);
  auto units = std::async(std::launch::async, [&source] { return source->FetchUnits(); });
  auto listing = std::async(std::launch::async, [&identity] { return identity.ListProjects(); });
  // Only a run that skips what is already there needs to know the grants.
  const bool needsGrants = options.changedOnly || options.dryRun;
  std::future<std::pair<Grants, core::Error>> grants;
  if (needsGrants) grants = std::async(std::launch::async, [&identity] { return identity.ListGrants(); });

  Reads r;
  auto [fetched, units_err] = units.get();
  CheckStep(units_err, fmt::format("fetching the unit list from {}", s.directory.host));
  r.wanted = WantedProjects(cleanUnits(fetched));
  auto [listed, list_err] = listing.get();
  CheckStep(list_err, fmt::format("listing the projects of domain {}", s.domainID));
  r.listed = std::move(listed);
  if (needsGrants) {
    auto [held, grants_err] = grants.get();
    CheckStep(grants_err, fmt::format("listing the roles {} of user {}", s.adminRoleID, s.cloudAdminID));
    r.grants = std::move(held);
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
