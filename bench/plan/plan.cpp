// bench_plan: working out a run's plan from what it has read, the step
// between the last read and the first write.
//
// A first run of N units against a domain holding every other unit's
// project (the one bench_sync makes: each update changes the description
// and the parent), and a steady state of N units whose projects all hold
// their values, with --changed-only. Cyrillic names, as the directory gives
// them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "projects_sync/model.h"
#include "projects_sync/plan.h"
#include "sync/bench_values.h"

namespace {

using namespace projects_sync;
using namespace bench_sync;

WantedProject Wanted(int i) {
  WantedProject w;
  w.persNumber = kFirstPersNumber + i;
  w.briefName = BriefName(i);
  w.name = ProjectName(i);
  w.description = Description(i);
  w.parentPersNumber = ParentPersNumber(i);
  return w;
}

// The unit's project as a run leaves it.
ListedProject Synced(int i) {
  const std::optional<int> parent = ParentPersNumber(i);
  ListedProject p;
  p.id = ProjectID(kFirstPersNumber + i);
  p.name = ProjectName(i);
  p.description = Description(i);
  p.domainID = kDomain;
  p.extra.Set("PersNumber", kFirstPersNumber + i);
  p.extra.Set("ParentPersNumber", parent ? nlohmann::json(*parent) : nlohmann::json());
  return p;
}

struct Inputs {
  std::vector<WantedProject> wanted;
  std::vector<ListedProject> listed;
  Grants grants;
};

// A first run: every unit with an even index has its project, as an earlier
// run left it before the directory changed its description and parent.
Inputs FirstRun(int units) {
  Inputs in;
  for (int i = 0; i < units; ++i) {
    in.wanted.push_back(Wanted(i));
    if (i % 2 != 0) continue;
    ListedProject p = Synced(i);
    p.description = "old";
    p.extra.Set("ParentPersNumber", nullptr);
    in.listed.push_back(std::move(p));
  }
  return in;
}

// The steady state: every unit's project in step, with its grant.
Inputs SteadyState(int units) {
  Inputs in;
  for (int i = 0; i < units; ++i) {
    in.wanted.push_back(Wanted(i));
    in.listed.push_back(Synced(i));
    in.grants.projectIDs.insert(in.listed.back().id);
  }
  return in;
}

void Run(benchmark::State& state, const Inputs& in, bool changedOnly) {
  const PlanOptions options{.domainID = kDomain, .changedOnly = changedOnly};
  for (auto _ : state) {
    auto plan = Plan(in.wanted, in.listed, in.grants, options);
    // A plan refused would time the refusal.
    if (plan.second) {
      state.SkipWithError(plan.second.Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(plan);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(in.wanted.size()));
}

void BM_PlanFirstRun(benchmark::State& state) {
  const Inputs in = FirstRun(static_cast<int>(state.range(0)));
  Run(state, in, false);
}

void BM_PlanSteadyState(benchmark::State& state) {
  const Inputs in = SteadyState(static_cast<int>(state.range(0)));
  Run(state, in, true);
}

BENCHMARK(BM_PlanFirstRun)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanSteadyState)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
