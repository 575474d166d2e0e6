#include "sql/mariadb.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <mutex>
#include <vector>

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

namespace sql {

namespace {

std::once_flag library_once;

// Sent by newer servers before they drop an idle connection.
constexpr unsigned kInteractionTimeout = 4031;

// Client and server errors after which the connection cannot be used again.
bool IsConnectionLoss(unsigned number) {
  switch (number) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case CR_CONNECTION_ERROR:
    case ER_CONNECTION_KILLED:
    case ER_SERVER_SHUTDOWN:
    case kInteractionTimeout:
      return true;
    default:
      return false;
  }
}

// One client connection. Not thread-safe; the pool hands it to one user at a time.
class Connection {
 public:
  explicit Connection(MYSQL* mysql) : mysql_(mysql) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { mysql_close(mysql_); }

  static std::pair<std::unique_ptr<Connection>, core::Error> Open(const MariaDbConfig& config) {
    MYSQL* mysql = mysql_init(nullptr);
    if (mysql == nullptr) return {nullptr, core::NewError("sql: out of memory opening a connection")};
    auto conn = std::make_unique<Connection>(mysql);
    mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // Times are written and read in UTC; the session's zone must agree, for
    // NOW() and for TIMESTAMP columns, whatever zone the server runs in.
    mysql_optionsv(mysql, MYSQL_INIT_COMMAND, "SET time_zone = '+00:00'");
    unsigned connect_timeout = config.connect_timeout_seconds;
    mysql_optionsv(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
    unsigned read_timeout = config.read_timeout_seconds;
    if (read_timeout > 0) mysql_optionsv(mysql, MYSQL_OPT_READ_TIMEOUT, &read_timeout);
    unsigned write_timeout = config.write_timeout_seconds;
    if (write_timeout > 0) mysql_optionsv(mysql, MYSQL_OPT_WRITE_TIMEOUT, &write_timeout);
    my_bool reconnect = 0;
    mysql_optionsv(mysql, MYSQL_OPT_RECONNECT, &reconnect);
    unsigned protocol = config.unix_socket.empty() ? MYSQL_PROTOCOL_TCP : MYSQL_PROTOCOL_SOCKET;
    mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &protocol);

    unsigned long flags = config.multi_statements ? CLIENT_MULTI_STATEMENTS : 0;
    const char* database = config.database.empty() ? nullptr : config.database.c_str();
    bool ok = config.unix_socket.empty()
                  ? mysql_real_connect(mysql, config.host.c_str(), config.user.c_str(), config.password.c_str(),
                                       database, config.port, nullptr, flags) != nullptr
                  : mysql_real_connect(mysql, "localhost", config.user.c_str(), config.password.c_str(), database,
                                       0, config.unix_socket.c_str(), flags) != nullptr;
    if (!ok) return {nullptr, conn->Failure()};
    return {std::move(conn), core::Error()};
  }

  MYSQL* handle() { return mysql_; }
  bool broken() const { return broken_; }
  // The server connection itself was lost (not merely left in a bad state).
  bool lost() const { return lost_; }
  // Keeps the connection from going back to the pool.
  void Discard() { broken_ = true; }

  // The error of the last call on the connection.
  core::Error Failure() { return Classify(mysql_errno(mysql_), mysql_sqlstate(mysql_), mysql_error(mysql_)); }
  // The error of the last call on one of its statements.
  core::Error Failure(MYSQL_STMT* stmt) {
    return Classify(mysql_stmt_errno(stmt), mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt));
  }

 private:
  core::Error Classify(unsigned number, const char* sql_state, const char* text) {
    if (IsConnectionLoss(number)) {
      broken_ = true;
      lost_ = true;
      return ErrInvalidConn;
    }
    // Out of sync: the protocol state is unknown, so the connection (and any
    // transaction still open on it) must not be reused.
    if (number == CR_COMMANDS_OUT_OF_SYNC) broken_ = true;
    return core::Error::Make<ServerError>(number, sql_state, text);
  }

