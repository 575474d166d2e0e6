// bench_quarn_select: the mapper's reads and multi-row inserts against bare
// MariaDB Connector/C loops over the same statements.
//
// Reads 100,000 rows of a 17-column table with SelectAllFrom and with a bare
// prepared-statement fetch loop, alternating, and keeps each side's best
// round; then times InsertMulti of 10,000 rows against one bare multi-row
// prepared insert. The insert table has 5 bound columns, because a prepared
// statement takes at most 65,535 placeholders. Needs MARIADB_TEST_SOCKET
// (scripts/start-mariadb.sh); works in its own database "bench_quarn",
// dropped at the end. Prints rows per second for each side and, last, the
// ratio of bare select throughput to ours.
#include <mysql.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "horal/horal.h"
#include "quarn/binding.h"
#include "quarn/db.h"
#include "quarn/strings.h"
#include "sql/mariadb.h"

// Times the same reads and writes twice, through the quarn mapper and through a hand-written
// prepared-statement loop. Two record types describe their tables to the mapper, which creates
// them and reads or writes them from that description; the bare side gets its column list from the
// same description and binds its buffers by hand. main runs in a fixed order: database, filled
// table, select rounds, row-count check, insert rounds, report, drop. A failure at a checked step
// ends the process, so the figures appear only after both sides have done their full work.
template <>
struct quarn::TypeNameOf<horal::Time> {
  // An explicit specialization must be declared before anything instantiates the primary template
  // for the type, so it stands above the records with horal::Time fields.
  static constexpr std::string_view value = "horal.Time";
};

namespace {

using quarn::BindField;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 100'000;
// At five placeholders a row this makes 50,000, under the limit of 65,535; five columns allow at
// most 13,107 rows in one statement.
constexpr int kInsertRows = 10'000;
constexpr int kRounds = 9;

// The unit's 17 columns.
struct BenchUnit : quarn::BoundRecord<BenchUnit> {
  std::int64_t Id = 0;
  std::string OrgInn;
  // The optional fields are the ones that can hold NULL: the fill leaves ParentId empty in the
  // first row and both CloseOrder columns empty in all rows.
  std::optional<std::string> Name;
  std::optional<std::int64_t> ParentId;
  std::int64_t LevelIdx = 0;
  std::int64_t IsHidden = 0;
  std::optional<std::string> OKVED;
  std::optional<std::string> BriefName;
  std::optional<std::string> CreateOrderNo;
  std::optional<horal::Time> CreateOrderDate;
  std::optional<std::string> CloseOrderNo;
  std::optional<horal::Time> CloseOrderDate;
  std::optional<std::string> ChiefName;
  std::optional<std::int64_t> PersNumber;
  std::string Code;
  std::optional<std::int64_t> SortNumber;
  std::optional<std::string> ChiefTabN;

  // Built on the first call and kept until the program exits, so the returned reference stays
  // valid for every later use.
  static const quarn::FieldTable<BenchUnit>& Fields() {
    static const quarn::FieldTable<BenchUnit> fields({
        BindField<BenchUnit, &BenchUnit::Id>("Id", {.quarn = "id,pk"}),
        BindField<BenchUnit, &BenchUnit::OrgInn>("OrgInn", {.quarn = "OrgInn"}),
        BindField<BenchUnit, &BenchUnit::Name>("Name", {.quarn = "Name"}),
        BindField<BenchUnit, &BenchUnit::ParentId>("ParentId", {.quarn = "ParentId"}),
        BindField<BenchUnit, &BenchUnit::LevelIdx>("LevelIdx", {.quarn = "LevelIdx"}),
        BindField<BenchUnit, &BenchUnit::IsHidden>("IsHidden", {.quarn = "IsHidden"}),
        BindField<BenchUnit, &BenchUnit::OKVED>("OKVED", {.quarn = "OKVED"}),
        BindField<BenchUnit, &BenchUnit::BriefName>("BriefName", {.quarn = "BriefName"}),
        BindField<BenchUnit, &BenchUnit::CreateOrderNo>("CreateOrderNo", {.quarn = "CreateOrderNo"}),
        BindField<BenchUnit, &BenchUnit::CreateOrderDate>("CreateOrderDate", {.quarn = "CreateOrderDate"}),
        BindField<BenchUnit, &BenchUnit::CloseOrderNo>("CloseOrderNo", {.quarn = "CloseOrderNo"}),
        BindField<BenchUnit, &BenchUnit::CloseOrderDate>("CloseOrderDate", {.quarn = "CloseOrderDate"}),
        BindField<BenchUnit, &BenchUnit::ChiefName>("ChiefName", {.quarn = "ChiefName"}),
        BindField<BenchUnit, &BenchUnit::PersNumber>("PersNumber", {.quarn = "PersNumber"}),
        BindField<BenchUnit, &BenchUnit::Code>("Code", {.quarn = "Code"}),
        BindField<BenchUnit, &BenchUnit::SortNumber>("SortNumber", {.quarn = "SortNumber"}),
        BindField<BenchUnit, &BenchUnit::ChiefTabN>("ChiefTabN", {.quarn = "ChiefTabN"}),
    });
    return fields;
  }
  // Calling Fields() while this static is being built completes the field table first, so it is
  // also destroyed after this one.
  static const quarn::Table& TheTable() {
    static const quarn::StructTable<BenchUnit> table(Fields().Info("BenchUnit", "", "bench_unit"));
    return table;
  }
};

// The rows of the insert timing: a key and five bound columns.
struct BenchRow : quarn::BoundRecord<BenchRow> {
  std::int64_t Id = 0;
  std::string Code;
  std::optional<std::string> Name;
  std::int64_t Level = 0;
  std::optional<std::int64_t> Parent;
  std::optional<horal::Time> Since;

