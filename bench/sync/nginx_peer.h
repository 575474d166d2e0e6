// An nginx serving bench_sync's fixed answers: the identity service over
// plain HTTP and the unit directory over HTTPS, each on a free loopback port.
// nginx answers a request in a few microseconds, where the bench's own
// servers take tens: beside it the client's own cost weighs its full share.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace bench_sync {

struct NginxAnswers {
  std::string token;     // the sign-in's body
  std::string listing;   // every GET of the projects
  std::string project;   // a create's and an update's body
  std::string units;     // the directory's
  std::string tls_dir;   // holds server.pem and server-key.pem
};

class NginxPeer {
 public:
  // Starts nginx in `dir` on the two ports; throws when it does not start.
  NginxPeer(const std::filesystem::path& dir, int identity_port, int directory_port, const NginxAnswers& answers);
  ~NginxPeer();
  NginxPeer(const NginxPeer&) = delete;
  NginxPeer& operator=(const NginxPeer&) = delete;

  // Whether an nginx binary is there to start.
  static bool Installed();
  // A loopback port free at the moment of the call.
  static int FreePort();

 private:
  void stop();

  pid_t pid_ = -1;
};

}  // namespace bench_sync
