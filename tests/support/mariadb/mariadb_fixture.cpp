/*
 * Builds one database per process on the server that the environment names and hands out settings
 * or handles for it. The first request opens a connection without a default database, creates the
 * scratch database through it and keeps that connection for the final drop. Later requests copy
 * the stored settings, and each handle is opened from such a copy.
 */
#include "support/mariadb/mariadb_fixture.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include <fmt/core.h>

namespace test_support {

namespace {

constexpr const char* kHowToStart =
    "MARIADB_TEST_SOCKET is not set: start the test server with "
    "`eval \"$(scripts/start-mariadb.sh)\"` and run the tests again";

// Base settings: the server, without a default database.
sql::MariaDbConfig ServerConfig() {
  const char* socket = std::getenv("MARIADB_TEST_SOCKET");
  // An empty value counts as unset.
  if (socket == nullptr || *socket == '\0') throw std::runtime_error(kHowToStart);
  sql::MariaDbConfig config;
  config.unix_socket = socket;
  config.user = "root";
  return config;
}

// A program "sql-test" with process id 42 gives "scratch_sql_test_42". The id keeps parallel runs
// of one binary apart, and replacing other characters means no backtick can end the quoted name in
// the statements below.
std::string ScratchName() {
  std::string name = "scratch_";
  for (const char* c = program_invocation_short_name; *c != '\0'; ++c) {
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  }
  return fmt::format("{}_{}", name, getpid());
}

// Owns the scratch database; dropping it happens at process exit.
class Scratch {
 public:
  Scratch() : config_(ServerConfig()), name_(ScratchName()) {
    auto [server, err] = sql::OpenMariaDb(config_);
    if (err) {
      throw std::runtime_error(fmt::format("cannot reach the test server at {}: {} (start it with "
                                           "`eval \"$(scripts/start-mariadb.sh)\"`)",
                                           config_.unix_socket, err.Message()));
    }
    server_ = server;
    // A process that was killed may have left a database under the same, since reused, id.
    Run("DROP DATABASE IF EXISTS `" + name_ + "`");
    Run("CREATE DATABASE `" + name_ + "` CHARACTER SET utf8mb4");
    // Set only now: the connection above had to open before this database existed.
    config_.database = name_;
  }
  ~Scratch() {
    // The error is ignored, as an exception leaving a destructor would terminate the process.
    if (server_) server_->Exec("DROP DATABASE IF EXISTS `" + name_ + "`", {});
  }
  const sql::MariaDbConfig& config() const { return config_; }

 private:
  void Run(const std::string& statement) {
    if (auto [result, err] = server_->Exec(statement, {}); err) {
      throw std::runtime_error(fmt::format("{}: {}", statement, err.Message()));
    }
  }

  sql::MariaDbConfig config_;
  std::string name_;
  std::shared_ptr<sql::Database> server_;
};

}  // namespace

sql::MariaDbConfig ScratchConfig() {
  // Made on first use, destroyed (and dropped) at exit; a failed attempt is
  // retried on the next call so every test reports the reason.
  static std::mutex mu;
  static std::unique_ptr<Scratch> scratch;
  std::lock_guard<std::mutex> lock(mu);
  if (!scratch) scratch = std::make_unique<Scratch>();
  return scratch->config();
}

std::shared_ptr<sql::Database> OpenScratch(bool multi_statements) {
  // A copy, so the flag set here doesn't reach other callers.
  sql::MariaDbConfig config = ScratchConfig();
  config.multi_statements = multi_statements;
  auto [db, err] = sql::OpenMariaDb(config);
  if (err) throw std::runtime_error("opening the scratch database: " + err.Message());
  return db;
}

}  // namespace test_support