  static const quarn::FieldTable<BenchRow>& Fields() {
    static const quarn::FieldTable<BenchRow> fields({
        BindField<BenchRow, &BenchRow::Id>("Id", {.quarn = "id,pk"}),
        BindField<BenchRow, &BenchRow::Code>("Code", {.quarn = "code"}),
        BindField<BenchRow, &BenchRow::Name>("Name", {.quarn = "name"}),
        BindField<BenchRow, &BenchRow::Level>("Level", {.quarn = "level"}),
        BindField<BenchRow, &BenchRow::Parent>("Parent", {.quarn = "parent"}),
        BindField<BenchRow, &BenchRow::Since>("Since", {.quarn = "since"}),
    });
    return fields;
  }
  static const quarn::Table& TheTable() {
    static const quarn::StructTable<BenchRow> table(Fields().Info("BenchRow", "", "bench_row"));
    return table;
  }
};

// std::exit does not unwind the stack, so main's locals are not destroyed and the database stays
// behind; the next run copes through its IF NOT EXISTS and DROP TABLE IF EXISTS statements.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_quarn_select: %s\n", what.c_str());
  std::exit(1);
}

void Check(const core::Error& err, const std::string& what) {
  if (err) Die(what + ": " + err.Message());
}

// A bare connection for the Connector/C side.
class BareConnection {
 public:
  BareConnection(const std::string& socket, const std::string& database) : mysql_(mysql_init(nullptr)) {
    // Connection options take effect only when set before mysql_real_connect.
    mysql_optionsv(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // The host "localhost" with a socket path goes over the Unix socket, the same route
    // config.unix_socket gives the mapper's side.
    if (mysql_real_connect(mysql_, "localhost", "root", "", database.c_str(), 0, socket.c_str(), 0) == nullptr) {
      Die(std::string("bare connect: ") + mysql_error(mysql_));
    }
  }
  ~BareConnection() { mysql_close(mysql_); }
  MYSQL* get() { return mysql_; }

 private:
  MYSQL* mysql_;
};

// Fetches every row of query into fixed buffers; the number of rows.
long BareSelect(MYSQL* mysql, const std::string& query) {
  // Prepares and executes the text, picks a buffer for each column from the result's metadata,
  // then fetches row by row into those same buffers. The result is not stored on the client first,
  // so rows are read from the connection as the loop runs.
  MYSQL_STMT* stmt = mysql_stmt_init(mysql);
  if (mysql_stmt_prepare(stmt, query.data(), query.size()) != 0 || mysql_stmt_execute(stmt) != 0) {
    Die(std::string("bare select: ") + mysql_stmt_error(stmt));
  }
  MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
  unsigned count = mysql_num_fields(meta);
  MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  struct Column {
    std::int64_t integer = 0;
    MYSQL_TIME time{};
    char text[256];
    unsigned long length = 0;
    my_bool is_null = 0;
  };
  // Both vectors get their full size here and never grow, because the binds keep raw pointers into
  // columns until the last fetch.
  std::vector<Column> columns(count);
  std::vector<MYSQL_BIND> binds(count);
  for (unsigned i = 0; i < count; ++i) {
    MYSQL_BIND& b = binds[i];
    b = MYSQL_BIND{};
    b.is_null = &columns[i].is_null;
    b.length = &columns[i].length;
    // Both integer widths are read into one 64-bit buffer, with the library widening the smaller;
    // any type not named here is read as text of up to 256 bytes.
    switch (fields[i].type) {
      case MYSQL_TYPE_LONG:
      case MYSQL_TYPE_LONGLONG:
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &columns[i].integer;
        break;
      case MYSQL_TYPE_DATETIME:
        b.buffer_type = MYSQL_TYPE_DATETIME;
        b.buffer = &columns[i].time;
        break;
      default:
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = columns[i].text;
        b.buffer_length = sizeof columns[i].text;
    }
  }
  // The fields array belongs to this metadata, so it is released only after the loop has read the
  // column types.
  mysql_free_result(meta);
  mysql_stmt_bind_result(stmt, binds.data());
  long rows = 0;
  unsigned long checksum = 0;
  // Any result but 0 ends the loop, be it the end of the data, an error or a reported truncation;
  // a short read then shows up in main's comparison with kRows.
  while (mysql_stmt_fetch(stmt) == 0) {
    ++rows;
    checksum += columns[0].length;
  }
  mysql_stmt_close(stmt);
  if (checksum == 42) std::puts("");  // keeps the reads from being optimised away
  return rows;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The best of kRounds timings of f, each after an untimed setup.
double Best(const std::function<void()>& setup, const std::function<void()>& f) {
  // Larger than any real timing, so the first round always replaces it.
  double best = 1e100;
  for (int round = 0; round < kRounds; ++round) {
    // Runs before the clock starts, so its cost is left out of the result.
    setup();
    auto start = Clock::now();
    f();
    best = std::min(best, Seconds(Clock::now() - start));
  }
  return best;
}

}  // namespace

int main() {
  const char* socket = std::getenv("MARIADB_TEST_SOCKET");
  if (socket == nullptr || *socket == '\0') {
    Die("MARIADB_TEST_SOCKET is not set: start the server with `eval \"$(scripts/start-mariadb.sh)\"`");
  }
  const std::string database = "bench_quarn";
  sql::MariaDbConfig config;
  config.unix_socket = socket;
  config.user = "root";
  {
    // This connection names no database, since bench_quarn may not exist yet. The block ends its
    // use before the second connection, which does name it.
    auto [server, err] = sql::OpenMariaDb(config);
    Check(err, "connect");
    Check(server->Exec("CREATE DATABASE IF NOT EXISTS " + database, {}).second, "create database");
  }
  config.database = database;
  auto [sqlDb, err] = sql::OpenMariaDb(config);
  Check(err, "connect");
  auto db = quarn::DB::New(sqlDb, std::make_shared<quarn::MySQLDialect>());

  Check(db->Exec("DROP TABLE IF EXISTS bench_unit", {}).second, "drop");
  Check(BenchUnit::TheTable().CreateTableIfNotExists(*db).second, "create bench_unit");
  // MariaDB's sequence table supplies one row per number, and the key is left to the table. For
  // seq = 7 the row has Name "Unit 7", ParentId 3, LevelIdx 2, Code "000007" and a creation date
  // of 2020-01-01 00:07:00; seq = 1 gets a NULL ParentId.
  Check(db->Exec("INSERT INTO bench_unit (OrgInn, Name, ParentId, LevelIdx, IsHidden, OKVED, BriefName, "
                 "CreateOrderNo, CreateOrderDate, CloseOrderNo, CloseOrderDate, ChiefName, PersNumber, Code, "
                 "SortNumber, ChiefTabN) SELECT '7701234567', CONCAT('Unit ', seq), IF(seq > 1, seq DIV 2, NULL), "
                 "seq MOD 5, 0, '85.22', CONCAT('U', seq), CONCAT('No ', seq), '2020-01-01 00:00:00' + "
                 "INTERVAL seq MINUTE, NULL, NULL, 'Chief Name', seq, LPAD(seq, 6, '0'), seq, CONCAT('T', seq) "
                 "FROM seq_1_to_" + std::to_string(kRows),
                 {}).second,
        "fill bench_unit");

  // Reads: the statement SelectAllFrom sends, also run bare.
  BareConnection bare(socket, database);
  const std::string select =
      "SELECT " + quarn::Join(db->QualifiedColumns(BenchUnit::TheTable()), ", ") + " FROM `bench_unit` ";
  std::size_t ours_rows = 0;
  long bare_rows = 0;
  double bare_best = 1e100;
  double ours_best = 1e100;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    bare_rows = BareSelect(bare.get(), select);
    bare_best = std::min(bare_best, Seconds(Clock::now() - start));
    start = Clock::now();
    auto [records, selectErr] = db->SelectAllFrom(BenchUnit::TheTable(), "", {});
    Check(selectErr, "SelectAllFrom");
    ours_rows = records.size();
    // The clock is read while records is still alive, so freeing the records is not timed.
    ours_best = std::min(ours_best, Seconds(Clock::now() - start));
  }
  // Throughput is computed from kRows, so both sides must have read exactly that many rows.
  if (ours_rows != kRows || bare_rows != kRows) Die("row counts differ");

