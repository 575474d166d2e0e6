// bench_records_prepare: Units::PrepareFormulars against the mapper's bare
// SelectAllFrom of the same rows.
//
// 5,000 units (every odd one with a PersNumber) hold 50,000 forms, half of
// them linked by PersNumber, half by OrgDiv. Each round prepares the forms
// of a fresh copy of the units (one statement, then the distribution into
// the units' caches) and, alternating, runs SelectAllFrom with the same
// statement text and arguments; each side keeps its best round. Prints both
// times and, last, their ratio. Needs MARIADB_TEST_SOCKET
// (scripts/start-mariadb.sh); works in its own database "bench_records",
// dropped at the end.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "quarn/db.h"
#include "records/formular_quarn.h"
#include "records/unit_quarn.h"
#include "sql/mariadb.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kUnits = 5'000;
constexpr int kFormulars = 50'000;
constexpr int kRounds = 5;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_records_prepare: %s\n", what.c_str());
  std::exit(1);
}

void Check(const core::Error& err, const std::string& what) {
  if (err) Die(what + ": " + err.Message());
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

records::Units MakeUnits() {
  records::Units units(kUnits);
  for (int i = 0; i < kUnits; ++i) {
    records::Unit& unit = units[i];
    unit.Id = i + 1;
    unit.Code = fmt::format("{:06}", unit.Id);
    if (unit.Id % 2 == 1) unit.PersNumber = 100'000 + unit.Id;
  }
  return units;
}

}  // namespace

int main() {
  const char* socket = std::getenv("MARIADB_TEST_SOCKET");
  if (socket == nullptr || *socket == '\0') {
    Die("MARIADB_TEST_SOCKET is not set: start the server with `eval \"$(scripts/start-mariadb.sh)\"`");
  }
  const std::string database = "bench_records";
  sql::MariaDbConfig config;
  config.unix_socket = socket;
  config.user = "root";
  {
    auto [server, err] = sql::OpenMariaDb(config);
    Check(err, "connect");
    Check(server->Exec("DROP DATABASE IF EXISTS " + database, {}).second, "drop database");
    Check(server->Exec("CREATE DATABASE " + database + " CHARACTER SET utf8mb4", {}).second, "create database");
  }
  config.database = database;
  auto [sqlDb, err] = sql::OpenMariaDb(config);
  Check(err, "connect");
  auto db = quarn::DB::New(sqlDb, std::make_shared<quarn::MySQLDialect>());
  records::Formular().SetDefaultDB(db);

  Check(db->CreateTableIfNotExists(records::FormularView().StructInfo()).second, "create formular_view");
  // Unit names with spaces around them, so that the load hook has work.
  Check(db->Exec(fmt::format("INSERT INTO formular_view SELECT seq, seq, seq, seq, 'main', '2020-09-01', "
                             "IF(seq MOD 3 = 0, '2030-06-30', NULL), 'Доцент', 'доц.', '2020-09-01', 'teacher', "
                             "seq MOD 9, CONCAT('  Кафедра ', seq MOD {0} + 1, ' '), NULL, LPAD(seq MOD {0} + 1, 6, "
                             "'0'), 'Chief Name', 0.5, seq MOD 2, seq MOD {0} + 1, IF((seq MOD {0} + 1) MOD 2 = 1, "
                             "100000 + seq MOD {0} + 1, NULL) FROM seq_1_to_{1}",
                             kUnits, kFormulars),
                 {})
            .second,
        "fill formular_view");

  const records::Units units = MakeUnits();
  // The statement PrepareFormulars sends, for the bare read.
  quarn::WhereTail same = records::FormularSQL.Where("PersNumber IN (?) OR OrgDiv IN (?)", units.GetPersNumbers(),
                                                     units.GetUnitIds())
                              .getTail();
  Check(same.err, "tail");

  double prepare = 1e100;
  double bare = 1e100;
  for (int round = 0; round < kRounds; ++round) {
    records::Units fresh = units;
    auto start = Clock::now();
    fresh.PrepareFormulars(false, false);
    prepare = std::min(prepare, Seconds(Clock::now() - start));
    if (fresh.GetFormulars().size() != static_cast<std::size_t>(kFormulars)) Die("PrepareFormulars missed forms");

    start = Clock::now();
    auto [read, readErr] = db->SelectAllFrom(records::FormularView(), same.tail, same.args);
    bare = std::min(bare, Seconds(Clock::now() - start));
    Check(readErr, "SelectAllFrom");
    if (read.size() != static_cast<std::size_t>(kFormulars)) Die("SelectAllFrom missed forms");
  }
  std::printf("PrepareFormulars of %d units holding %d forms: %.1f ms\n", kUnits, kFormulars, prepare * 1e3);
  std::printf("SelectAllFrom of the same rows: %.1f ms\n", bare * 1e3);
  std::printf("ratio: %.2f (target: at most 1.5)\n", prepare / bare);
  Check(db->Exec("DROP DATABASE " + database, {}).second, "drop database");
  return 0;
}
