// The stop handlers: the first SIGTERM or SIGINT is recorded, the second
// ends the process at once with exit status 2.
#include "projects_sync/stop_signal.h"

#include <signal.h>

#include <gtest/gtest.h>

namespace projects_sync {
namespace stop_signal_test {
namespace {

TEST(StopSignalDeathTest, FirstSignalIsRecordedTheSecondEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        InstallStopHandlers();
        if (StopSignal() != 0) _exit(10);
        raise(SIGTERM);
        if (StopSignal() != SIGTERM) _exit(11);
        raise(SIGINT);
        _exit(12);
      },
      ::testing::ExitedWithCode(2), "");
}

TEST(StopSignalTest, Names) {
  EXPECT_EQ(SignalName(SIGTERM), "SIGTERM");
  EXPECT_EQ(SignalName(SIGINT), "SIGINT");
  EXPECT_EQ(SignalName(SIGHUP), "signal 1");
}

}  // namespace
}  // namespace stop_signal_test
}  // namespace projects_sync