  // Inserts: InsertMulti against one bare multi-row prepared insert.
  Check(db->Exec("DROP TABLE IF EXISTS bench_row", {}).second, "drop");
  Check(BenchRow::TheTable().CreateTableIfNotExists(*db).second, "create bench_row");
  // Sized once and never resized: pointers, and later the binds, hold addresses inside these rows.
  std::vector<BenchRow> rows(kInsertRows);
  std::vector<quarn::Struct*> pointers;
  for (int i = 0; i < kInsertRows; ++i) {
    rows[i].Code = fmt::format("{:06}", i);
    rows[i].Name = fmt::format("Row {}", i);
    rows[i].Level = i % 7;
    // Row 0 keeps no parent and so exercises NULL; row 7 gets parent 3.
    if (i > 0) rows[i].Parent = i / 2;
    rows[i].Since = horal::Time::FromUnix(1'600'000'000 + i, 0);
    pointers.push_back(&rows[i]);
  }
  // Every insert round, on either side, starts from an empty table.
  auto truncate = [&] { Check(db->Exec("TRUNCATE bench_row", {}).second, "truncate"); };
  double insert_ours = Best(truncate, [&] { Check(db->InsertMulti(pointers), "InsertMulti"); });
  // The text is put together once, outside the timing, while its prepare is repeated and timed in
  // each round.
  std::string insert = "INSERT INTO `bench_row` (`code`, `name`, `level`, `parent`, `since`) VALUES ";
  for (int i = 0; i < kInsertRows; ++i) insert += i == 0 ? "(?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?)";
  double insert_bare = Best(truncate, [&] {
    // These arrays own what the binds point to, so they must keep their size and live until the
    // execute below. Filling them is part of the bare side's time.
    std::vector<MYSQL_BIND> binds(kInsertRows * 5);
    std::vector<std::int64_t> levels(kInsertRows), parents(kInsertRows);
    std::vector<my_bool> parent_null(kInsertRows);
    std::vector<std::string> since(kInsertRows);
    for (int i = 0; i < kInsertRows; ++i) {
      MYSQL_BIND* b = &binds[i * 5];
      b[0] = MYSQL_BIND{};
      b[0].buffer_type = MYSQL_TYPE_STRING;
      b[0].buffer = rows[i].Code.data();
      b[0].buffer_length = rows[i].Code.size();
      b[1] = MYSQL_BIND{};
      b[1].buffer_type = MYSQL_TYPE_STRING;
      b[1].buffer = rows[i].Name->data();
      b[1].buffer_length = rows[i].Name->size();
      levels[i] = rows[i].Level;
      b[2] = MYSQL_BIND{};
      b[2].buffer_type = MYSQL_TYPE_LONGLONG;
      b[2].buffer = &levels[i];
      // The 0 is only a filler for a missing parent; the is_null flag is what makes the column
      // NULL.
      parents[i] = rows[i].Parent.value_or(0);
      parent_null[i] = !rows[i].Parent.has_value();
      b[3] = MYSQL_BIND{};
      b[3].buffer_type = MYSQL_TYPE_LONGLONG;
      b[3].buffer = &parents[i];
      b[3].is_null = &parent_null[i];
      // Name and Since are dereferenced without a test because the loop above sets both in every
      // row. The text is kept in since, as the bind stores only its address.
      since[i] = rows[i].Since->String();
      b[4] = MYSQL_BIND{};
      b[4].buffer_type = MYSQL_TYPE_STRING;
      b[4].buffer = since[i].data();
      b[4].buffer_length = since[i].size();
    }
    MYSQL_STMT* stmt = mysql_stmt_init(bare.get());
    // The steps depend on each other, and || stops at the first failure, so the message comes from
    // the step that failed.
    if (mysql_stmt_prepare(stmt, insert.data(), insert.size()) != 0 || mysql_stmt_bind_param(stmt, binds.data()) != 0 ||
        mysql_stmt_execute(stmt) != 0) {
      Die(std::string("bare insert: ") + mysql_stmt_error(stmt));
    }
    mysql_stmt_close(stmt);
  });

  std::printf("InsertMulti      %d rows: %10.0f rows/s\n", kInsertRows, kInsertRows / insert_ours);
  std::printf("bare insert      %d rows: %10.0f rows/s\n", kInsertRows, kInsertRows / insert_bare);
  std::printf("SelectAllFrom   %d rows: %10.0f rows/s\n", kRows, kRows / ours_best);
  std::printf("bare Connector/C %d rows: %10.0f rows/s\n", kRows, kRows / bare_best);
  // With equal row counts, the throughput ratio is the inverse ratio of times: 0.15 s for ours
  // against 0.10 s bare gives 1.5, so above 1 the mapper is slower.
  std::printf("ratio bare/ours (select): %.3f\n", ours_best / bare_best);
  Check(db->Exec("DROP DATABASE " + database, {}).second, "drop database");
  return 0;
}
