/*
 * Turns the tag texts of a record field into its descriptor entry, and derives the column list,
 * key field and log table from a filled descriptor. ConsiderTag picks one of two tag parsers, then
 * adds the index flags and the column size. The ORM parser falls back to toOrmFieldName for a
 * field without a column name, and that conversion is memoised for the whole process behind a
 * mutex. ConsiderTag writes its object without a lock, so fill descriptors before sharing them
 * between threads.
 */
#include "quarn/base.h"

#include <array>
#include <charconv>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include <fmt/core.h>

#include "core/fatal.h"
#include "core/text.h"
#include "core/unicode.h"
#include "quarn/strings.h"

namespace quarn {

const core::Error ErrNoPK = core::NewError("quarn: no primary key");

namespace {

// Name and value of an option "name:value"; the value is the second piece
// and empty when there is none.
std::pair<std::string_view, std::string_view> Option(std::string_view element) {
  // pieces[0] needs Split to return at least one piece, even for empty text. The views returned
  // point into the tag, so callers copy what they keep.
  std::vector<std::string_view> pieces = Split(element, ':');
  return {pieces[0], pieces.size() > 1 ? pieces[1] : std::string_view()};
}

// Order matters, as the first match wins: with "HTTP" ahead of "HTTPS", "HTTPServer" becomes
// "HttpServer" and then "http_server"; the reverse order would give "httpserver".
constexpr std::array<std::string_view, 33> kInitialisms = {
    "API", "ASCII", "CPU", "CSS",  "DNS", "EOF", "GUID", "HTML", "HTTP", "HTTPS", "ID",
    "IP",  "JSON",  "LHS", "QPS",  "RAM", "RHS", "RPC",  "SLA",  "SMTP", "SSH",   "TLS",
    "TTL", "UID",   "UI",  "UUID", "URI", "URL", "UTF8", "VM",   "XML",  "XSRF",  "XSS",
};

std::string ConvertFieldName(std::string_view name) {
  // Initialisms become capitalised words: "ID" -> "Id".
  std::string v;
  for (std::size_t i = 0; i < name.size();) {
    bool replaced = false;
    for (std::string_view initialism : kInitialisms) {
      if (name.substr(i, initialism.size()) == initialism) {
        v += initialism[0];
        v += core::AsciiLowerCase(initialism.substr(1));
        i += initialism.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) v += name[i++];
  }
  // An underscore before each capital that starts a word.
  const std::size_t n = v.size();
  // Needs a non-empty name; toOrmFieldName returns early for an empty one.
  std::string out(1, v[0]);
  for (std::size_t i = 1; i + 1 < n; ++i) {
    char c = v[i];
    if (core::IsAsciiUpper(c)) {
      // Inside a run of capitals only the last one, followed by a non-capital, starts a word:
      // "ABTest" gives "ab_test". The first character counts as a capital whatever it is.
      bool before_capital = i == 1 || core::IsAsciiUpper(v[i - 1]);
      if (!(before_capital && core::IsAsciiUpper(v[i + 1])) && v[i - 1] != '_' && v[i + 1] != '_') out += '_';
      out += c;
    } else {
      out += c;
      // The loop stops before the last character, so a final capital gets its underscore here:
      // "PlanB" gives "plan_b".
      if (i == n - 2 && core::IsAsciiUpper(v[n - 1])) out += '_';
    }
  }
  if (n > 1) out += v[n - 1];
  // Only ASCII capitals start words, but every letter is lowered.
  return core::LowerCase(out);
}

struct Memo {
  std::mutex mu;
  std::unordered_map<std::string, std::string> names;
  std::size_t conversions = 0;
};

Memo& TheMemo() {
  static Memo memo;
  return memo;
}

}  // namespace

ParsedTag ParseStructFieldTag(std::string_view tag) {
  std::vector<std::string_view> elements = Split(tag, ',');
  ParsedTag parsed;
  parsed.column = std::string(elements[0]);
  for (std::size_t i = 1; i < elements.size(); ++i) {
    auto [name, value] = Option(elements[i]);
    if (name == "pk") {
      parsed.isPK = true;
    } else if (name == "file") {
      parsed.structFile = std::string(value);
    } else if (name == "embedded") {
      parsed.embedded = std::string(value);
    } else {
      // Options after it are lost too: "id,pk,other,file:x" sets the key but no file. The ORM
      // parser skips unknown options and reads on.
      break;  // an unknown option ends the scan
    }
  }
  return parsed;
}

ParsedTag ParseStructFieldOrmTag(std::string_view tag, std::string_view fieldName) {
  std::vector<std::string_view> elements = Split(tag, ';');
  ParsedTag parsed;
  // A field named "Id" is the key by default only while its tag has at most one element:
  // "column:code" keeps it, "column:code;file:x" then needs primary_key.
  parsed.isPK = elements.size() <= 1 && fieldName == "Id";
  for (std::string_view element : elements) {
    auto [name, value] = Option(element);
    if (name == "primary_key") {
      parsed.isPK = true;
    } else if (name == "column") {
      parsed.column = std::string(value);
    } else if (name == "embedded") {
      parsed.embedded = std::string(value);
    } else if (name == "file") {
      parsed.structFile = std::string(value);
    }
  }
  if (parsed.column.empty()) parsed.column = toOrmFieldName(fieldName);
  return parsed;
}

std::pair<bool, bool> parseStructFieldSQLTag(std::string_view tag) {
  bool isUnique = false;
  bool hasIndex = false;
  for (std::string_view element : Split(tag, ',')) {
    if (element == "index") hasIndex = true;
    if (element == "unique_index") isUnique = true;
  }
  return {isUnique, hasIndex};
}

std::string toOrmFieldName(std::string_view fieldName) {
  if (fieldName.empty()) return {};
  Memo& memo = TheMemo();
  std::lock_guard<std::mutex> lock(memo.mu);
  // Insertion and conversion share one lock, so no other thread sees the entry while it is still
  // empty, and the result is copied before the lock is released.
  auto [it, inserted] = memo.names.try_emplace(std::string(fieldName));
  if (inserted) {
    it->second = ConvertFieldName(fieldName);
    ++memo.conversions;
  }
  return it->second;
}

std::size_t toOrmFieldNameConversions() {
  Memo& memo = TheMemo();
  std::lock_guard<std::mutex> lock(memo.mu);
  return memo.conversions;
}

std::string FieldInfo::FullName() const {
  std::string name;
  for (const FieldInfo& outer : FieldsPath) name += outer.Name + ".";
  return name + Name;
}

void FieldInfo::ConsiderTag(bool imitateOrm, std::string_view fieldName, const Tags& tags) {
  ParsedTag parsed = imitateOrm ? ParseStructFieldOrmTag(tags.orm, fieldName) : ParseStructFieldTag(tags.quarn);
  Column = parsed.column;
  IsPK = parsed.isPK;
  Embedded = parsed.embedded;
  StructFile = parsed.structFile;
  // Both flags are bool, so swapping them here would still compile.
  std::tie(IsUnique, HasIndex) = parseStructFieldSQLTag(tags.sql);
  if (!tags.sql_size.empty()) {
    const std::string& text = tags.sql_size;
    int size = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
    // from_chars stops at the first non-digit without an error, so "64k" is caught only by the end
    // check.
    if (ec != std::errc() || end != text.data() + text.size()) {
      const char* reason = ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax";
      throw core::Fatal(fmt::format("quarn: sql_size tag of {}: parsing \"{}\": {}", fieldName, text, reason));
    }
    SQLSize = size;
  }
}

std::vector<std::string> StructInfo::Columns() const {
  std::vector<std::string> columns;
  columns.reserve(Fields.size());
  for (const FieldInfo& field : Fields) columns.push_back(field.Column);
  return columns;
}

FieldInfo StructInfo::PKField() const {
  if (PKFieldIndex < 0) throw core::Fatal("quarn: not a table");
  return Fields.at(static_cast<std::size_t>(PKFieldIndex));
}

StructInfo StructInfo::ToLog() const {
  // The copy keeps PKFieldIndex, which stays valid because the log fields go after the existing
  // ones.
  StructInfo log = *this;
  log.SQLName = SQLName + "_log";
  auto add = [&](std::string name, std::string type, std::string column) {
    FieldInfo field;
    field.Name = std::move(name);
    field.Type = std::move(type);
    field.Column = std::move(column);
    log.Fields.push_back(std::move(field));
  };
  add("LogAuthor", "*string", "log_author");
  add("LogAction", "string", "log_action");
  add("LogDate", "time.Time", "log_date");
  add("LogComment", "string", "log_comment");
  return log;
}

}  // namespace quarn