  MYSQL* mysql_;
  bool broken_ = false;
  bool lost_ = false;
};

class Pool {
 public:
  explicit Pool(MariaDbConfig config) : config_(std::move(config)) {}

  std::pair<std::unique_ptr<Connection>, core::Error> Take() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!idle_.empty()) {
        std::unique_ptr<Connection> conn = std::move(idle_.back());
        idle_.pop_back();
        return {std::move(conn), core::Error()};
      }
    }
    return Connection::Open(config_);
  }

  void Give(std::unique_ptr<Connection> conn) {
    if (conn == nullptr) return;
    if (conn->lost()) {
      // A lost connection usually means the server restarted or dropped its
      // sessions, and then the idle ones are dead too: let them go, so that
      // the next use opens a fresh connection instead of meeting another
      // dead one. They are closed outside the lock.
      std::vector<std::unique_ptr<Connection>> stale;
      std::lock_guard<std::mutex> lock(mu_);
      stale.swap(idle_);
      return;
    }
    if (conn->broken()) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (idle_.size() < config_.max_idle) idle_.push_back(std::move(conn));
  }

 private:
  const MariaDbConfig config_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

// A connection on loan; whoever holds the last reference gives it back.
class Lease {
 public:
  Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn)
      : pool_(std::move(pool)), conn_(std::move(conn)) {}
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() { pool_->Give(std::move(conn_)); }
  Connection& conn() { return *conn_; }

 private:
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> conn_;
};
using SharedLease = std::shared_ptr<Lease>;

struct StmtCloser {
  void operator()(MYSQL_STMT* stmt) const { mysql_stmt_close(stmt); }
};
using Stmt = std::unique_ptr<MYSQL_STMT, StmtCloser>;

MYSQL_TIME ToMysqlTime(const core::Timestamp& ts) {
  using namespace std::chrono;
  sys_time<nanoseconds> instant{nanoseconds(ts.unix_nanos)};
  auto day = floor<days>(instant);
  year_month_day ymd{day};
  hh_mm_ss<nanoseconds> clock{instant - day};
  MYSQL_TIME t{};
  t.year = static_cast<unsigned>(static_cast<int>(ymd.year()));
  t.month = static_cast<unsigned>(ymd.month());
  t.day = static_cast<unsigned>(ymd.day());
  t.hour = static_cast<unsigned>(clock.hours().count());
  t.minute = static_cast<unsigned>(clock.minutes().count());
  t.second = static_cast<unsigned>(clock.seconds().count());
  t.second_part = static_cast<unsigned long>(duration_cast<microseconds>(clock.subseconds()).count());
  t.time_type = MYSQL_TIMESTAMP_DATETIME;
  return t;
}

// "YYYY-MM-DD hh:mm:ss", with ".ffffff" when there are microseconds.
std::string MysqlTimeText(const MYSQL_TIME& t) {
  char text[40];
  int n = snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute,
                   t.second);
  if (t.second_part != 0) snprintf(text + n, sizeof text - n, ".%06lu", t.second_part);
  return text;
}

core::Value FromMysqlTime(const MYSQL_TIME& t) {
  using namespace std::chrono;
  if (t.year == 0 && t.month == 0 && t.day == 0) {
    // A zero date reads as the zero calendar value, 0001-01-01 00:00:00
    // (as text: see below).
    MYSQL_TIME zero{};
    zero.year = zero.month = zero.day = 1;
    return FromMysqlTime(zero);
  }
  // A partial zero date has no instant; hand it over as its text.
  if (t.month == 0 || t.day == 0) return MysqlTimeText(t);
  sys_days day{year{static_cast<int>(t.year)} / month{t.month} / std::chrono::day{t.day}};
  auto since_epoch = day.time_since_epoch() + hours{t.hour} + minutes{t.minute} + seconds{t.second} +
                     microseconds{t.second_part};
  // A Timestamp counts nanoseconds in 64 bits, from 1677-09-21 to
  // 2262-04-11; an instant outside goes over as its text, which time
  // targets read exactly, instead of a wrapped-around count.
  constexpr microseconds kLowest = duration_cast<microseconds>(nanoseconds::min());
  constexpr microseconds kHighest = duration_cast<microseconds>(nanoseconds::max());
  if (since_epoch < kLowest || since_epoch > kHighest) return MysqlTimeText(t);
  return core::Timestamp{duration_cast<nanoseconds>(since_epoch).count(), core::Zone::Utc};
}

