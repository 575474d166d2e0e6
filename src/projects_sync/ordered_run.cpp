#include "projects_sync/ordered_run.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace projects_sync {
namespace {

// The shared state of one run: which unit starts next, each unit's held lines
// and outcome, and the first unit whose lines have not all been printed yet.
class OrderedUnits {
 public:
  OrderedUnits(std::size_t count, const std::function<void(const std::string&)>& print)
      : units_(count), print_(print) {}

  // The next unit to start, or nothing once every unit has started or one
  // has failed.
  std::optional<std::size_t> Claim() {
    std::lock_guard lock(mu_);
    if (stopped_ || next_ == units_.size()) return std::nullopt;
    return next_++;
  }

  // Prints the line now when `unit` comes first, holds it otherwise. A failed
  // write is rethrown, and so is an earlier failure of this unit's held lines,
  // so that its job stops at its next line.
  void Emit(std::size_t unit, std::string line) {
    std::lock_guard lock(mu_);
    Unit& u = units_[unit];
    if (u.error) std::rethrow_exception(u.error);
    if (unit == first_) {
      print_(line);
    } else {
      u.held.push_back(std::move(line));
    }
  }

  // Records the unit's outcome and prints what can go out now.
  void Finish(std::size_t unit, std::exception_ptr error) {
    std::lock_guard lock(mu_);
    Unit& u = units_[unit];
    u.done = true;
    if (!u.error) u.error = std::move(error);
    if (u.error) stopped_ = true;
    while (first_ < units_.size() && units_[first_].done && !units_[first_].error) {
      ++first_;
      if (first_ < units_.size()) printHeld(units_[first_]);
    }
  }

  // Rethrows the failure of the lowest failed unit, if any.
  void RethrowFirstFailure() const {
    for (const Unit& u : units_) {
      if (u.error) std::rethrow_exception(u.error);
    }
  }

 private:
  struct Unit {
    std::vector<std::string> held;
    bool done = false;
    std::exception_ptr error;
  };

  // A unit that has just come first prints what it held; a failed write
  // fails that unit.
  void printHeld(Unit& u) {
    try {
      for (const std::string& line : u.held) print_(line);
    } catch (...) {
      u.error = std::current_exception();
      stopped_ = true;
    }
    u.held.clear();
  }

  std::mutex mu_;
  std::vector<Unit> units_;
  std::size_t next_ = 0;
  std::size_t first_ = 0;
  bool stopped_ = false;
  const std::function<void(const std::string&)>& print_;
};

}  // namespace

void RunInOrder(std::size_t count, unsigned jobs, const std::function<void(std::size_t, const EmitLine&)>& job,
                const std::function<void(const std::string&)>& print) {
  OrderedUnits units(count, print);
  auto work = [&units, &job] {
    while (const auto unit = units.Claim()) {
      std::exception_ptr error;
      try {
        job(*unit, [&units, unit = *unit](std::string line) { units.Emit(unit, std::move(line)); });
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
  units.RethrowFirstFailure();
}

}  // namespace projects_sync
