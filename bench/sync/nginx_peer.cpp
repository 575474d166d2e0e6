/*
 * Runs a real nginx as a child process that answers a fixed set of requests from files on disk.
 * The constructor writes the four JSON bodies and a generated nginx.conf into one directory,
 * forks, executes nginx there and returns once both ports accept connections. The caller picks the
 * ports beforehand with FreePort and keeps the directory in place while nginx runs. The child's
 * pid is the only state held, and stop() uses it to end and reap the process.
 */
#include "nginx_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "bench_values.h"

namespace bench_sync {
namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  // The temporary stream closes at the end of this statement, so the content is on disk before the
  // permissions change and before nginx starts.
  std::ofstream(path, std::ios::binary) << content;
  // The worker may run as another user.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}

// A TCP socket and the loopback address of `port` (0: any), to bind or connect to.
int LoopbackSocket(int port, sockaddr_in& address) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return fd;
}

// Tells whether something listens on the port by making a real connection and dropping it at once.
bool Accepts(int port) {
  sockaddr_in address;
  const int fd = LoopbackSocket(port, address);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// Fixed answers by method and path; every write's body is read and dropped.
// A status other than 200 comes with a body through error_page, which
// `return` alone cannot give a file.
std::string Config(const std::filesystem::path& dir, int identity_port, int directory_port,
                   const std::string& tls_dir) {
  const passwd* me = getpwuid(geteuid());
  // Doubled braces come out of fmt as single ones. For example, a POST to /v3/projects is
  // rewritten to /created, whose 405 is turned by error_page into a 201 with project.json; a GET
  // falls through to listing.json.
  return fmt::format(R"(user {user};
worker_processes 1;
pid {dir}/nginx.pid;
error_log {dir}/error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  keepalive_requests 1000000;
  default_type application/json;
  client_body_temp_path {dir}/body;
  proxy_temp_path {dir}/proxy;
  fastcgi_temp_path {dir}/fastcgi;
  uwsgi_temp_path {dir}/uwsgi;
  scgi_temp_path {dir}/scgi;
  server {{
    listen 127.0.0.1:{identity};
    root {dir};
    location = /v3/auth/tokens {{ error_page 405 =201 /token.json; return 405; }}
    location = /token.json {{ internal; add_header X-Subject-Token {token} always; }}
    location = /v3/projects {{
      if ($request_method = POST) {{ rewrite ^ /created last; }}
      rewrite ^ /listing.json break;
    }}
    location = /created {{ internal; error_page 405 =201 /project.json; return 405; }}
    location ~ ^/v3/projects/[^/]+/users/[^/]+/roles/ {{ return 204; }}
    location ~ ^/v3/projects/[^/]+$ {{ rewrite ^ /updated last; }}
    location = /updated {{ internal; error_page 405 =200 /project.json; return 405; }}
  }}
  server {{
    listen 127.0.0.1:{directory} ssl;
    ssl_certificate {tls}/server.pem;
    ssl_certificate_key {tls}/server-key.pem;
    root {dir};
    location = /api/1/units.json {{ rewrite ^ /units.json break; }}
  }}
}}
)",
                     fmt::arg("user", me != nullptr ? me->pw_name : "nobody"), fmt::arg("dir", dir.string()),
                     fmt::arg("identity", identity_port), fmt::arg("directory", directory_port),
                     fmt::arg("token", kToken), fmt::arg("tls", tls_dir));
}

}  // namespace

bool NginxPeer::Installed() { return access(kNginx, X_OK) == 0; }

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed so that nginx can bind the port, which is therefore not reserved: two calls may return
// the same number.
int NginxPeer::FreePort() {
  sockaddr_in address;
  const int fd = LoopbackSocket(0, address);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    throw std::runtime_error("no free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

NginxPeer::NginxPeer(const std::filesystem::path& dir, int identity_port, int directory_port,
                     const NginxAnswers& answers) {
  WriteFile(dir / "token.json", answers.token);
  WriteFile(dir / "listing.json", answers.listing);
  WriteFile(dir / "project.json", answers.project);
  WriteFile(dir / "units.json", answers.units);
  WriteFile(dir / "nginx.conf", Config(dir, identity_port, directory_port, answers.tls_dir));
  std::filesystem::permissions(dir, std::filesystem::perms::others_exec, std::filesystem::perm_options::add);

  const std::string conf = (dir / "nginx.conf").string(), prefix = dir.string();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // With the daemon off, nginx's master stays this direct child, so pid_ remains the process to
    // signal and wait for.
    execl(kNginx, kNginx, "-q", "-p", prefix.c_str(), "-c", conf.c_str(), "-g", "daemon off;", nullptr);
    // Reached only when execl fails; _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  // Polls every 10 ms, up to 500 times, so about five seconds, and gives up early if the child has
  // exited.
  for (int tries = 0; !(Accepts(identity_port) && Accepts(directory_port)); ++tries) {
    int status = 0;
    if (tries == 500 || waitpid(pid_, &status, WNOHANG) == pid_) {
      stop();
      throw std::runtime_error("nginx did not start: see " + (dir / "error.log").string());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

NginxPeer::~NginxPeer() { stop(); }

void NginxPeer::stop() {
  if (pid_ <= 0) return;
  // SIGQUIT asks nginx for a graceful shutdown, and the wait blocks until it has ended.
  kill(pid_, SIGQUIT);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace bench_sync