// Parameter buffers of one statement; they point into the arguments, which
// outlive the execution.
class ParamBinding {
 public:
  explicit ParamBinding(const Args& args) : binds_(args.size()), times_(args.size()), flags_(args.size()) {
    for (std::size_t i = 0; i < args.size(); ++i) Bind(i, args[i]);
  }
  MYSQL_BIND* data() { return binds_.data(); }

 private:
  void Bind(std::size_t i, const core::Value& value) {
    MYSQL_BIND& b = binds_[i];
    if (std::holds_alternative<core::Null>(value)) {
      b.buffer_type = MYSQL_TYPE_NULL;
    } else if (auto* v = std::get_if<std::int64_t>(&value)) {
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = const_cast<std::int64_t*>(v);
    } else if (auto* v = std::get_if<std::uint64_t>(&value)) {
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = const_cast<std::uint64_t*>(v);
      b.is_unsigned = 1;
    } else if (auto* v = std::get_if<double>(&value)) {
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = const_cast<double*>(v);
    } else if (auto* v = std::get_if<bool>(&value)) {
      flags_[i] = *v ? 1 : 0;
      b.buffer_type = MYSQL_TYPE_TINY;
      b.buffer = &flags_[i];
    } else if (auto* v = std::get_if<std::string>(&value)) {
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = const_cast<char*>(v->data());
      b.buffer_length = v->size();
    } else if (auto* v = std::get_if<core::Bytes>(&value)) {
      b.buffer_type = MYSQL_TYPE_BLOB;
      b.buffer = const_cast<char*>(v->data.data());
      b.buffer_length = v->data.size();
    } else if (auto* v = std::get_if<core::Timestamp>(&value)) {
      times_[i] = ToMysqlTime(*v);
      b.buffer_type = MYSQL_TYPE_DATETIME;
      b.buffer = &times_[i];
    }
  }

  std::vector<MYSQL_BIND> binds_;
  std::vector<MYSQL_TIME> times_;
  std::vector<char> flags_;
};

// Prepares and executes a statement with its arguments.
std::pair<Stmt, core::Error> Run(Connection& conn, std::string_view query, const Args& args) {
  Stmt stmt(mysql_stmt_init(conn.handle()));
  if (!stmt) return {nullptr, conn.Failure()};
  if (mysql_stmt_prepare(stmt.get(), query.data(), query.size()) != 0) return {nullptr, conn.Failure(stmt.get())};
  unsigned long expected = mysql_stmt_param_count(stmt.get());
  if (expected != args.size()) {
    return {nullptr, core::Errorf("sql: expected {} arguments, got {}", expected, args.size())};
  }
  ParamBinding params(args);
  if (!args.empty() && mysql_stmt_bind_param(stmt.get(), params.data()) != 0) {
    return {nullptr, conn.Failure(stmt.get())};
  }
  if (mysql_stmt_execute(stmt.get()) != 0) return {nullptr, conn.Failure(stmt.get())};
  return {std::move(stmt), core::Error()};
}

