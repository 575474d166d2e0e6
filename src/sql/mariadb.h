// sql::OpenMariaDb: the MariaDB (MySQL protocol) driver behind sql::Database.
//
// The returned database keeps a small pool of idle connections and opens more
// on demand; it is safe for use from several threads. Every connection talks
// utf8mb4, works in UTC (session time_zone '+00:00', so that NOW() and
// TIMESTAMP columns agree with the times below), reports only changed rows
// as affected, and never reconnects by itself: a broken connection is
// dropped, the call answers sql::ErrInvalidConn, and the next call gets a
// fresh connection (the idle connections are dropped with it, as they are
// likely dead too). A connection whose transaction could not be ended is
// dropped too, so that no later user inherits it.
//
// Rows of the database are read from the server as they are scanned, on a
// connection of their own until closed; rows of a transaction are fetched
// whole when the query runs, so that further statements of the transaction
// may run while they are read.
//
// Column values arrive as: integers -> int64 (uint64 for unsigned values
// beyond int64), FLOAT/DOUBLE -> double, DATE/DATETIME/TIMESTAMP ->
// core::Timestamp (Zone::Utc, calendar fields as stored), binary strings and
// BLOBs -> core::Bytes, everything else (text, DECIMAL, TIME, ...) ->
// std::string, NULL -> core::Null. A time a Timestamp cannot hold (before
// 1677-09-21 00:12:43.145224192 or after 2262-04-11 23:47:16.854775807 UTC)
// arrives as its text "YYYY-MM-DD hh:mm:ss[.ffffff]", a zero date as the
// zero calendar value "0001-01-01 00:00:00", a partial zero date as its text.
// Timestamp arguments are sent as their UTC calendar fields.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "core/error.h"
#include "sql/sql.h"

namespace sql {

struct MariaDbConfig {
  // A unix socket path; when empty, host and port are used.
  std::string unix_socket;
  std::string host = "127.0.0.1";
  unsigned port = 3306;
  std::string user;
  std::string password;  // never shown in messages
  std::string database;  // default schema; may be empty
  // Accept several ";"-separated statements in one text Exec (no arguments).
  bool multi_statements = false;
  unsigned connect_timeout_seconds = 10;
  // Longest wait for the server during one read or write; 0 means none.
  unsigned read_timeout_seconds = 300;
  unsigned write_timeout_seconds = 300;
  // Idle connections kept for reuse; more may be open while in use.
  std::size_t max_idle = 4;
};

// Opens the database and checks the settings with one connection, which is
// kept for reuse. Fails with the server's or client's error.
std::pair<std::shared_ptr<Database>, core::Error> OpenMariaDb(MariaDbConfig config);

}  // namespace sql
