// Querier: statement execution, tags, hooks, and the SQL fragments.
#include "quarn/querier.h"

#include <fmt/core.h>

#include "core/fatal.h"
#include "quarn/db.h"
#include "quarn/strings.h"

namespace quarn {

using Clock = std::chrono::steady_clock;

// dbForCallbacks is kept as a plain pointer, so it must stay valid for as long as this Querier can
// call hooks; keepAlive is what guarantees that when the owner may go first.
Querier::Querier(std::shared_ptr<sql::Executor> dbtx, std::shared_ptr<const Dialect> dialect,
                 std::shared_ptr<Logger> logger, DB* dbForCallbacks, std::shared_ptr<const DB> keepAlive)
    : dbtx_(std::move(dbtx)),
      dialect_(std::move(dialect)),
      logger_(std::move(logger)),
      dbForCallbacks_(dbForCallbacks),
      keepAlive_(std::move(keepAlive)) {}

// A DB's own Querier has no keepAlive_, so its copy obtains one through shared_from_this, which
// needs the DB to be held by a shared_ptr already. Copies of copies just share the pointer they
// find.
Querier::Querier(const Querier& other)
    : dbtx_(other.dbtx_),
      tag_(other.tag_),
      dialect_(other.dialect_),
      logger_(other.logger_),
      dbForCallbacks_(other.dbForCallbacks_),
      keepAlive_(other.keepAlive_ ? other.keepAlive_ : other.dbForCallbacks_->shared_from_this()) {}

void Querier::logBefore(std::string_view query, const sql::Args& args) const {
  // The logger may be null; testing it here and in logAfter spares the execution methods the
  // check.
  if (logger_) logger_->Before(query, args);
}

void Querier::logAfter(std::string_view query, const sql::Args& args, std::chrono::nanoseconds duration,
                       const core::Error& err) const {
  if (logger_) logger_->After(query, args, duration, err);
}

std::pair<sql::Result, core::Error> Querier::Exec(std::string_view query, const sql::Args& args) const {
  logBefore(query, args);
  auto start = Clock::now();
  // Sent once whatever the error, unlike in Query: a repeated write could take effect twice.
  auto [result, err] = dbtx_->Exec(query, args);
  logAfter(query, args, Clock::now() - start, err);
  return {result, err};
}

std::pair<sql::Rows, core::Error> Querier::Query(std::string_view query, const sql::Args& args) const {
  logBefore(query, args);
  auto start = Clock::now();
  auto [rows, err] = dbtx_->Query(query, args);
  // Only the invalid-connection error repeats the query; another error or a success ends the loop.
  // With kMaxReissues at 3 the query is sent at most four times, and the logged duration spans all
  // attempts while the logged error is that of the last one.
  for (int reissued = 0; err.Is(sql::ErrInvalidConn) && reissued < kMaxReissues; ++reissued) {
    std::tie(rows, err) = dbtx_->Query(query, args);
  }
  logAfter(query, args, Clock::now() - start, err);
  return {std::move(rows), err};
}

sql::Row Querier::QueryRow(std::string_view query, const sql::Args& args) const {
  logBefore(query, args);
  auto start = Clock::now();
  sql::Row row = dbtx_->QueryRow(query, args);
  logAfter(query, args, Clock::now() - start, core::Error());
  return row;
}

Querier Querier::Tagged(std::string tag) const {
  // The tag sits inside a comment of every statement: a "*/" of its own
  // (say, from a formatted argument) must not end that comment early.
  for (std::size_t at = tag.find("*/"); at != std::string::npos; at = tag.find("*/", at)) tag.insert(at + 1, " ");
  // Going through the copy constructor makes the tagged Querier keep the DB alive. The tag is set
  // before the copy is handed out, so no caller sees a Querier change.
  Querier tagged = *this;
  tagged.tag_ = std::move(tag);
  return tagged;
}

std::string Querier::head(std::string_view command) const {
  if (tag_.empty()) return std::string(command);
  return fmt::format("{} /* {} */", command, tag_);
}

std::string Querier::ColumnDefinitionForField(const FieldInfo& field) const {
  return dialect_->ColumnDefinitionForField(field);
}
std::string Querier::ColumnDefinitionPostQueryForField(const StructInfo& structInfo, const FieldInfo& field) const {
  return dialect_->ColumnDefinitionPostQueryForField(structInfo, field);
}
DefaultValuesKind Querier::DefaultValuesMethod() const { return dialect_->DefaultValuesMethod(); }
LastInsertIdKind Querier::LastInsertIdMethod() const { return dialect_->LastInsertIdMethod(); }
std::string Querier::Placeholder(int n) const { return dialect_->Placeholder(n); }
std::vector<std::string> Querier::Placeholders(int start, int count) const {
  return dialect_->Placeholders(start, count);
}
std::string Querier::QuoteIdentifier(std::string_view name) const { return dialect_->QuoteIdentifier(name); }
SelectLimitKind Querier::SelectLimitMethod() const { return dialect_->SelectLimitMethod(); }

// Looks the hook up on the record and lets DispatchHook choose the argument by the hook's
// signature. A hook that takes the Querier gets this one, tag and transaction included, whereas
// one that takes the DB works outside an open transaction.
core::Error Querier::callStructMethod(Struct& record, std::string_view name) const {
  // Hooks get the DB that owns this querier, or began its transaction.
  struct Context {
    DB& db;
    const Querier& querier;
    DB& first() const { return db; }
    const Querier& second() const { return querier; }
    // The any holds a DB*, so a hook must cast it to exactly that pointer type.
    std::any asAny() const { return std::any(&db); }
  };
  return DispatchHook(record.Method(name), name, Context{*dbForCallbacks_, *this});
}

// Schema and name are quoted separately, so the dot stays outside the quotes: schema app and view
// users give `app`.`users` in MySQL.
std::string Querier::QualifiedView(const View& view) const {
  std::string schema = view.Schema();
  std::string name = QuoteIdentifier(view.Name());
  return schema.empty() ? name : QuoteIdentifier(schema) + "." + name;
}

std::vector<std::string> Querier::QualifiedColumns(const View& view) const {
  std::vector<std::string> columns = view.Columns();
  // Built once before the loop, as the prefix is the same for each column.
  std::string qualified = QualifiedView(view);
  for (std::string& column : columns) column = qualified + "." + QuoteIdentifier(column);
  return columns;
}

std::string Querier::EscapeTableName(std::string_view name) const { return QuoteIdentifier(name); }

std::vector<core::Value> Querier::ValueForSQL(const Arg& value) const { return value.values(); }

std::string Querier::OperatorAndPlaceholderOfValueForSQL(const Arg& value, int n) const {
  switch (value.kind()) {
    case Arg::Kind::kAbsent:
      return " IS NULL";
    // A list still yields a single placeholder, whatever its length.
    case Arg::Kind::kList:
      return " IN (" + Placeholder(n) + ")";
    case Arg::Kind::kSingle:
      break;
  }
  return " = " + Placeholder(n);
}

std::vector<std::string> Querier::SplitConditionByPlaceholders(std::string_view condition) const {
  std::vector<std::string> pieces;
  // Each piece is copied into its own string, so the result does not depend on the condition's
  // text staying alive.
  for (std::string_view piece : Split(condition, '?')) pieces.emplace_back(piece);
  return pieces;
}

// Walks the filter's fields in order and calls itself for nested records, adding their conditions
// and arguments at the field's own position. Conditions and arguments must be appended in step,
// because plain ? marks are matched to arguments by order alone.
WhereTail Querier::GetWhereTailForFilter(const Filter& filter, const FieldNameConv& fieldNameConv,
                                         std::string_view prefix, bool imitateOrm) const {
  std::vector<std::string> conditions;
  sql::Args args;
  int placeholder = 0;
  for (const FilterField& field : filter.FilterFields()) {
    // A "-" in either tag leaves the field out, whichever naming scheme is in use.
    if (field.tags.sql == "-" || field.tags.quarn == "-") continue;
    std::string column(prefix);
    if (imitateOrm) column += fieldNameConv ? fieldNameConv(field.name) : toOrmFieldName(field.name);
    else column += Split(field.tags.quarn, ',')[0];

    if (field.kind == FilterField::Kind::kNested) {
      std::string mode = imitateOrm ? ParseStructFieldOrmTag(field.tags.orm, "").embedded
                                    : ParseStructFieldTag(field.tags.quarn).embedded;
      if (mode == "embedded" || mode == "prefixed") {
        // A nested record that is not there adds no condition.
        if (field.nested == nullptr) continue;
        // An embedded record's columns keep the outer prefix, while a prefixed one adds its own
        // column name: with an empty prefix, field address and inner column city give
        // address__city.
        std::string nestedPrefix = mode == "embedded" ? std::string(prefix) : column + "__";
        WhereTail nested = GetWhereTailForFilter(*field.nested, fieldNameConv, nestedPrefix, imitateOrm);
        if (nested.err) return {std::string(), std::move(args), nested.err};
        // A nested filter with nothing set returns an empty tail; adding it would leave an AND
        // with nothing beside it.
        if (!nested.tail.empty()) {
          conditions.push_back(std::move(nested.tail));
          args.insert(args.end(), nested.args.begin(), nested.args.end());
        }
        continue;
      }
      // A nested field without a mode falls through and is compared as one column, like a plain
      // field.
      if (!mode.empty()) {
        throw core::Fatal(
            fmt::format("Not implemented case: embedded == \"{}\": {} ({})", mode, field.name, field.typeName));
      }
    }
    // A zero value means the field was not set, so this filter cannot ask for rows where a column
    // equals zero or an empty string.
    if (field.isZero) continue;
    ++placeholder;
    conditions.push_back(EscapeTableName(column) + " = " + Placeholder(placeholder));
    args.push_back(field.value);
  }
  return {Join(conditions, " AND "), std::move(args), core::Error()};
}

std::vector<std::string> Querier::ColumnDefinitionsOfStruct(const StructInfo& structInfo) const {
  std::vector<std::string> definitions;
  for (const FieldInfo& field : structInfo.Fields) {
    // Fields without a column exist only in the record and take no part in the table.
    if (!field.Column.empty()) definitions.push_back(ColumnDefinitionForField(field));
  }
  return definitions;
}

// Gathers the index statements first, then sends them behind the CREATE TABLE in one text, since
// an index can be made only once its table exists. With no indexes the text simply ends after the
// semicolon.
std::pair<bool, core::Error> Querier::CreateTableIfNotExists(const StructInfo& structInfo) const {
  std::vector<std::string> post;
  for (const FieldInfo& field : structInfo.Fields) {
    if (field.Column.empty()) continue;
    if (std::string text = ColumnDefinitionPostQueryForField(structInfo, field); !text.empty()) {
      post.push_back(std::move(text));
    }
  }
  // Written with back-quotes directly, not through the dialect; an embedded
  // back-quote is still doubled so the name cannot end the quoting.
  std::string statement = "CREATE TABLE IF NOT EXISTS " + BackQuote(structInfo.SQLName) + " (" +
                          Join(ColumnDefinitionsOfStruct(structInfo), ", ") + "); " + Join(post, "; ");
  auto [result, err] = Exec(statement, {});
  // The result is not examined, so false does not tell whether the table was created or already
  // there.
  return {false, err};
}

}  // namespace quarn