// Sends a statement text as it is and reads every result it yields; the
// counts are those of the first statement.
std::pair<Result, core::Error> ExecText(Connection& conn, std::string_view query) {
  MYSQL* mysql = conn.handle();
  if (mysql_real_query(mysql, query.data(), query.size()) != 0) return {{}, conn.Failure()};
  Result result(static_cast<std::int64_t>(mysql_insert_id(mysql)),
                static_cast<std::int64_t>(mysql_affected_rows(mysql)));
  for (;;) {
    if (MYSQL_RES* res = mysql_store_result(mysql)) mysql_free_result(res);
    else if (mysql_field_count(mysql) != 0) return {{}, conn.Failure()};
    int status = mysql_next_result(mysql);
    if (status < 0) return {result, core::Error()};
    if (status > 0) return {{}, conn.Failure()};
  }
}

std::pair<Result, core::Error> ExecOn(Connection& conn, std::string_view query, const Args& args) {
  if (args.empty()) return ExecText(conn, query);
  auto [stmt, err] = Run(conn, query, args);
  if (err) return {{}, err};
  return {Result(static_cast<std::int64_t>(mysql_stmt_insert_id(stmt.get())),
                 static_cast<std::int64_t>(mysql_stmt_affected_rows(stmt.get()))),
          core::Error()};
}

// The rows of an executed statement: read one at a time from the server, or,
// when buffered, all fetched into client memory first, which leaves the
// connection free for further statements while the rows are read.
class StmtRows final : public RowSource {
 public:
  StmtRows(SharedLease lease, Stmt stmt, bool buffered) : lease_(std::move(lease)), stmt_(std::move(stmt)) {
    MYSQL_RES* meta = mysql_stmt_result_metadata(stmt_.get());
    if (meta == nullptr) {
      done_ = true;
      return;
    }
    unsigned count = mysql_num_fields(meta);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    columns_.reserve(count);
    cols_.resize(count);
    binds_.resize(count);
    for (unsigned i = 0; i < count; ++i) {
      columns_.emplace_back(fields[i].name, fields[i].name_length);
      Setup(fields[i], cols_[i], binds_[i]);
    }
    mysql_free_result(meta);
    if (mysql_stmt_bind_result(stmt_.get(), binds_.data()) != 0) Fail();
    else if (buffered && mysql_stmt_store_result(stmt_.get()) != 0) Fail();
  }
  ~StmtRows() override { Close(); }

  const std::vector<std::string>& Columns() const override { return columns_; }

  bool Next() override {
    if (done_) return false;
    int rc = mysql_stmt_fetch(stmt_.get());
    if (rc == MYSQL_NO_DATA) {
      done_ = true;
      return false;
    }
    if (rc == 1) {
      Fail();
      return false;
    }
    if (rc == MYSQL_DATA_TRUNCATED && !FetchTruncated()) return false;
    return true;
  }

  core::Value Take(std::size_t i) override {
    Column& c = cols_[i];
    if (c.is_null) return core::Null{};
    switch (c.kind) {
      case Kind::kInteger:
        if (c.is_unsigned && static_cast<std::uint64_t>(c.integer) > std::numeric_limits<std::int64_t>::max()) {
          return static_cast<std::uint64_t>(c.integer);
        }
        return c.integer;
      case Kind::kReal:
        return c.real;
      case Kind::kTime:
        return FromMysqlTime(c.time);
      case Kind::kText:
        return std::string(c.buffer.data(), c.length);
      case Kind::kBytes:
        return core::Bytes{std::string(c.buffer.data(), c.length)};
    }
    return core::Null{};
  }

  core::Error Err() const override { return err_; }

  core::Error Close() override {
    if (!stmt_) return {};
    done_ = true;
    core::Error err;
    if (mysql_stmt_free_result(stmt_.get()) != 0) err = lease_->conn().Failure(stmt_.get());
    stmt_.reset();
    lease_.reset();
    return err;
  }

 private:
  enum class Kind { kInteger, kReal, kTime, kText, kBytes };
  struct Column {
    Kind kind = Kind::kText;
    bool is_unsigned = false;
    std::int64_t integer = 0;
    double real = 0;
    MYSQL_TIME time{};
    std::vector<char> buffer;
    unsigned long length = 0;
    my_bool is_null = 0;
    my_bool error = 0;
  };

