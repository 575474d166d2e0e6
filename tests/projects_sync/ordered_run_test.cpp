/*
 * Checks that units run by several workers print the same lines, and end in the same error, as
 * when one worker runs them in turn. RunUnits drives RunInOrder with units that sleep and fail as
 * planned, while Printed collects the lines and can refuse one of them. The parallel cases are
 * compared with a run of one worker, whose own behaviour is pinned down by separate tests.
 */
#include "projects_sync/ordered_run.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace projects_sync {
namespace {

using ::testing::ElementsAre;

// The printed lines, safe to read while the run goes on.
class Printed {
 public:
  void Print(const std::string& line) {
    std::lock_guard lock(mu_);
    // Thrown before the line is stored, so a refused line is missing from Lines(). An empty failOn
    // refuses nothing here, since no unit prints an empty line.
    if (line == failOn) throw std::runtime_error("write failed: " + line);
    lines_.push_back(line);
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Set before the run starts and left alone during it, as it is written without the lock.
  std::string failOn;

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Two lines a unit; units in `failing` throw between them. Units sleep a
// little, in a pattern, so that later units often finish first.
struct Outcome {
  std::vector<std::string> lines;
  std::string error;
};

Outcome RunUnits(std::size_t count, unsigned jobs, const std::vector<std::size_t>& failing,
                 const std::string& failOn = "") {
  Printed printed;
  printed.failOn = failOn;
  Outcome outcome;
  try {
    RunInOrder(
        count, jobs,
        [&failing](std::size_t unit, const EmitLine& emit) {
          emit(fmt::format("unit {} updated", unit));
          // Units 1 to 6 sleep 419, 338, 257, 176, 95 and 14 microseconds, so each of them tends
          // to finish before the one ahead of it.
          std::this_thread::sleep_for(std::chrono::microseconds((unit * 7919) % 500));
          for (std::size_t f : failing) {
            if (f == unit) throw std::runtime_error(fmt::format("unit {} failed", unit));
          }
          emit(fmt::format("unit {} assigned", unit));
        },
        [&printed](const std::string& line) { printed.Print(line); });
  } catch (const std::exception& e) {
    // Reached only if RunInOrder passes the exception of a unit or of the printing on to its
    // caller.
    outcome.error = e.what();
  }
  outcome.lines = printed.Lines();
  return outcome;
}

struct ParallelCase {
  unsigned jobs;
  std::vector<std::size_t> failing;
  std::string failOn;
};

class RunInOrderParallel : public ::testing::TestWithParam<ParallelCase> {};

// Whatever the number of workers, the output and the error are the
// sequential run's.
TEST_P(RunInOrderParallel, PrintsWhatTheSequentialRunPrints) {
  const ParallelCase& c = GetParam();
  const Outcome sequential = RunUnits(40, 1, c.failing, c.failOn);
  const Outcome parallel = RunUnits(40, c.jobs, c.failing, c.failOn);
  EXPECT_EQ(parallel.lines, sequential.lines);
  EXPECT_EQ(parallel.error, sequential.error);
}

// With 21, 17 and 30 failing, the sequential run stops at 17, so the parallel one must report unit
// 17 even if 21 fails earlier, and end with "unit 17 updated". With 20 failing and the write of
// "unit 12 updated" refused, the write error wins, as unit 12 comes first. The last case has more
// workers than its 40 units and fails in the last one.
INSTANTIATE_TEST_SUITE_P(
    Jobs, RunInOrderParallel,
    ::testing::Values(ParallelCase{1, {}, ""}, ParallelCase{4, {}, ""}, ParallelCase{16, {}, ""},
                      ParallelCase{4, {17}, ""}, ParallelCase{16, {17}, ""}, ParallelCase{16, {21, 17, 30}, ""},
                      ParallelCase{16, {0}, ""}, ParallelCase{4, {}, "unit 12 assigned"},
                      ParallelCase{16, {20}, "unit 12 updated"}, ParallelCase{64, {39}, ""}));

TEST(RunInOrderSequential, StopsAtTheFailedUnitWithItsLinesSoFar) {
  const Outcome outcome = RunUnits(5, 1, {2});
  EXPECT_THAT(outcome.lines,
              ElementsAre("unit 0 updated", "unit 0 assigned", "unit 1 updated", "unit 1 assigned", "unit 2 updated"));
  EXPECT_EQ(outcome.error, "unit 2 failed");
}

TEST(RunInOrderSequential, AFailedWriteFailsItsUnit) {
  const Outcome outcome = RunUnits(5, 1, {}, "unit 1 assigned");
  EXPECT_THAT(outcome.lines, ElementsAre("unit 0 updated", "unit 0 assigned", "unit 1 updated"));
  EXPECT_EQ(outcome.error, "write failed: unit 1 assigned");
}

TEST(RunInOrderSequential, NoUnitStartsAfterAFailure) {
  // Has no lock, so this test depends on running with one job.
  std::vector<std::size_t> started;
  EXPECT_THROW(RunInOrder(
                   10, 1,
                   [&started](std::size_t unit, const EmitLine&) {
                     started.push_back(unit);
                     if (unit == 3) throw std::runtime_error("stop");
                   },
                   [](const std::string&) {}),
               std::runtime_error);
  EXPECT_THAT(started, ElementsAre(0, 1, 2, 3));
}

TEST(RunInOrderSequential, NoUnitsPrintNothing) {
  EXPECT_TRUE(RunUnits(0, 4, {}).lines.empty());
}

// The first unit's lines go out while it still runs; a later unit that is
// done waits for it.
TEST(RunInOrderParallelRelease, FirstUnitPrintsAtOnceLaterOnesWait) {
  Printed printed;
  std::atomic<bool> secondDone = false;
  std::vector<std::string> seenByFirst;
  // Needs two workers: unit 0 waits for unit 1, and a single worker would never get to it.
  RunInOrder(
      2, 2,
      [&](std::size_t unit, const EmitLine& emit) {
        emit(fmt::format("unit {}", unit));
        if (unit == 1) {
          // Set after the emit, so once unit 0 sees it, unit 1's line has been handed over and
          // must still be held back.
          secondDone = true;
          return;
        }
        while (!secondDone) std::this_thread::yield();
        seenByFirst = printed.Lines();
      },
      [&printed](const std::string& line) { printed.Print(line); });
  EXPECT_THAT(seenByFirst, ElementsAre("unit 0"));
  EXPECT_THAT(printed.Lines(), ElementsAre("unit 0", "unit 1"));
}

}  // namespace
}  // namespace projects_sync
