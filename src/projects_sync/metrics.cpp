/*
 * Renders a run's figures as Prometheus gauges and swaps the result into place on disk.
 * WriteMetrics settles the last-success time first, because a failed run carries that value over
 * from the file it is about to replace; FormatMetrics then builds the whole text in memory and
 * ReplaceFile moves it in through a temporary. ParseLastSuccess reads back the line FormatMetrics
 * wrote, so the two must agree on its form.
 */
#include "projects_sync/metrics.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "projects_sync/file_descriptor.h"
#include "projects_sync/secret_file.h"

namespace projects_sync {
namespace {

// Shared by the writer and the parser: under a changed name, a failed run would no longer find the
// value an older file holds.
constexpr std::string_view kLastSuccess = "projects_sync_last_success_timestamp_seconds";

// Pairs each label with its counter; a counter added to ActionCounts is printed only once it has a
// row here.
constexpr std::pair<const char*, std::uint64_t ActionCounts::*> kActionKinds[] = {
    {"create", &ActionCounts::create}, {"update", &ActionCounts::update}, {"unchanged", &ActionCounts::unchanged},
    {"grant", &ActionCounts::grant},   {"stale", &ActionCounts::stale},   {"disable", &ActionCounts::disable},
    {"enable", &ActionCounts::enable},
};

void Header(std::string& out, std::string_view name, std::string_view help) {
  out += fmt::format("# HELP {} {}\n# TYPE {} gauge\n", name, help, name);
}

template <class T>
void Gauge(std::string& out, std::string_view name, std::string_view help, T value) {
  Header(out, name, help);
  out += fmt::format("{} {}\n", name, value);
}

// One header serves all samples of the name, so Gauge cannot be used per kind. With create at 3
// the first sample reads projects_sync_last_run_actions{kind="create"} 3.
void Actions(std::string& out, const ActionCounts& actions) {
  constexpr std::string_view name = "projects_sync_last_run_actions";
  Header(out, name, "Actions of the last run, by kind.");
  for (const auto& [kind, count] : kActionKinds)
    out += fmt::format("{}{{kind=\"{}\"}} {}\n", name, kind, actions.*count);
}

// Writes the text into the open temporary, readable by the collector, and
// makes it durable before it takes the file's name.
core::Error Fill(UniqueFd fd, const std::string& temp, std::string_view text) {
  // mkostemp creates the file for its owner alone, and fchmod sets the mode regardless of the
  // umask.
  if (::fchmod(fd.get(), 0644) != 0) return SystemError("chmod", temp);
  if (auto err = WriteAll(fd.get(), text, temp)) return err;
  if (::fsync(fd.get()) != 0) return SystemError("sync", temp);
  return fd.Close(temp);
}

core::Error ReplaceFile(const std::string& path, std::string_view text) {
  // The collector reads only names ending in ".prom", so it never sees this one.
  const std::string pattern = path + ".tmp.XXXXXX";
  // mkostemp writes the real name over the X's, so it gets a copy and the pattern stays whole for
  // the error message.
  std::string temp = pattern;
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return SystemError("create", pattern);
  core::Error err = Fill(std::move(fd), temp, text);
  if (!err && ::rename(temp.c_str(), path.c_str()) != 0) err = SystemError("rename " + temp + " to", path);
  if (err) ::unlink(temp.c_str());
  return err;
}

}  // namespace

std::string FormatMetrics(const RunMetrics& run, std::optional<double> lastSuccess) {
  std::string out;
  Gauge(out, "projects_sync_last_run_timestamp_seconds", "Start of the last run, in seconds since the Unix epoch.",
        run.startTime);
  Gauge(out, "projects_sync_last_run_duration_seconds", "How long the last run took, in seconds.", run.durationSeconds);
  Gauge(out, "projects_sync_last_run_exit_status", "Exit status of the last run (0: success).", run.exitStatus);
  if (lastSuccess) {
    Gauge(out, kLastSuccess, "Start of the last successful run, in seconds since the Unix epoch.", *lastSuccess);
  }
  Actions(out, run.actions);
  Gauge(out, "projects_sync_last_run_units", "Units the last run worked on.", run.units);
  Gauge(out, "projects_sync_last_run_failed_units", "Units of the last run with an action that failed.",
        run.failedUnits);
  return out;
}

std::optional<double> ParseLastSuccess(std::string_view text) {
  while (!text.empty()) {
    std::string_view line = text.substr(0, text.find('\n'));
    // A last line without a newline has nothing after it to skip; the clamp keeps remove_prefix
    // within the text.
    text.remove_prefix(std::min(line.size() + 1, text.size()));
    // The space after the name rules out longer names that merely begin with it.
    if (!line.starts_with(kLastSuccess) || !line.substr(kLastSuccess.size()).starts_with(' ')) continue;
    std::string_view value = line.substr(kLastSuccess.size() + 1);
    double seconds = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // The number must fill the rest of the line: "12x" gives nothing, not 12.
    if (value.empty() || ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return seconds;
  }
  return std::nullopt;
}

core::Error WriteMetrics(const std::string& path, const RunMetrics& run) {
  // Stays unset when a failed run cannot read the old file; that is no error, the gauge is just
  // left out.
  std::optional<double> lastSuccess;
  if (run.success) {
    lastSuccess = run.startTime;
  } else if (auto [previous, err] = ReadRegularFile(path); !err) {
    lastSuccess = ParseLastSuccess(previous);
  }
  if (auto err = ReplaceFile(path, FormatMetrics(run, lastSuccess))) {
    return core::Errorf("metrics {}: {}", path, err.Message());
  }
  return {};
}

}  // namespace projects_sync