  static constexpr unsigned long kInitialBuffer = 256;

  static void Setup(const MYSQL_FIELD& field, Column& c, MYSQL_BIND& b) {
    b.is_null = &c.is_null;
    b.error = &c.error;
    b.length = &c.length;
    switch (field.type) {
      case MYSQL_TYPE_TINY:
      case MYSQL_TYPE_SHORT:
      case MYSQL_TYPE_INT24:
      case MYSQL_TYPE_LONG:
      case MYSQL_TYPE_LONGLONG:
      case MYSQL_TYPE_YEAR:
        c.kind = Kind::kInteger;
        c.is_unsigned = (field.flags & UNSIGNED_FLAG) != 0;
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &c.integer;
        b.is_unsigned = c.is_unsigned;
        return;
      case MYSQL_TYPE_FLOAT:
      case MYSQL_TYPE_DOUBLE:
        c.kind = Kind::kReal;
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &c.real;
        return;
      case MYSQL_TYPE_DATE:
      case MYSQL_TYPE_NEWDATE:
      case MYSQL_TYPE_DATETIME:
      case MYSQL_TYPE_DATETIME2:
      case MYSQL_TYPE_TIMESTAMP:
      case MYSQL_TYPE_TIMESTAMP2:
        c.kind = Kind::kTime;
        b.buffer_type = MYSQL_TYPE_DATETIME;
        b.buffer = &c.time;
        return;
      case MYSQL_TYPE_BIT:
      case MYSQL_TYPE_GEOMETRY:
        c.kind = Kind::kBytes;
        break;
      case MYSQL_TYPE_TINY_BLOB:
      case MYSQL_TYPE_MEDIUM_BLOB:
      case MYSQL_TYPE_LONG_BLOB:
      case MYSQL_TYPE_BLOB:
      case MYSQL_TYPE_STRING:
      case MYSQL_TYPE_VAR_STRING:
      case MYSQL_TYPE_VARCHAR:
        // Character set 63 is "binary": BINARY, VARBINARY and BLOB columns.
        c.kind = field.charsetnr == 63 ? Kind::kBytes : Kind::kText;
        break;
      default:  // DECIMAL, TIME, ENUM, SET, JSON, NULL: their text form
        c.kind = Kind::kText;
        break;
    }
    c.buffer.resize(std::max<unsigned long>(1, std::min<unsigned long>(field.length, kInitialBuffer)));
    b.buffer_type = MYSQL_TYPE_STRING;
    b.buffer = c.buffer.data();
    b.buffer_length = c.buffer.size();
  }

  // Re-reads the columns that did not fit their buffers, after growing them.
  bool FetchTruncated() {
    bool rebind = false;
    for (std::size_t i = 0; i < cols_.size(); ++i) {
      Column& c = cols_[i];
      if (!c.error || c.buffer.size() >= c.length) continue;
      c.buffer.resize(c.length);
      binds_[i].buffer = c.buffer.data();
      binds_[i].buffer_length = c.buffer.size();
      if (mysql_stmt_fetch_column(stmt_.get(), &binds_[i], static_cast<unsigned>(i), 0) != 0) {
        Fail();
        return false;
      }
      rebind = true;
    }
    if (rebind && mysql_stmt_bind_result(stmt_.get(), binds_.data()) != 0) {
      Fail();
      return false;
    }
    return true;
  }

  void Fail() {
    err_ = lease_->conn().Failure(stmt_.get());
    done_ = true;
  }

  SharedLease lease_;
  Stmt stmt_;
  std::vector<std::string> columns_;
  std::vector<Column> cols_;
  std::vector<MYSQL_BIND> binds_;
  core::Error err_;
  bool done_ = false;
};

