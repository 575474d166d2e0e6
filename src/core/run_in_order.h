// core::RunInOrder: the units of a run done on a bounded number of threads,
// with their output given out as the sequential run would give it.
//
// Each piece of a unit's output runs as soon as the unit and every unit
// before it have run theirs: the first unfinished unit's output runs at once,
// later units' is held until they come first. The first failure stops the
// start of new units; units already running finish; the output then ends
// where the sequential run would have ended: with the lowest failed unit's
// output up to its failure. Held output of units after it is dropped.
//
// Thread safety: `job` is called concurrently for different units; every
// `output` runs under one lock, never two at once, so an output may write to
// a shared stream without locking (but must not emit in turn).
#pragma once

#include <cstddef>
#include <functional>

namespace core {

// Hands one piece of a unit's output to the ordered stream: `output` runs,
// under the runner's lock, when this unit and every unit before it have run
// theirs. `output` may throw: that fails the unit, and its job's next emit
// throws the same exception.
using EmitOutput = std::function<void(std::function<void()> output)>;

// Runs job(i, emit) for every i in [0, count), starting them in ascending i
// with at most `jobs` (>= 1; 0 counts as 1) running at once, the calling
// thread among them; with one job everything runs on the calling thread. A
// job fails by throwing. After the units in flight have finished, the
// exception of the lowest failed unit is rethrown here.
//
// `unprinted`, when given, learns of every unit that finished without failing
// but whose output never ran because a unit before it failed; it is called on
// the calling thread, in ascending order, once all units have ended and
// before the failure is rethrown. A run without failure calls it never.
void RunInOrder(std::size_t count, unsigned jobs, const std::function<void(std::size_t, const EmitOutput&)>& job,
                const std::function<void(std::size_t unit)>& unprinted = {});

}  // namespace core
