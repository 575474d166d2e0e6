#include "tool_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {
namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

std::string ReadAll(int fd) {
  std::string data;
  char buffer[4096];
  if (lseek(fd, 0, SEEK_SET) < 0) Fail("lseek");
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("read");
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

// The environment for the child: ours, with extra entries replacing ours.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& x : extra) replaced = replaced || x.starts_with(name);
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The descriptor the child gets as standard output (-1: none), and for a
// pipe the parent's reading end.
struct StdoutEnds {
  int child = -1;
  int reader = -1;
};

StdoutEnds OpenStdout(Stdout target) {
  switch (target) {
    case Stdout::kCaptured: {
      // An anonymous in-memory file, read after the exit: no pipe to fill up
      // and block the child, no file left in the working directory.
      const int fd = memfd_create("tool_stdout", MFD_CLOEXEC);
      if (fd < 0) Fail("memfd_create");
      return {fd, -1};
    }
    case Stdout::kFullDevice: {
      const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
      if (fd < 0) Fail("open /dev/full");
      return {fd, -1};
    }
    case Stdout::kClosed:
      return {};
    case Stdout::kPipeClosedAfterFirstLine: {
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) != 0) Fail("pipe2");
      if (fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0) Fail("fcntl");
      return {fds[1], fds[0]};
    }
  }
  return {};
}

// Reads what the pipe holds up to the end of the first line; closes the
// reading end once the line is whole, so that the child's next write finds
// no reader.
void ReadFirstLine(int& reader, std::string& out) {
  char c;
  while (reader >= 0 && read(reader, &c, 1) == 1) {
    out.push_back(c);
    if (c == '\n') {
      close(reader);
      reader = -1;
    }
  }
}

// Waits at most `left` for the child's exit (`exited`, a pidfd, or -1) or
// for output on `reader` or `terminal` (-1 when none). A descriptor whose
// other end is closed stays readable: it is waited on no longer than 5 ms
// at a time, as without a pidfd, so that the loop never spins.
void WaitForChild(int exited, int reader, int terminal, std::chrono::milliseconds left) {
  std::vector<pollfd> fds;
  for (int fd : {exited, reader, terminal}) {
    if (fd >= 0) fds.push_back({.fd = fd, .events = POLLIN, .revents = 0});
  }
  int timeout = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000));
  if (exited < 0) timeout = std::min(timeout, 5);
  if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) Fail("poll");
  for (const pollfd& fd : fds) {
    if (fd.fd != exited && (fd.revents & (POLLHUP | POLLERR)) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return;
    }
  }
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "projects_sync_e2e.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::Write(const std::string& name, const std::string& content) const {
  const auto file = path_ / name;
  std::ofstream(file, std::ios::binary) << content;
  // Owner only, as a file holding secrets should be: the tool warns otherwise.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return file;
}

ToolRun RunTool(const std::filesystem::path& dir, const RunOptions& options) {
  return RunProgram(PROJECTS_SYNC_TOOL, dir, options);
}

ToolRun RunTool(const std::filesystem::path& dir, const std::vector<std::string>& extra_env,
                std::chrono::seconds limit) {
  return RunProgram(PROJECTS_SYNC_TOOL, dir, RunOptions{.args = {}, .extra_env = extra_env, .limit = limit, .stdout_target = Stdout::kCaptured});
}

ToolRun RunProgram(const std::string& program, const std::filesystem::path& dir,
                   const std::vector<std::string>& extra_env, std::chrono::seconds limit) {
  return RunProgram(program, dir, RunOptions{.args = {}, .extra_env = extra_env, .limit = limit, .stdout_target = Stdout::kCaptured});
}

ToolRun RunProgram(const std::string& program, const std::filesystem::path& dir, const RunOptions& options) {
  StdoutEnds out = OpenStdout(options.stdout_target);
  int terminal = -1;  // the pseudo-terminal's master side
  int err_fd = -1;
  if (options.stderr_terminal) {
    if (openpty(&terminal, &err_fd, nullptr, nullptr, nullptr) != 0) Fail("openpty");
    if (fcntl(terminal, F_SETFL, O_NONBLOCK) != 0 || fcntl(terminal, F_SETFD, FD_CLOEXEC) != 0 ||
        fcntl(err_fd, F_SETFD, FD_CLOEXEC) != 0) {
      Fail("fcntl");
    }
  } else {
    err_fd = memfd_create("tool_stderr", MFD_CLOEXEC);
  }
  const int in_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (err_fd < 0 || in_fd < 0) Fail("memfd_create");

  const std::vector<std::string> env = ChildEnvironment(options.extra_env);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const std::string cwd = dir.string();

  const pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (chdir(cwd.c_str()) != 0 || dup2(in_fd, 0) < 0 || dup2(err_fd, 2) < 0) _exit(127);
    if (out.child < 0 ? close(1) != 0 : dup2(out.child, 1) < 0) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // Only the child may write to a pipe: its reader must see the child's end.
  if (out.reader >= 0) {
    close(out.child);
    out.child = -1;
  }
  if (terminal >= 0) {
    close(err_fd);
    err_fd = -1;
  }

  ToolRun run;
  // The terminal's buffer is small: drain it while the child runs.
  const auto drainTerminal = [&] {
    char buffer[4096];
    for (ssize_t n; terminal >= 0 && (n = read(terminal, buffer, sizeof buffer)) > 0;) run.err.append(buffer, static_cast<std::size_t>(n));
  };
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + options.limit;
  struct rusage usage {};
  // Woken by the exit itself (a pidfd), so that a run's time is not rounded
  // up to a polling interval; where the kernel has no pidfds, every 5 ms.
  const int exited = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    ReadFirstLine(out.reader, run.out);
    drainTerminal();
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) Fail("wait4");
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      run.timed_out = true;
      break;
    }
    WaitForChild(exited, out.reader, terminal, left);
  }
  if (exited >= 0) close(exited);
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  const auto micros = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
  run.cpu_time = micros(usage.ru_utime) + micros(usage.ru_stime);
  run.user_time = micros(usage.ru_utime);
  run.peak_rss_kib = usage.ru_maxrss;
  if (options.stdout_target == Stdout::kCaptured) run.out = ReadAll(out.child);
  if (terminal >= 0) {
    drainTerminal();
  } else {
    run.err = ReadAll(err_fd);
  }
  for (int fd : {out.child, out.reader, err_fd, in_fd, terminal}) {
    if (fd >= 0) close(fd);
  }
  return run;
}

}  // namespace e2e
