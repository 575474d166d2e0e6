#include "core/run_in_order.h"

#include <algorithm>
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

namespace run_in_order_test {
namespace {

using core::EmitOutput;
using core::RunInOrder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The printed lines, safe to read while the run goes on.
class Printed {
 public:
  void Print(const std::string& line) {
    std::lock_guard lock(mu_);
    if (line == failOn) throw std::runtime_error("write failed: " + line);
    lines_.push_back(line);
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  std::string failOn;

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// An output that prints one line.
std::function<void()> Line(Printed& printed, std::string line) {
  return [&printed, line = std::move(line)] { printed.Print(line); };
}

struct Outcome {
  std::vector<std::string> lines;
  std::string error;
  std::vector<std::size_t> unprinted;
};

// Two lines a unit; units in `failing` throw between them. Units sleep a
// little, in a pattern, so that later units often finish first.
Outcome RunUnits(std::size_t count, unsigned jobs, const std::vector<std::size_t>& failing,
                 const std::string& failOn = "") {
  Printed printed;
  printed.failOn = failOn;
  Outcome outcome;
  try {
    RunInOrder(
        count, jobs,
        [&](std::size_t unit, const EmitOutput& emit) {
          emit(Line(printed, fmt::format("unit {} updated", unit)));
          std::this_thread::sleep_for(std::chrono::microseconds((unit * 7919) % 500));
          if (std::ranges::find(failing, unit) != failing.end()) {
            throw std::runtime_error(fmt::format("unit {} failed", unit));
          }
          emit(Line(printed, fmt::format("unit {} assigned", unit)));
        },
        [&outcome](std::size_t unit) { outcome.unprinted.push_back(unit); });
  } catch (const std::exception& e) {
    outcome.error = e.what();
  }
  outcome.lines = printed.Lines();
  return outcome;
}

struct ThreadedCase {
  unsigned jobs;
  std::vector<std::size_t> failing;
  std::string failOn;
};

class RunInOrderThreaded : public ::testing::TestWithParam<ThreadedCase> {};

// Whatever the number of workers, the output and the error are the
// sequential run's. Units told of as unprinted come after the lowest failed
// one, did not fail themselves and printed nothing.
TEST_P(RunInOrderThreaded, PrintsWhatTheSequentialRunPrints) {
  const ThreadedCase& c = GetParam();
  const Outcome sequential = RunUnits(40, 1, c.failing, c.failOn);
  const Outcome threaded = RunUnits(40, c.jobs, c.failing, c.failOn);
  EXPECT_EQ(threaded.lines, sequential.lines);
  EXPECT_EQ(threaded.error, sequential.error);
  EXPECT_THAT(sequential.unprinted, IsEmpty());
  ASSERT_TRUE(std::ranges::is_sorted(threaded.unprinted));
  for (const std::size_t unit : threaded.unprinted) {
    EXPECT_EQ(std::ranges::find(c.failing, unit), c.failing.end()) << unit;
    EXPECT_EQ(std::ranges::find(threaded.lines, fmt::format("unit {} updated", unit)), threaded.lines.end());
    EXPECT_FALSE(c.failing.empty() && c.failOn.empty()) << "unprinted without a failure: " << unit;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, RunInOrderThreaded,
    ::testing::Values(ThreadedCase{1, {}, ""}, ThreadedCase{4, {}, ""}, ThreadedCase{16, {}, ""},
                      ThreadedCase{4, {17}, ""}, ThreadedCase{16, {17}, ""}, ThreadedCase{16, {21, 17, 30}, ""},
                      ThreadedCase{16, {0}, ""}, ThreadedCase{4, {}, "unit 12 assigned"},
                      ThreadedCase{16, {20}, "unit 12 updated"}, ThreadedCase{64, {39}, ""}));

TEST(RunInOrderSequential, StopsAtTheFailedUnitWithItsLinesSoFar) {
  const Outcome outcome = RunUnits(5, 1, {2});
  EXPECT_THAT(outcome.lines,
              ElementsAre("unit 0 updated", "unit 0 assigned", "unit 1 updated", "unit 1 assigned", "unit 2 updated"));
  EXPECT_EQ(outcome.error, "unit 2 failed");
  EXPECT_THAT(outcome.unprinted, IsEmpty());
}

TEST(RunInOrderSequential, AFailedOutputFailsItsUnit) {
  const Outcome outcome = RunUnits(5, 1, {}, "unit 1 assigned");
  EXPECT_THAT(outcome.lines, ElementsAre("unit 0 updated", "unit 0 assigned", "unit 1 updated"));
  EXPECT_EQ(outcome.error, "write failed: unit 1 assigned");
}

// A job that swallows the exception of its failed output still fails: its
// next emit throws it again, and the run ends with it.
TEST(RunInOrderSequential, AFailedOutputStaysTheUnitsFailure) {
  Printed printed;
  printed.failOn = "first";
  std::vector<std::string> seen;
  auto job = [&](std::size_t, const EmitOutput& emit) {
    for (const char* line : {"first", "second"}) {
      try {
        emit(Line(printed, line));
      } catch (const std::exception& e) {
        seen.push_back(e.what());
      }
    }
  };
  EXPECT_THROW(RunInOrder(3, 1, job), std::runtime_error);
  EXPECT_THAT(seen, ElementsAre("write failed: first", "write failed: first"));
  EXPECT_THAT(printed.Lines(), IsEmpty());
}

TEST(RunInOrderSequential, NoUnitStartsAfterAFailure) {
  std::vector<std::size_t> started;
  EXPECT_THROW(RunInOrder(10, 1,
                          [&started](std::size_t unit, const EmitOutput&) {
                            started.push_back(unit);
                            if (unit == 3) throw std::runtime_error("stop");
                          }),
               std::runtime_error);
  EXPECT_THAT(started, ElementsAre(0, 1, 2, 3));
}

TEST(RunInOrderSequential, NoUnitsPrintNothing) {
  const Outcome outcome = RunUnits(0, 4, {});
  EXPECT_THAT(outcome.lines, IsEmpty());
  EXPECT_EQ(outcome.error, "");
}

// The first unit's output runs while it still runs; a later unit that is
// done waits for it.
TEST(RunInOrderThreadedRelease, FirstUnitPrintsAtOnceLaterOnesWait) {
  Printed printed;
  std::atomic<bool> secondDone = false;
  std::vector<std::string> seenByFirst;
  RunInOrder(2, 2, [&](std::size_t unit, const EmitOutput& emit) {
    emit(Line(printed, fmt::format("unit {}", unit)));
    if (unit == 1) {
      secondDone = true;
      return;
    }
    while (!secondDone) std::this_thread::yield();
    seenByFirst = printed.Lines();
  });
  EXPECT_THAT(seenByFirst, ElementsAre("unit 0"));
  EXPECT_THAT(printed.Lines(), ElementsAre("unit 0", "unit 1"));
}

// Units after the failed one that finished have their output dropped and are
// told of as unprinted; one of them that failed too is not, and its
// failure is not the one rethrown.
TEST(RunInOrderThreadedRelease, UnitsFinishedAfterTheFailedOneAreUnprinted) {
  for (const bool outputFails : {false, true}) {
    Printed printed;
    printed.failOn = "unit 0 fails";
    std::atomic<int> ended = 0;
    std::vector<std::size_t> unprinted;
    std::string error;
    try {
      RunInOrder(
          4, 4,
          [&](std::size_t unit, const EmitOutput& emit) {
            struct Count {
              std::atomic<int>& ended;
              ~Count() { ++ended; }
            } count{ended};
            if (unit != 0) {
              emit(Line(printed, fmt::format("unit {}", unit)));
              if (unit == 3) throw std::runtime_error("unit 3 failed");
              return;
            }
            while (ended < 3) std::this_thread::yield();
            if (outputFails) emit(Line(printed, "unit 0 fails"));
            throw std::runtime_error("unit 0 failed");
          },
          [&unprinted](std::size_t unit) { unprinted.push_back(unit); });
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, outputFails ? "write failed: unit 0 fails" : "unit 0 failed");
    EXPECT_THAT(unprinted, ElementsAre(1, 2));
    EXPECT_THAT(printed.Lines(), IsEmpty());
  }
}

// A stop asked for while units run: no unit starts after it, the units in
// flight finish and give out all their output, in order, and the number of
// units started is returned.
TEST(RunInOrderThreadedStop, UnitsInFlightFinishAndNoneStartsAfterTheStop) {
  for (const unsigned jobs : {1u, 4u}) {
    Printed printed;
    std::atomic<bool> stop = false;
    std::atomic<std::size_t> began = 0;
    const std::size_t started = RunInOrder(
        40, jobs,
        [&](std::size_t unit, const EmitOutput& emit) {
          ++began;
          emit(Line(printed, fmt::format("unit {} updated", unit)));
          if (unit == 9) stop = true;
          std::this_thread::sleep_for(std::chrono::microseconds((unit * 7919) % 500));
          emit(Line(printed, fmt::format("unit {} assigned", unit)));
        },
        {}, [&stop] { return stop.load(); });
    EXPECT_EQ(started, began.load()) << jobs;
    EXPECT_GE(started, 10u) << jobs;
    EXPECT_LE(started, 10u + jobs - 1) << jobs;
    std::vector<std::string> expected;
    for (std::size_t unit = 0; unit < started; ++unit) {
      expected.push_back(fmt::format("unit {} updated", unit));
      expected.push_back(fmt::format("unit {} assigned", unit));
    }
    EXPECT_EQ(printed.Lines(), expected) << jobs;
  }
}

TEST(RunInOrderSequential, StopBeforeTheFirstUnitStartsNone) {
  std::size_t ran = 0;
  EXPECT_EQ(RunInOrder(5, 1, [&ran](std::size_t, const EmitOutput&) { ++ran; }, {}, [] { return true; }), 0u);
  EXPECT_EQ(ran, 0u);
  EXPECT_EQ(RunInOrder(5, 2, [](std::size_t, const EmitOutput&) {}), 5u);
}

// A unit that fails after the stop still ends the run with its failure.
TEST(RunInOrderSequential, FailureAfterTheStopIsStillRethrown) {
  bool stop = false;
  EXPECT_THROW(RunInOrder(
                   5, 1,
                   [&stop](std::size_t unit, const EmitOutput&) {
                     if (unit == 1) {
                       stop = true;
                       throw std::runtime_error("unit 1 failed");
                     }
                   },
                   {}, [&stop] { return stop; }),
               std::runtime_error);
}

}  // namespace
}  // namespace run_in_order_test