std::pair<Rows, core::Error> QueryOn(const SharedLease& lease, std::string_view query, const Args& args,
                                     bool buffered) {
  auto [stmt, err] = Run(lease->conn(), query, args);
  if (err) return {Rows(), err};
  auto source = std::make_unique<StmtRows>(lease, std::move(stmt), buffered);
  if (core::Error bind_err = source->Err()) return {Rows(), bind_err};
  return {Rows(std::move(source)), core::Error()};
}

class MariaDbTransaction final : public Transaction {
 public:
  explicit MariaDbTransaction(SharedLease lease) : lease_(std::move(lease)) {}
  ~MariaDbTransaction() override { Rollback(); }

  std::pair<Result, core::Error> Exec(std::string_view query, const Args& args) override {
    if (!lease_) return {{}, ErrTxDone};
    return ExecOn(lease_->conn(), query, args);
  }
  std::pair<Rows, core::Error> Query(std::string_view query, const Args& args) override {
    if (!lease_) return {Rows(), ErrTxDone};
    // The transaction's one connection serves every statement, also those
    // run while these rows are being read (by a record hook, say): an
    // unread result would leave it out of sync and lose the rest of the rows.
    return QueryOn(lease_, query, args, /*buffered=*/true);
  }
  Row QueryRow(std::string_view query, const Args& args) override {
    auto [rows, err] = Query(query, args);
    return err ? Row(err) : Row(std::move(rows));
  }
  core::Error Commit() override { return End("COMMIT"); }
  core::Error Rollback() override { return End("ROLLBACK"); }

 private:
  core::Error End(std::string_view statement) {
    if (!lease_) return ErrTxDone;
    SharedLease lease = std::move(lease_);
    Connection& conn = lease->conn();
    if (mysql_real_query(conn.handle(), statement.data(), statement.size()) != 0) {
      core::Error err = conn.Failure();
      // The transaction's state is unknown; closing the connection ends it.
      conn.Discard();
      return err;
    }
    return {};
  }

  SharedLease lease_;  // empty once the transaction is done
};

class MariaDbDatabase final : public Database {
 public:
  explicit MariaDbDatabase(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}

  std::pair<Result, core::Error> Exec(std::string_view query, const Args& args) override {
    auto [lease, err] = Acquire();
    if (err) return {{}, err};
    return ExecOn(lease->conn(), query, args);
  }
  std::pair<Rows, core::Error> Query(std::string_view query, const Args& args) override {
    auto [lease, err] = Acquire();
    if (err) return {Rows(), err};
    // The rows keep this connection to themselves until they are closed.
    return QueryOn(lease, query, args, /*buffered=*/false);
  }
  Row QueryRow(std::string_view query, const Args& args) override {
    auto [rows, err] = Query(query, args);
    return err ? Row(err) : Row(std::move(rows));
  }
  std::pair<std::unique_ptr<Transaction>, core::Error> Begin() override {
    auto [lease, err] = Acquire();
    if (err) return {nullptr, err};
    Connection& conn = lease->conn();
    static constexpr std::string_view kStart = "START TRANSACTION";
    if (mysql_real_query(conn.handle(), kStart.data(), kStart.size()) != 0) return {nullptr, conn.Failure()};
    return {std::make_unique<MariaDbTransaction>(std::move(lease)), core::Error()};
  }

 private:
  std::pair<SharedLease, core::Error> Acquire() {
    auto [conn, err] = pool_->Take();
    if (err) return {nullptr, err};
    return {std::make_shared<Lease>(pool_, std::move(conn)), core::Error()};
  }

  std::shared_ptr<Pool> pool_;
};

}  // namespace

std::pair<std::shared_ptr<Database>, core::Error> OpenMariaDb(MariaDbConfig config) {
  std::call_once(library_once, [] { mysql_library_init(0, nullptr, nullptr); });
  auto pool = std::make_shared<Pool>(std::move(config));
  auto [conn, err] = pool->Take();
  if (err) return {nullptr, err};
  pool->Give(std::move(conn));
  return {std::make_shared<MariaDbDatabase>(std::move(pool)), core::Error()};
}

}  // namespace sql
