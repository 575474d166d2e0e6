// Decodes a unit list with the records library and builds the select of the
// units of one PersNumber through the record mapper, over a database of its
// own that answers no rows; prints what it got.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <projects_sync/quarn/db.h>
#include <projects_sync/quarn/dialect.h>
#include <projects_sync/quarn/logger.h>
#include <projects_sync/records/json.h>
#include <projects_sync/records/unit.h>
#include <projects_sync/records/unit_quarn.h>
#include <projects_sync/sql/sql.h>

namespace {

// Lets statements run without a server: they succeed with empty results, and only Begin reports an
// error.
class NoRows final : public sql::Database {
 public:
  std::pair<sql::Result, core::Error> Exec(std::string_view, const sql::Args&) override {
    return {sql::Result(), core::Error()};
  }
  std::pair<sql::Rows, core::Error> Query(std::string_view, const sql::Args&) override {
    return {sql::Rows(), core::Error()};
  }
  sql::Row QueryRow(std::string_view, const sql::Args&) override { return sql::Row(sql::Rows()); }
  std::pair<std::unique_ptr<sql::Transaction>, core::Error> Begin() override {
    return {nullptr, core::Errorf("no transactions here")};
  }
};

// Keeps the text of each statement it is told of, but the argument count of the latest one only,
// so the two belong together just when a single statement was sent.
class Statements final : public quarn::Logger {
 public:
  std::vector<std::string> sent;
  std::size_t args = 0;
  void Before(std::string_view query, const sql::Args& a) override {
    // Copied into a string of its own, as the view need not outlive the call.
    sent.emplace_back(query);
    args = a.size();
  }
  void After(std::string_view, const sql::Args&, std::chrono::nanoseconds, const core::Error&) override {}
};

}  // namespace

int main() {
  records::Units units;
  const char* list = R"([{"Id": 7, "PersNumber": 1000, "Name": "Finance", "BriefName": "FIN", "ParentId": null}])";
  if (const core::Error err = records::DecodeJson(list, units); err) {
    std::printf("decode failed: %s\n", err.Message().c_str());
    return 1;
  }
  // The fields are optional, so a missing one prints as "?" or -1. For the list above the line
  // reads "units: 1, first: FIN 1000".
  std::printf("units: %zu, first: %s %lld\n", units.size(), units.at(0).BriefName.value_or("?").c_str(),
              static_cast<long long>(units.at(0).PersNumber.value_or(-1)));

  // Held here as well as by the DB, so that main can read what was recorded after the select.
  auto statements = std::make_shared<Statements>();
  auto db = quarn::DB::New(std::make_shared<NoRows>(), std::make_shared<quarn::MySQLDialect>(), statements);
  const auto [found, err] =
      records::UnitScope(std::make_shared<const records::Unit>(), db).Where("`PersNumber` = ?", 1000).Select();
  if (err) {
    std::printf("select failed: %s\n", err.Message().c_str());
    return 1;
  }
  // Guards the sent[0] below and makes the argument count the one of that statement.
  if (statements->sent.size() != 1) {
    std::printf("statements sent: %zu\n", statements->sent.size());
    return 1;
  }
  std::printf("rows: %zu, arguments: %zu\nstatement: %s\n", found.size(), statements->args,
              statements->sent[0].c_str());
  return 0;
}
