// Shared fixtures of the quarn tests: test record types, a logger that keeps
// what it saw, a dialect whose methods can be switched, and a DB over the
// recording database of tests/support/sql.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quarn/binding.h"
#include "quarn/db.h"
#include "quarn/tx.h"
#include "support/sql/recording_database.h"

namespace quarn_test {

// Hooks a test gives a record, by name.
struct Hooks {
  std::map<std::string, std::any, std::less<>> byName;
  std::any Find(std::string_view name) const {
    auto it = byName.find(name);
    return it == byName.end() ? std::any() : it->second;
  }
};

// A table record: item (id key, name, size).
struct Item : quarn::BoundRecord<Item> {
  std::int64_t Id = 0;
  std::string Name;
  std::optional<std::int64_t> Size;
  Hooks hooks;

  static const quarn::FieldTable<Item>& Fields();
  static const quarn::Table& TheTable();
  std::any Method(std::string_view name) override { return hooks.Find(name); }
};

// A view record in a schema: app.note (text, at).
struct Note : quarn::BoundStruct<Note> {
  std::string Text;
  std::optional<core::Timestamp> At;
  Hooks hooks;

  static const quarn::FieldTable<Note>& Fields();
  static const quarn::View& TheView();
  const quarn::View& View() const override { return TheView(); }
  std::any Method(std::string_view name) override { return hooks.Find(name); }
};

// A view without columns.
struct Empty : quarn::BoundStruct<Empty> {
  static const quarn::FieldTable<Empty>& Fields();
  static const quarn::View& TheView();
  const quarn::View& View() const override { return TheView(); }
};

// A MySQL dialect whose methods and placeholders tests may change.
class SwitchDialect : public quarn::Dialect {
 public:
  quarn::DefaultValuesKind defaultValues = quarn::EmptyColumnLists;
  quarn::LastInsertIdKind lastInsertId = quarn::ByDriverResult;
  quarn::SelectLimitKind selectLimit = quarn::LimitClause;
  bool numbered = false;  // "$n" placeholders and double-quoted identifiers

  std::string ColumnDefinitionForField(const quarn::FieldInfo& field) const override {
    return mysql.ColumnDefinitionForField(field);
  }
  std::string ColumnDefinitionPostQueryForField(const quarn::StructInfo& s, const quarn::FieldInfo& f) const override {
    return mysql.ColumnDefinitionPostQueryForField(s, f);
  }
  quarn::DefaultValuesKind DefaultValuesMethod() const override { return defaultValues; }
  quarn::LastInsertIdKind LastInsertIdMethod() const override { return lastInsertId; }
  std::string Placeholder(int n) const override { return numbered ? "$" + std::to_string(n) : "?"; }
  std::vector<std::string> Placeholders(int start, int count) const override {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(Placeholder(start + i));
    return out;
  }
  std::string QuoteIdentifier(std::string_view name) const override {
    return numbered ? "\"" + std::string(name) + "\"" : mysql.QuoteIdentifier(name);
  }
  quarn::SelectLimitKind SelectLimitMethod() const override { return selectLimit; }
  std::string String() const override { return "switch"; }

 private:
  quarn::MySQLDialect mysql;
};

// Keeps every Before and After it was told.
class RecordingLogger : public quarn::Logger {
 public:
  struct Entry {
    std::string what;  // "before" or "after"
    std::string query;
    sql::Args args;
    std::chrono::nanoseconds duration{0};
    core::Error err;
  };
  std::vector<Entry> entries;

  void Before(std::string_view query, const sql::Args& args) override {
    entries.push_back({"before", std::string(query), args, {}, {}});
  }
  void After(std::string_view query, const sql::Args& args, std::chrono::nanoseconds duration,
             const core::Error& err) override {
    entries.push_back({"after", std::string(query), args, duration, err});
  }
};

// A DB over a fresh recording database.
struct Recorded {
  std::shared_ptr<test_support::RecordingDatabase> sql = std::make_shared<test_support::RecordingDatabase>();
  std::shared_ptr<SwitchDialect> dialect = std::make_shared<SwitchDialect>();
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<quarn::DB> db = quarn::DB::New(sql, dialect, logger);
};

}  // namespace quarn_test
