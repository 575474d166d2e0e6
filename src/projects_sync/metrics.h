// The metrics a run leaves for node_exporter's textfile collector: gauges in
// the Prometheus text format, one file replaced whole at the end of each
// run, so that the collector reads either the previous run's file or this
// one's and never half of one.
//
// Formatting and parsing are pure and safe from any thread. WriteMetrics
// reads the previous file and replaces it: calls for one path must not run
// at once (the run lock sees to that).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace projects_sync {

// What the run did, by kind of action.
struct ActionCounts {
  std::uint64_t create = 0;
  std::uint64_t update = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t grant = 0;
  std::uint64_t stale = 0;
  std::uint64_t disable = 0;
  std::uint64_t enable = 0;
};

struct RunMetrics {
  double startTime = 0;  // seconds since the Unix epoch
  double durationSeconds = 0;
  int exitStatus = 0;
  bool success = false;
  ActionCounts actions;
  std::uint64_t units = 0;        // units the run worked on
  std::uint64_t failedUnits = 0;  // of those, units with an action that failed
};

// The file's text: every gauge with its HELP and TYPE lines, the actions one
// line per kind (zeros included), and projects_sync_last_success_timestamp_seconds
// only when `lastSuccess` is set.
std::string FormatMetrics(const RunMetrics& run, std::optional<double> lastSuccess);

// The value of projects_sync_last_success_timestamp_seconds in a metrics
// file's text, or nothing when it has no such line or its value is garbled.
std::optional<double> ParseLastSuccess(std::string_view text);

// Writes FormatMetrics to `path`: into a temporary file beside it (mode
// 0644), synced to disk, then renamed over `path`; the temporary is removed
// when a step fails. The last success is this run's start time when it
// succeeded, else the one in the file now at `path` (none when that file is
// missing or holds none). Fails with "metrics PATH: " and the step's error.
core::Error WriteMetrics(const std::string& path, const RunMetrics& run);

}  // namespace projects_sync
