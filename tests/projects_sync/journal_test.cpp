/*
 * Checks that a descriptor counts as the journal's stream when the given text is exactly its
 * device and inode in decimal, and that log levels give the right syslog prefixes. The fixture
 * opens a real file and takes both numbers from fstat, so a test can build the one matching text
 * or spoil it in a single place.
 */
#include "projects_sync/journal.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "temp_folder.h"

namespace projects_sync {
namespace journal_test {
namespace {

// An open file and its "DEVICE:INODE".
class JournalStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = open(folder_.Write("stream", "").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
    struct stat st {};
    ASSERT_EQ(fstat(fd_, &st), 0);
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
  void TearDown() override { close(fd_); }

  TempFolder folder_;
  int fd_ = -1;
  unsigned long long device_ = 0;
  unsigned long long inode_ = 0;
};

TEST_F(JournalStreamTest, MatchingDeviceAndInode) {
  EXPECT_TRUE(IsJournalStream(fd_, fmt::format("{}:{}", device_, inode_).c_str()));
}

// The near misses keep one number right and spoil the other, or add a sign, a space, a third field
// or a hexadecimal form, so a lenient number parser or a prefix match would fail here.
TEST_F(JournalStreamTest, RefusesEveryOtherValue) {
  const std::string values[] = {
      "",
      ":",
      fmt::format("{}", device_),
      fmt::format("{}:", device_),
      fmt::format(":{}", inode_),
      fmt::format("{}:{}", device_, inode_ + 1),
      fmt::format("{}:{}", device_ + 1, inode_),
      fmt::format("{}:{} ", device_, inode_),
      fmt::format(" {}:{}", device_, inode_),
      fmt::format("+{}:{}", device_, inode_),
      fmt::format("{}:{}:0", device_, inode_),
      fmt::format("0x{:x}:{}", device_, inode_),
      fmt::format("{}:{}0", device_, inode_),
      fmt::format("{}:99999999999999999999999999", device_),
      "dev:ino",
  };
  for (const std::string& value : values) EXPECT_FALSE(IsJournalStream(fd_, value.c_str())) << '"' << value << '"';
}

TEST_F(JournalStreamTest, UnsetIsNoJournal) { EXPECT_FALSE(IsJournalStream(fd_, nullptr)); }

TEST_F(JournalStreamTest, ClosedDescriptorIsNoJournal) {
  // Built from the saved numbers, so the text is right and the closed descriptor alone must cause
  // the refusal.
  std::string value = fmt::format("{}:{}", device_, inode_);
  close(fd_);
  EXPECT_FALSE(IsJournalStream(fd_, value.c_str()));
  fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);  // for TearDown
}

TEST_F(JournalStreamTest, ReadsTheEnvironment) {
  // The final 1 overwrites a value inherited from the environment, as under systemd.
  ASSERT_EQ(setenv("JOURNAL_STREAM", fmt::format("{}:{}", device_, inode_).c_str(), 1), 0);
  bool matched = IsJournalStream(fd_);
  // Unset before the checks, so the variable does not leak into later tests.
  unsetenv("JOURNAL_STREAM");
  EXPECT_TRUE(matched);
  EXPECT_FALSE(IsJournalStream(fd_));
}

TEST(SyslogPrefixTest, LevelsOfSyslog) {
  EXPECT_EQ(SyslogPrefix(LogLevel::kError), "<3>");
  EXPECT_EQ(SyslogPrefix(LogLevel::kWarning), "<4>");
  EXPECT_EQ(SyslogPrefix(LogLevel::kInfo), "<6>");
}

}  // namespace
}  // namespace journal_test
}  // namespace projects_sync
