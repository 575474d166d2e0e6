// The write checks of Output: every line whole, a lost line a fatal error.
#include "projects_sync/output.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "core/fatal.h"
#include "core/unicode.h"

namespace projects_sync {
namespace output_test {
namespace {


class OutputTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
};

std::string Drain(int fd) {
  std::string data;
  char buffer[256];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) data.append(buffer, static_cast<std::size_t>(n));
  return data;
}

TEST_F(OutputTest, WritesEscapedLinesWhole) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Output out(fds[1], "standard output");
  out.Line("Project \"\x1b[31mX\" created");
  out.Line("");
  close(fds[1]);
  EXPECT_EQ(Drain(fds[0]), "Project \"\\x1b[31mX\" created\n\n");
  close(fds[0]);
}

// A line escapes as a whole whatever mixes in it: broken UTF-8 before ASCII,
// a sequence cut by the line's end, C1 controls, line separators.
TEST_F(OutputTest, EscapesMixedLinesAsTheEscaperDoesTheWholeLine) {
  const std::string lines[] = {"ЛАБ1 [100001] создан",
                               "a\xd0" "b\xe2\x80",
                               "\xc2\x85x\xe2\x80\xa8y\xe2\x80\xa9\x7f\t\n",
                               "é\xff\xfe~ \x01" "end\xf0\x9f\x98\x80",
                               "\xe2\x80"};
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Output out(fds[1], "standard output");
  std::string expected;
  for (const std::string& line : lines) {
    out.Line(line);
    expected += core::EscapeControls(line) + "\n";
  }
  close(fds[1]);
  EXPECT_EQ(Drain(fds[0]), expected);
  EXPECT_EQ(core::EscapeControls(lines[1]), "a\\xd0b\\xe2\\x80");
  close(fds[0]);
}

// Each way a line can be lost stops the run with the system's reason.
struct LostCase {
  const char* name;
  int (*open_target)();  // the descriptor to write to, or -1 for a closed one
  std::string message;
};

void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

class OutputLostTest : public OutputTest, public testing::WithParamInterface<LostCase> {};

TEST_P(OutputLostTest, FailedWriteIsFatal) {
  const int fd = GetParam().open_target();
  Output out(fd < 0 ? 1000 : fd, "standard output");
  try {
    out.Line("Syncing projects...");
    ADD_FAILURE() << "the write did not fail";
  } catch (const core::Fatal& fatal) {
    EXPECT_EQ(fatal.what(), GetParam().message);
  }
  if (fd >= 0) close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, OutputLostTest,
    testing::Values(LostCase{"FullDevice", [] { return open("/dev/full", O_WRONLY | O_CLOEXEC); },
                             "writing to standard output: No space left on device"},
                    LostCase{"ClosedDescriptor", [] { return -1; }, "writing to standard output: Bad file descriptor"},
                    LostCase{"PipeWithoutReader",
                             [] {
                               int fds[2];
                               if (pipe(fds) != 0) return -1;
                               close(fds[0]);
                               return fds[1];
                             },
                             "writing to standard output: Broken pipe"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace output_test
}  // namespace projects_sync
