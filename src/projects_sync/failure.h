// projects_sync::StepFailed: a failed step of the run, with the step and the
// reason kept apart, so that a report can name both ("creating project
// \"X\"", "Conflict ...") and the fatal line can join them ("STEP: REASON").
//
// Plain exception values; thread-safe to copy and rethrow.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "core/error.h"
#include "core/fatal.h"

namespace projects_sync {

class StepFailed : public core::Fatal {
 public:
  StepFailed(std::string step, std::string reason)
      : core::Fatal(step.empty() ? reason : step + ": " + reason), step_(std::move(step)), reason_(std::move(reason)) {}

  const std::string& Step() const { return step_; }
  const std::string& Reason() const { return reason_; }

 private:
  std::string step_;
  std::string reason_;
};

// Does nothing for an empty error; otherwise throws StepFailed with the step
// and the error's text.
inline void CheckStep(const core::Error& err, std::string_view step) {
  if (err) throw StepFailed(std::string(step), err.Message());
}

// The same with the step formatted from `step` and `args`, only when it
// failed: the steps that succeed cost no formatting.
template <class... Args>
  requires(sizeof...(Args) > 0)
void CheckStep(const core::Error& err, fmt::format_string<Args...> step, Args&&... args) {
  if (err) throw StepFailed(fmt::format(step, std::forward<Args>(args)...), err.Message());
}

// The same without a step: the error's text alone ends the run.
inline void CheckErr(const core::Error& err) { CheckStep(err, ""); }

}  // namespace projects_sync
