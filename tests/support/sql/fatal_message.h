// FatalMessage: what a test compares when code under test must stop with a
// core::Fatal. Thread-safe (no state).
#pragma once

#include <string>

#include "core/fatal.h"

namespace test_support {

// Runs f and returns the message of the core::Fatal it threw, or "no fatal"
// when it returned. Other exceptions pass through.
template <class F>
std::string FatalMessage(F&& f) {
  try {
    f();
  } catch (const core::Fatal& fatal) {
    return fatal.what();
  }
  return "no fatal";
}

}  // namespace test_support
