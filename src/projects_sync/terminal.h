// projects_sync::Terminal: the run's one door to the outside of the process:
// its lines on standard output, its error lines on standard error, and the
// progress line a watched run shows on a terminal's standard error. main
// creates it; nothing else writes to the standard streams. A stream that is
// the systemd journal gets each line led by its syslog level ("<6>" on
// standard output, "<3>" errors and "<4>" warnings on standard error), which
// the journal strips and records; a terminal, a file or a pipe gets the
// lines as they are.
//
// Not thread-safe: callers that print from several threads serialise their
// calls (the apply step does).
#pragma once

#include <cstddef>
#include <string_view>

#include "projects_sync/journal.h"
#include "projects_sync/output.h"
#include "projects_sync/progress.h"

namespace projects_sync {

class Terminal {
 public:
  // The standard streams as they are (PrepareStandardStreams readies them
  // first), the progress line drawn when standard error is a terminal.
  Terminal();
  // Lines to any two descriptors, without a progress line.
  Terminal(int out, int err);

  // One line on standard output; the progress line is erased first.
  void Line(std::string_view line);
  // One line on standard error, led by "projects_sync: ".
  void ErrorLine(std::string_view line);
  // The same for a warning, which the journal records at a lower level.
  void WarningLine(std::string_view line);

  // The progress line: started with the units to do, told of each finished.
  void StartProgress(std::size_t units) { progress_.Start(units); }
  void UnitDone(std::size_t writes) { progress_.UnitDone(writes); }
  void FinishProgress() { progress_.Finish(); }

 private:
  void errLine(LogLevel level, std::string_view line);

  Output out_;
  Output err_;
  bool outJournal_;  // the descriptors lead to the journal (journal.h)
  bool errJournal_;
  Progress progress_;
};

}  // namespace projects_sync
