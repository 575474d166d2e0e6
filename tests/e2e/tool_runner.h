// Runs the built projects_sync tool (or another program) as a child process
// and captures what it does: exit status, standard output, standard error and
// the CPU time it used. Also a temporary working directory to run it in. Not
// thread-safe: one run at a time.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes a file of exactly these bytes in the directory, mode 0600;
  // returns its path.
  std::filesystem::path Write(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

struct ToolRun {
  int exit_status = -1;    // -1 when the tool did not exit normally
  bool timed_out = false;  // killed after the time limit
  std::string out;         // standard output
  std::string err;         // standard error
  std::chrono::microseconds cpu_time{0};  // user plus system time of the child
  std::chrono::microseconds user_time{0};  // of which user time
  long peak_rss_kib = 0;                   // the child's largest resident set, in KiB
};

// Where the child's standard output goes.
enum class Stdout {
  kCaptured,                 // kept in ToolRun::out
  kFullDevice,               // /dev/full: every write fails
  kClosed,                   // no descriptor 1 at all
  kPipeClosedAfterFirstLine  // a pipe whose reader keeps the first line (in out), then goes away
};

struct RunOptions {
  std::vector<std::string> args;       // after the program's name
  std::vector<std::string> extra_env;  // "NAME=value" entries, which win over this process's
  std::chrono::seconds limit{300};     // a longer run is killed and reported as timed out
  Stdout stdout_target = Stdout::kCaptured;
  // Standard error on a pseudo-terminal; ToolRun::err holds what the
  // terminal received.
  bool stderr_terminal = false;
};

// Runs the program at `program` in `dir`, standard input empty, with this
// process's environment plus the options' entries.
ToolRun RunProgram(const std::string& program, const std::filesystem::path& dir, const RunOptions& options);

// The same for the tool (projects_sync).
ToolRun RunTool(const std::filesystem::path& dir, const RunOptions& options);

// RunTool and RunProgram with no arguments and standard output captured.
ToolRun RunTool(const std::filesystem::path& dir, const std::vector<std::string>& extra_env = {},
                std::chrono::seconds limit = std::chrono::seconds(300));
ToolRun RunProgram(const std::string& program, const std::filesystem::path& dir,
                   const std::vector<std::string>& extra_env = {},
                   std::chrono::seconds limit = std::chrono::seconds(300));

}  // namespace e2e
