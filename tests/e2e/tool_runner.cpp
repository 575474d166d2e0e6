#include "tool_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
  return file;
}

ToolRun RunTool(const std::filesystem::path& dir, const std::vector<std::string>& extra_env,
                std::chrono::seconds limit) {
  return RunProgram(PROJECTS_SYNC_TOOL, dir, extra_env, limit);
}

ToolRun RunProgram(const std::string& program, const std::filesystem::path& dir,
                   const std::vector<std::string>& extra_env, std::chrono::seconds limit) {
  // Output goes to anonymous in-memory files, read after the exit: no pipe to
  // fill up and block the child, no files left in the working directory.
  const int out_fd = memfd_create("tool_stdout", MFD_CLOEXEC);
  const int err_fd = memfd_create("tool_stderr", MFD_CLOEXEC);
  const int in_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out_fd < 0 || err_fd < 0 || in_fd < 0) Fail("memfd_create");

  const std::vector<std::string> env = ChildEnvironment(extra_env);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  const std::string cwd = dir.string();

  const pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (chdir(cwd.c_str()) != 0 || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) _exit(127);
    execve(argv[0], argv, envp.data());
    _exit(127);
  }

  ToolRun run;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  struct rusage usage {};
  for (;;) {
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) Fail("wait4");
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      run.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  const auto micros = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
  run.cpu_time = micros(usage.ru_utime) + micros(usage.ru_stime);
  run.out = ReadAll(out_fd);
  run.err = ReadAll(err_fd);
  close(out_fd);
  close(err_fd);
  close(in_fd);
  return run;
}

}  // namespace e2e
