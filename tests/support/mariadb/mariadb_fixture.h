// Test fixture helpers for the real MariaDB server of the test run.
//
// The server is the one scripts/start-mariadb.sh starts; its socket comes from
// MARIADB_TEST_SOCKET (user root, no password). Each test process gets its own
// scratch database, created on first use and dropped when the process exits.
// Thread-safe.
#pragma once

#include <memory>
#include <string>

#include "sql/mariadb.h"

namespace test_support {

// Settings for the scratch database of this process, creating it on the
// first call. Throws std::runtime_error, telling how to start the server,
// when MARIADB_TEST_SOCKET is unset or the server cannot be reached; a test
// calling it fails with that message.
sql::MariaDbConfig ScratchConfig();

// A database handle on the scratch database; throws as ScratchConfig does.
std::shared_ptr<sql::Database> OpenScratch(bool multi_statements = false);

}  // namespace test_support
