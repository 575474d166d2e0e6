/*
 * Exercises the lock file that keeps two runs apart: RunLock::Acquire takes a path and a wait in
 * seconds and returns a lock with an error, and DefaultLockPath picks the path. The tests follow a
 * lock from taking it, through conflict, moving and waiting, to its release by scope, assignment
 * or process exit. Each lock test works in a TempFolder of its own, so no lock carries over to the
 * next.
 */
#include "projects_sync/run_lock.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "temp_folder.h"

namespace projects_sync {
namespace run_lock_test {
namespace {

TEST(RunLockTest, CreatesTheFileAndWritesThePid) {
  TempFolder folder;
  std::string path = folder / "projects_sync.lock";
  // The umask belongs to the whole process, so it is put back before the first assertion that can
  // leave the test. Under 022 a file created with 0666 ends up as 0644, whatever mask the caller
  // had.
  mode_t before = umask(022);
  auto [lock, err] = RunLock::Acquire(path, 0);
  umask(before);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(lock.held());
  EXPECT_EQ(ReadText(path), fmt::format("{}\n", getpid()));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(RunLockTest, ReplacesAnOldPidWhole) {
  TempFolder folder;
  // The old content is 23 bytes, longer than a PID line: writing "4321\n" over it without
  // truncating would leave 18 old bytes behind.
  std::string path = folder.Write("lock", "123456789012\nleft over\n", 0644);
  auto [lock, err] = RunLock::Acquire(path, 0);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(ReadText(path), fmt::format("{}\n", getpid()));
}

// flock tells open file descriptions apart, so a second Acquire in the same
// process conflicts as another process would.
TEST(RunLockTest, SecondHolderFailsNamingTheFirst) {
  TempFolder folder;
  std::string path = folder / "lock";
  auto [first, err] = RunLock::Acquire(path, 0);
  ASSERT_FALSE(err) << err.Message();
  auto [second, secondErr] = RunLock::Acquire(path, 0);
  EXPECT_EQ(secondErr.Message(), fmt::format("another run holds the lock {} (PID {})", path, getpid()));
  EXPECT_FALSE(second.held());
}

TEST(RunLockTest, ReleasedWhenTheHolderDies) {
  TempFolder folder;
  std::string path = folder / "lock";
  {
    // The inner scope destroys the holder at its brace. The next Acquire has a wait of 0, so the
    // release must be complete by then.
    auto [first, err] = RunLock::Acquire(path, 0);
    ASSERT_FALSE(err) << err.Message();
  }
  auto [again, err] = RunLock::Acquire(path, 0);
  EXPECT_FALSE(err) << err.Message();
}

TEST(RunLockTest, MovedLockStaysHeld) {
  TempFolder folder;
  std::string path = folder / "lock";
  RunLock kept;
  {
    auto [first, err] = RunLock::Acquire(path, 0);
    ASSERT_FALSE(err) << err.Message();
    // The moved-from lock is destroyed at the brace below; if it still owned the descriptor, that
    // would release the lock and the second Acquire would succeed.
    kept = std::move(first);
  }
  auto [second, err] = RunLock::Acquire(path, 0);
  EXPECT_TRUE(err);
}

TEST(RunLockTest, WaitingHolderGivesUpNamingTheWait) {
  TempFolder folder;
  std::string path = folder / "lock";
  auto [first, err] = RunLock::Acquire(path, 0);
  ASSERT_FALSE(err) << err.Message();
  auto [second, secondErr] = RunLock::Acquire(path, 0.25);
  EXPECT_EQ(secondErr.Message(),
            fmt::format("another run holds the lock {} (PID {}) after waiting 0.25 s", path, getpid()));
}

TEST(RunLockTest, HolderWithoutPidIsNotNamed) {
  TempFolder folder;
  std::string path = folder / "lock";
  auto [first, err] = RunLock::Acquire(path, 0);
  ASSERT_FALSE(err) << err.Message();
  // flock sticks to the inode, not the content, so overwriting the file in place leaves the lock
  // held and only spoils the PID.
  folder.Write("lock", "garbage\n", 0644);
  auto [second, secondErr] = RunLock::Acquire(path, 0);
  EXPECT_EQ(secondErr.Message(), "another run holds the lock " + path);
}

TEST(RunLockTest, UnopenableLockFileNamesThePath) {
  TempFolder folder;
  std::string path = folder / "missing/lock";
  auto [lock, err] = RunLock::Acquire(path, 0);
  EXPECT_EQ(err.Message(), "open " + path + ": No such file or directory");
}

TEST(RunLockThreadedTest, WaitSucceedsOnceTheFirstReleases) {
  TempFolder folder;
  std::string path = folder / "lock";
  auto [first, err] = RunLock::Acquire(path, 0);
  ASSERT_FALSE(err) << err.Message();
  // Nothing else touches the first lock until the join, so the capture by reference needs no
  // mutex. The 30 s is only an upper limit; the release comes after about 0.3 s.
  std::thread releaser([&first] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    first = RunLock();
  });
  auto [second, secondErr] = RunLock::Acquire(path, 30);
  releaser.join();
  EXPECT_FALSE(secondErr) << secondErr.Message();
  EXPECT_TRUE(second.held());
}

// A child process takes the lock and keeps it until told to go.
TEST(RunLockTest, LockHeldByAnotherProcess) {
  TempFolder folder;
  std::string path = folder / "lock";
  // The child reports over ready and the parent lets it go over done, so no step depends on
  // sleeping.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto [lock, err] = RunLock::Acquire(path, 0);
    char byte = err ? 'n' : 'y';
    if (write(ready[1], &byte, 1) != 1 || read(done[0], &byte, 1) != 1) _exit(2);
    // _exit skips destructors and gtest's own teardown in the child; the kernel drops the lock
    // when it closes the descriptors.
    _exit(err ? 1 : 0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  auto [mine, err] = RunLock::Acquire(path, 0);
  EXPECT_EQ(err.Message(), fmt::format("another run holds the lock {} (PID {})", path, child));
  ASSERT_EQ(write(done[1], "x", 1), 1);
  int status = 0;
  // Reaping the child first makes sure its descriptors are closed, so the Acquire below can
  // succeed without waiting.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto [after, afterErr] = RunLock::Acquire(path, 0);
  EXPECT_FALSE(afterErr) << afterErr.Message();
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

struct PathCase {
  const char* runtimeDirectory;
  const char* lockPath;
};

TEST(DefaultLockPathTest, RuntimeDirectoryOrBesideTheConfiguration) {
  // The runtime directory may be a colon-separated list, of which the first entry counts. In
  // ":/run/other" that entry is empty, so the path falls back to the configuration's own with
  // ".lock" appended.
  const PathCase cases[] = {
      {"", "/etc/projects_sync/project_and_roles.conf.lock"},
      {"/run/projects-sync", "/run/projects-sync/projects_sync.lock"},
      {"/run/projects-sync:/run/other", "/run/projects-sync/projects_sync.lock"},
      {":/run/other", "/etc/projects_sync/project_and_roles.conf.lock"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(DefaultLockPath("/etc/projects_sync/project_and_roles.conf", c.runtimeDirectory), c.lockPath)
        << c.runtimeDirectory;
  }
}

TEST(DefaultLockPathTest, ReadsTheEnvironment) {
  ASSERT_EQ(setenv("RUNTIME_DIRECTORY", "/run/projects-sync", 1), 0);
  std::string set = DefaultLockPath("project_and_roles.conf");
  // The second call must see the variable gone, so the environment has to be read on each call,
  // not cached.
  unsetenv("RUNTIME_DIRECTORY");
  EXPECT_EQ(set, "/run/projects-sync/projects_sync.lock");
  EXPECT_EQ(DefaultLockPath("project_and_roles.conf"), "project_and_roles.conf.lock");
}

}  // namespace
}  // namespace run_lock_test
}  // namespace projects_sync
