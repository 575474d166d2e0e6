// RunInOrder: the units of a run done on a bounded number of threads, with
// their lines printed as the sequential run would print them.
//
// Each unit's lines go out as soon as the unit and every unit before it have
// printed theirs: the first unfinished unit prints at once, later ones are
// held until they come first. The first failure stops the start of new units;
// units already running finish; the output then ends where the sequential
// run would have ended: with the lowest failed unit's lines. Lines of units
// after it are never printed (their changes are found and repeated by the next
// run). Thread-safe by construction: `print` is called under one lock, never
// concurrently; `job` is called concurrently for different units.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace projects_sync {

// Hands one line of the unit to the ordered output.
using EmitLine = std::function<void(std::string line)>;

// Runs job(i, emit) for every i in [0, count), starting them in ascending i
// with at most `jobs` (>= 1) running at once; with one job everything runs on
// the calling thread. `print` writes a line for good and may throw (a failed
// write fails the unit whose line it was). A job fails by throwing. After
// the units in flight have finished, the exception of the lowest failed unit
// is rethrown here.
void RunInOrder(std::size_t count, unsigned jobs, const std::function<void(std::size_t, const EmitLine&)>& job,
                const std::function<void(const std::string&)>& print);

}  // namespace projects_sync
