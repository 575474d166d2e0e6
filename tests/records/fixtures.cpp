/*
 * Builds the two kinds of DB the records tests run against, one over a recording database and one
 * over the scratch database of a real server, and points the default handles of the four record
 * kinds at it. Both fixtures make their DB first and then pass it to the guard, which shares
 * ownership of it through global handles. Those globals mean that two fixtures alive at once
 * replace and then clear each other's handles.
 */
#include "fixtures.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "records/formular_quarn.h"
#include "records/person_quarn.h"
#include "records/timesheet_row_quarn.h"
#include "records/unit_quarn.h"
#include "support/mariadb/mariadb_fixture.h"

namespace records_test {

namespace {

std::string SchemaScript() {
  std::ifstream in(RECORDS_SCHEMA_SQL);
  if (!in) throw std::runtime_error("cannot read " RECORDS_SCHEMA_SQL);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::vector<std::string> NumberedDialect::Placeholders(int start, int count) const {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(Placeholder(start + i));
  return out;
}

DefaultHandles::DefaultHandles(std::shared_ptr<quarn::DB> db) {
  records::defaultDB_Unit = db;
  records::defaultDB_Person = db;
  records::defaultDB_Formular = db;
  records::defaultDB_TimesheetRow = db;
}

// Resets to null instead of restoring the earlier handles, so guards do not nest.
DefaultHandles::~DefaultHandles() {
  records::defaultDB_Unit.reset();
  records::defaultDB_Person.reset();
  records::defaultDB_Formular.reset();
  records::defaultDB_TimesheetRow.reset();
}

// Initialisation follows the order of the members in the struct: db reads sql and log, and
// defaults reads db.
Recorded::Recorded(std::shared_ptr<const quarn::Dialect> dialect)
    : db(quarn::DB::New(sql, std::move(dialect), log)), defaults(db) {}

namespace {

// The schema is made on a connection that accepts several statements; the
// records are served on an ordinary one.
std::shared_ptr<quarn::DB> ServedDB(const std::shared_ptr<StatementLog>& log) {
  auto schema = test_support::OpenScratch(true);
  if (auto [result, err] = schema->Exec(SchemaScript(), {}); err) {
    throw std::runtime_error("schema.sql: " + err.Message());
  }
  return quarn::DB::New(test_support::OpenScratch(), std::make_shared<quarn::MySQLDialect>(), log);
}

}  // namespace

Served::Served() : db(ServedDB(log)), defaults(db) {}

void Served::Run(const std::string& statement) const {
  if (auto [result, err] = db->Exec(statement, {}); err) throw std::runtime_error(statement + ": " + err.Message());
}

}  // namespace records_test
