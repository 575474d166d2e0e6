// projects_sync::Output: the one way the tool's lines reach a terminal, a
// file or a pipe, and the escaping that keeps a line one harmless line.
//
// Every line is written whole, with its line feed, by write(2) straight to
// the descriptor: nothing is buffered, so a run stopped by an error has shown
// every line before it, and a write that fails (a full disk, a closed
// descriptor, a reader gone away) is seen at once and stops the run. An
// Output is not thread-safe (it keeps the buffer of its last line for the
// next): callers that print from several threads serialise the calls
// themselves.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace projects_sync {

class Output {
 public:
  // Writes to the descriptor `fd`, which it does not own; `name` ("standard
  // output") names it in the failure message.
  Output(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

  // Writes the line with its control characters escaped
  // (core::EscapeControls) and a line feed. Throws core::Fatal
  // "writing to NAME: REASON" (the system's reason) when the write fails.
  void Line(std::string_view line);

 private:
  int fd_;
  std::string name_;
  std::string line_;  // the bytes of the last line, kept for the next
};

// Readies the three standard descriptors before anything else is opened, so
// that no file or socket of the run can take the number of a closed one:
// a closed standard input or error is opened on /dev/null; a closed standard
// output is an error ("writing to standard output: Bad file descriptor"),
// since every line of the run would be lost.
core::Error PrepareStandardStreams();

}  // namespace projects_sync
