// The terminal's lines on a stream that is the journal (JOURNAL_STREAM names
// it) and on one that is not: the syslog level leads each line only there.
#include "projects_sync/terminal.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include <fmt/core.h>
#include <gtest/gtest.h>

namespace projects_sync {
namespace terminal_test {
namespace {

struct Closer {
  // unique_ptr calls this only for a non-null pointer, so a failed tmpfile never reaches fclose.
  // Closing also deletes the temporary file.
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, Closer>;

std::string Read(std::FILE* f) {
  std::string text;
  // Writes through the descriptor move the offset this stream shares, so reading has to start over
  // from the beginning.
  std::rewind(f);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  return text;
}

// Builds the "device:inode" form in which JOURNAL_STREAM names the journal's stream. A failed
// fstat gives "", which names no file.
std::string DeviceAndInode(std::FILE* f) {
  struct stat st {};
  if (fstat(fileno(f), &st) != 0) return "";
  return fmt::format("{}:{}", st.st_dev, st.st_ino);
}

enum class Journal { kNone, kStdout, kStderr };

struct JournalCase {
  const char* name;
  Journal journal;
  std::string out;
  std::string err;
};

void PrintTo(const JournalCase& c, std::ostream* os) { *os << c.name; }

class TerminalJournalTest : public ::testing::TestWithParam<JournalCase> {
 protected:
  // The environment belongs to the whole process, so a value left set would leak into later cases.
  void TearDown() override { unsetenv("JOURNAL_STREAM"); }
};

TEST_P(TerminalJournalTest, LevelPrefixOnlyOnTheJournalsStream) {
  const JournalCase& c = GetParam();
  File out(std::tmpfile()), err(std::tmpfile());
  ASSERT_TRUE(out && err);
  if (c.journal != Journal::kNone) {
    // Names one of the two files, before the Terminal is built, so the value is in place from its
    // construction on.
    setenv("JOURNAL_STREAM", DeviceAndInode(c.journal == Journal::kStdout ? out.get() : err.get()).c_str(), 1);
  }
  Terminal terminal(fileno(out.get()), fileno(err.get()));
  terminal.Line("Syncing projects...");
  terminal.ErrorLine("unit 5 failed");
  terminal.WarningLine("secure.yaml is readable by others");
  EXPECT_EQ(Read(out.get()), c.out);
  EXPECT_EQ(Read(err.get()), c.err);
}

const std::string kErrLines = "projects_sync: unit 5 failed\nprojects_sync: secure.yaml is readable by others\n";

// Plain lines carry level 6, errors 3 and warnings 4. The level stands before the program's name,
// and the stream that is not the journal stays without one.
INSTANTIATE_TEST_SUITE_P(
    Streams, TerminalJournalTest,
    ::testing::Values(JournalCase{"NoJournal", Journal::kNone, "Syncing projects...\n", kErrLines},
                    JournalCase{"StdoutIsTheJournal", Journal::kStdout, "<6>Syncing projects...\n", kErrLines},
                    JournalCase{"StderrIsTheJournal", Journal::kStderr, "Syncing projects...\n",
                                "<3>projects_sync: unit 5 failed\n<4>projects_sync: secure.yaml is readable by "
                                "others\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace terminal_test
}  // namespace projects_sync
