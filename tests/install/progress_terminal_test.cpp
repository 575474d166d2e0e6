// Progress::OnStderr in a child process whose standard error is a
// pseudo-terminal, a file or a pipe, and whose standard output is a file: the
// line is drawn and erased on a terminal only, and never on standard output.
#include "projects_sync/progress.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace projects_sync {
namespace progress_terminal_test {
namespace {

enum class Stderr { kTerminal, kFile, kPipe };

struct Output {
  std::string terminal;  // what the pseudo-terminal received
  std::string stderrText;
  std::string stdoutText;
  int status = -1;
};

// Everything readable from fd until its end (or, for a terminal master, until
// the last holder of the other side closes it).
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return text;
    }
  }
}

int TempFile() {
  char path[] = "/tmp/progress_terminal_test_XXXXXX";
  const int fd = mkstemp(path);
  unlink(path);
  return fd;
}

std::string Contents(int fd) {
  lseek(fd, 0, SEEK_SET);
  return ReadAll(fd);
}

// A run of 20 units, each with one write, in a child process.
Output RunIndicator(Stderr kind) {
  int master = -1;
  int terminal = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  if (openpty(&master, &terminal, nullptr, nullptr, &size) != 0) ADD_FAILURE() << "openpty failed";
  int pipeEnds[2] = {-1, -1};
  if (pipe(pipeEnds) != 0) ADD_FAILURE() << "pipe failed";
  const int out = TempFile();
  const int err = TempFile();

  const pid_t child = fork();
  if (child == 0) {
    dup2(out, STDOUT_FILENO);
    dup2(kind == Stderr::kTerminal ? terminal : kind == Stderr::kFile ? err : pipeEnds[1], STDERR_FILENO);
    for (const int fd : {master, terminal, pipeEnds[0], pipeEnds[1], out, err}) close(fd);
    {
      Progress progress = Progress::OnStderr();
      progress.Start(20);
      for (int unit = 0; unit < 20; ++unit) progress.UnitDone(1);
      progress.Finish();
    }
    _exit(0);
  }
  close(terminal);
  close(pipeEnds[1]);

  Output output;
  output.terminal = ReadAll(master);
  const std::string piped = ReadAll(pipeEnds[0]);
  waitpid(child, &output.status, 0);
  output.stderrText = kind == Stderr::kPipe ? piped : Contents(err);
  output.stdoutText = Contents(out);
  for (const int fd : {master, pipeEnds[0], out, err}) close(fd);
  return output;
}

TEST(ProgressOnStderr, DrawsAndErasesTheLineOnATerminal) {
  const Output output = RunIndicator(Stderr::kTerminal);
  ASSERT_TRUE(WIFEXITED(output.status) && WEXITSTATUS(output.status) == 0);
  EXPECT_EQ(output.terminal.rfind("\r0 of 20 units, 0 writes, 0:00 elapsed", 0), 0U) << output.terminal;
  EXPECT_EQ(output.terminal.find('\n'), std::string::npos) << output.terminal;
  // It ends erased: a carriage return, spaces over the line, a carriage return.
  const std::size_t last = output.terminal.find_last_not_of(' ', output.terminal.size() - 2);
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(output.terminal[last], '\r');
  EXPECT_GT(output.terminal.size() - last, 2U) << "no spaces over the line";
  EXPECT_EQ(output.terminal.back(), '\r');
  EXPECT_EQ(output.stdoutText, "");
}

struct QuietCase {
  const char* name;
  Stderr kind;
};

void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }

class ProgressOnStderrQuiet : public ::testing::TestWithParam<QuietCase> {};

TEST_P(ProgressOnStderrQuiet, WritesNothing) {
  const Output output = RunIndicator(GetParam().kind);
  ASSERT_TRUE(WIFEXITED(output.status) && WEXITSTATUS(output.status) == 0);
  EXPECT_EQ(output.stderrText, "");
  EXPECT_EQ(output.stdoutText, "");
  EXPECT_EQ(output.terminal, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgressOnStderrQuiet,
                         ::testing::Values(QuietCase{"stderr is a file", Stderr::kFile},
                                           QuietCase{"stderr is a pipe", Stderr::kPipe}));

}  // namespace
}  // namespace progress_terminal_test
}  // namespace projects_sync
