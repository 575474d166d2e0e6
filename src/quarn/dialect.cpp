/*
 * Writes the MySQL text for column definitions, index statements, placeholders and quoted names. A
 * field's type is looked up in a fixed table, except for strings and byte slices, whose SQL type
 * depends on the field's size; the type found also decides how a primary key is written. Nothing
 * is kept between calls, so a result depends on the arguments alone.
 */
#include "quarn/dialect.h"

#include <fmt/core.h>

#include "core/fatal.h"
#include "quarn/strings.h"

namespace quarn {

namespace {

struct ColumnType {
  std::string_view type;
  std::string_view sql;
  // Decides whether a primary key of this type gets AUTO_INCREMENT.
  bool integer;
};

constexpr ColumnType kColumnTypes[] = {
    {"bool", "BOOL", false},
    {"int8", "TINYINT", true},
    {"int16", "SMALLINT", true},
    {"int", "INT", true},
    {"int32", "INT", true},
    {"int64", "BIGINT", true},
    {"uint8", "TINYINT UNSIGNED", true},
    {"uint16", "SMALLINT UNSIGNED", true},
    {"uint", "INT UNSIGNED", true},
    {"uint32", "INT UNSIGNED", true},
    {"uint64", "BIGINT UNSIGNED", true},
    {"float32", "FLOAT", false},
    {"float64", "DOUBLE", false},
    {"time.Time", "DATETIME", false},
    {"horal.Time", "DATETIME", false},
    {"horal.Date", "DATE", false},
};

}  // namespace

std::string MySQLDialect::ColumnDefinitionForField(const FieldInfo& field) const {
  std::string_view type = field.Type;
  // The leading * only sets nullability and is cut off before the lookup, so *int64 and int64
  // share one table row.
  bool nullable = type.starts_with('*');
  if (nullable) type.remove_prefix(1);

  std::string sql;
  bool integer = false;
  if (type == "string") {
    sql = fmt::format("VARCHAR({})", field.SQLSize > 0 ? field.SQLSize : 255);
  } else if (type == "[]byte") {
    sql = field.SQLSize > 0 ? fmt::format("VARBINARY({})", field.SQLSize) : "BLOB";
  } else {
    for (const ColumnType& known : kColumnTypes) {
      if (known.type == type) {
        sql = known.sql;
        integer = known.integer;
      }
    }
  }
  // Text still empty here means that no branch knew the type.
  if (sql.empty()) {
    throw core::Fatal(fmt::format("quarn: no MySQL column type for field {} of type {}", field.Name, field.Type));
  }
  std::string definition = QuoteIdentifier(field.Column) + " " + sql + (nullable ? " NULL" : " NOT NULL");
  // An int64 key in column id ends up as `id` BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY.
  if (field.IsPK) definition += integer ? " AUTO_INCREMENT PRIMARY KEY" : " PRIMARY KEY";
  return definition;
}

std::string MySQLDialect::ColumnDefinitionPostQueryForField(const StructInfo& structInfo,
                                                            const FieldInfo& field) const {
  // Unique wins when both flags are set, so a field gets at most one index: table users with a
  // unique column email gives users_email_uidx.
  if (!field.IsUnique && !field.HasIndex) return {};
  std::string_view kind = field.IsUnique ? "UNIQUE INDEX" : "INDEX";
  std::string name = structInfo.SQLName + "_" + field.Column + (field.IsUnique ? "_uidx" : "_idx");
  return fmt::format("CREATE {} IF NOT EXISTS {} ON {} ({})", kind, QuoteIdentifier(name),
                     QuoteIdentifier(structInfo.SQLName), QuoteIdentifier(field.Column));
}

std::vector<std::string> MySQLDialect::Placeholders(int, int count) const {
  // The start number is ignored because each mark is a plain ?. A negative count becomes 0, since
  // the cast to size_t would turn it into a huge length.
  return std::vector<std::string>(static_cast<std::size_t>(count > 0 ? count : 0), "?");
}

std::string MySQLDialect::QuoteIdentifier(std::string_view name) const { return BackQuote(name); }

}  // namespace quarn
