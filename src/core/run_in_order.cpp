#include "core/run_in_order.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace core {
namespace {

// The shared state of one run: which unit starts next, each unit's held
// output and outcome, and the first unit whose output has not all run yet.
class OrderedUnits {
 public:
  explicit OrderedUnits(std::size_t count) : units_(count) {}

  // The next unit to start, or nothing once every unit has started or one
  // has failed.
  std::optional<std::size_t> Claim() {
    std::lock_guard lock(mu_);
    if (stopped_ || next_ == units_.size()) return std::nullopt;
    return next_++;
  }

  // Runs the output now when `unit` comes first, holds it otherwise. A
  // failed output fails the unit and is rethrown, and so is an earlier
  // failure of this unit's held output, so that its job stops at its next
  // emit.
  void Emit(std::size_t unit, std::function<void()> output) {
    std::lock_guard lock(mu_);
    Unit& u = units_[unit];
    if (u.error) std::rethrow_exception(u.error);
    if (unit != first_) {
      u.held.push_back(std::move(output));
      return;
    }
    try {
      output();
    } catch (...) {
      fail(u, std::current_exception());
      throw;
    }
  }

  // Records the unit's outcome and runs what output can go out now.
  void Finish(std::size_t unit, std::exception_ptr error) {
    std::lock_guard lock(mu_);
    Unit& u = units_[unit];
    u.done = true;
    if (error && !u.error) fail(u, std::move(error));
    while (first_ < units_.size() && units_[first_].done && !units_[first_].error) {
      ++first_;
      if (first_ < units_.size()) runHeld(units_[first_]);
    }
  }

  // Once every unit has ended: tells `unprinted` of the units after the
  // lowest failed one that finished without failing, then rethrows that
  // failure, if any.
  void Conclude(const std::function<void(std::size_t)>& unprinted) const {
    if (first_ == units_.size()) return;
    if (unprinted) {
      for (std::size_t i = first_ + 1; i < units_.size(); ++i) {
        if (units_[i].done && !units_[i].error) unprinted(i);
      }
    }
    std::rethrow_exception(units_[first_].error);
  }

 private:
  struct Unit {
    std::vector<std::function<void()>> held;
    bool done = false;
    std::exception_ptr error;
  };

  void fail(Unit& u, std::exception_ptr error) {
    u.error = std::move(error);
    stopped_ = true;
  }

  // A unit that has just come first runs what it held; a failed output
  // fails that unit and drops the rest.
  void runHeld(Unit& u) {
    try {
      for (const auto& output : u.held) output();
    } catch (...) {
      fail(u, std::current_exception());
    }
    u.held.clear();
  }

  std::mutex mu_;
  std::vector<Unit> units_;
  std::size_t next_ = 0;
  std::size_t first_ = 0;
  bool stopped_ = false;
};

}  // namespace

void RunInOrder(std::size_t count, unsigned jobs, const std::function<void(std::size_t, const EmitOutput&)>& job,
                const std::function<void(std::size_t unit)>& unprinted) {
  OrderedUnits units(count);
  auto work = [&units, &job] {
    while (const auto unit = units.Claim()) {
      std::exception_ptr error;
      try {
        job(*unit, [&units, unit = *unit](std::function<void()> output) { units.Emit(unit, std::move(output)); });
      } catch (...) {
        error = std::current_exception();
      }
      units.Finish(*unit, std::move(error));
    }
  };
  {
    // The calling thread is one of the workers.
    std::vector<std::jthread> helpers;
    const std::size_t threads = std::min<std::size_t>(std::max(jobs, 1u), std::max<std::size_t>(count, 1));
    for (std::size_t i = 1; i < threads; ++i) helpers.emplace_back(work);
    work();
  }
  units.Conclude(unprinted);
}

}  // namespace core
