// projects_sync::Progress: the one-line progress indicator of a run watched on
// a terminal: units done of the total, writes so far, time elapsed and the
// estimated time left, e.g.
//   "120 of 300 units, 240 writes, 0:36 elapsed, about 0:54 left"
// on standard error, redrawn in place (carriage return, padding with spaces:
// no terminal escapes) at most once per kRedrawInterval, and erased before the
// run ends. It draws nothing when standard error is not a terminal (cron,
// pipes, CI) or the run has at most kMinUnits units, and it never writes to
// standard output.
//
// How the run drives it (the apply loop, through the output object):
//   Progress progress = Progress::OnStderr();
//   progress.Start(units.size());   // before the first unit
//   progress.Hide();                // before each line on standard output
//   progress.UnitDone(writes);      // after each unit, with the writes it made
//   progress.Finish();              // before the summary and before exit
// The destructor finishes too, so a fatal error unwinding the run erases the
// line before main prints the error.
//
// Thread-safety: none; one thread (the one that prints the run's lines)
// makes every call.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace projects_sync {

class Progress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Write = std::function<void(std::string_view)>;

  // Runs of up to this many units finish before a line would be of use.
  static constexpr std::size_t kMinUnits = 5;
  // At most four redraws a second: enough to see it move, cheap on slow links.
  static constexpr std::chrono::milliseconds kRedrawInterval{250};

  // The tool's indicator: on standard error when it is a terminal (and as wide
  // as the terminal was at the start), timed by the steady clock.
  static Progress OnStderr();

  // enabled: whether anything is ever drawn. columns: the terminal's width, 0
  // when unknown; a longer line is cut so that it never wraps. write gets
  // every piece of output; now is the clock.
  Progress(bool enabled, std::size_t columns, Write write, Clock now);
  ~Progress();

  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Starts the clock and draws the line at once (0 of total units).
  void Start(std::size_t total);
  // Counts one unit done with the writes made for it; redraws when the last
  // drawing is at least kRedrawInterval old.
  void UnitDone(std::size_t writes);
  // Erases the line until the next redraw, so that a line printed on standard
  // output to the same terminal starts at the left margin.
  void Hide();
  // Erases the line for good; later calls draw nothing.
  void Finish();

 private:
  void Draw(std::chrono::steady_clock::time_point now);
  std::string Line(std::chrono::steady_clock::time_point now) const;

  bool enabled_;
  std::size_t columns_;
  Write write_;
  Clock now_;

  bool running_ = false;
  std::size_t total_ = 0;
  std::size_t done_ = 0;
  std::size_t writes_ = 0;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point drawn_at_;
  std::size_t shown_ = 0;  // width of the line now on the screen, 0 if none
};

}  // namespace projects_sync
