/*
 * Keeps one status line on a terminal, rewritten in place with carriage returns, showing units
 * done, writes, elapsed time and an estimate of what is left. Start decides whether anything is
 * drawn; UnitDone counts and redraws at intervals; Hide blanks the line, and a later UnitDone may
 * draw it again. The clock and the write function are passed in, so the drawing code touches
 * neither directly.
 */
#include "projects_sync/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

#include <fmt/core.h>

namespace projects_sync {
namespace {

using std::chrono::steady_clock;

// "0:07", "12:34", "1:02:03": whole seconds, hours only when there are any.
std::string FormatDuration(steady_clock::duration d) {
  const auto total = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  const auto hours = total / 3600;
  // For 3723 seconds: 1 hour, 62 % 60 = 2 minutes, 3 seconds, giving "1:02:03".
  const auto minutes = total / 60 % 60;
  const auto seconds = total % 60;
  if (hours > 0) return fmt::format("{}:{:02}:{:02}", hours, minutes, seconds);
  return fmt::format("{}:{:02}", minutes, seconds);
}

}  // namespace

Progress Progress::OnStderr() {
  const bool terminal = isatty(STDERR_FILENO) == 1;
  // Stays 0 when the width can't be read, and Draw then cuts nothing.
  std::size_t columns = 0;
  if (winsize size{}; terminal && ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0) columns = size.ws_col;
  return Progress(
      terminal, columns,
      [](std::string_view text) {
        // A failed write to the terminal loses only the indicator.
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
      },
      [] { return steady_clock::now(); });
}

Progress::Progress(bool enabled, std::size_t columns, Write write, Clock now)
    : enabled_(enabled), columns_(columns), write_(std::move(write)), now_(std::move(now)) {}

// After an explicit Finish this writes nothing, since shown_ is already 0.
Progress::~Progress() { Finish(); }

void Progress::Start(std::size_t total) {
  running_ = enabled_ && total > kMinUnits;
  if (!running_) return;
  total_ = total;
  started_ = now_();
  Draw(started_);
}

void Progress::UnitDone(std::size_t writes) {
  if (!running_) return;
  ++done_;
  writes_ += writes;
  if (const auto now = now_(); now - drawn_at_ >= kRedrawInterval) Draw(now);
}

void Progress::Hide() {
  if (shown_ == 0) return;
  write_("\r" + std::string(shown_, ' ') + "\r");
  shown_ = 0;
}

void Progress::Finish() {
  Hide();
  running_ = false;
}

void Progress::Draw(steady_clock::time_point now) {
  std::string line = Line(now);
  // The last column stays free: a character there makes some terminals wrap.
  if (columns_ > 0 && line.size() >= columns_) line.resize(columns_ - 1);
  const std::size_t width = line.size();
  // Spaces cover what is left of a longer earlier line.
  if (shown_ > width) line.append(shown_ - width, ' ');
  write_("\r" + line);
  // Keeps the widest width drawn since the last Hide, so that Hide blanks every column used.
  shown_ = std::max(shown_, width);
  drawn_at_ = now;
}

std::string Progress::Line(steady_clock::time_point now) const {
  const auto elapsed = now - started_;
  std::string line =
      fmt::format("{} of {} units, {} writes, {} elapsed", done_, total_, writes_, FormatDuration(elapsed));
  if (done_ > 0 && done_ < total_) {
    const auto done = static_cast<std::int64_t>(done_);
    // The average time per unit times the units left: 20 of 100 done in 10 s gives 0.5 s * 80 = 40
    // s. The condition above keeps the divisor from being zero.
    const auto left = elapsed / done * (static_cast<std::int64_t>(total_) - done);
    line += fmt::format(", about {} left", FormatDuration(left));
  }
  return line;
}

}  // namespace projects_sync
