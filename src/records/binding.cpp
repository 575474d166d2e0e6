/*
 * Resolves field names to writable destinations for any record, and holds the binding table of the
 * log fields. Lookup goes through the record's virtual methods, so a log row finds its own four
 * fields as well as its main ones.
 */
#include "records/binding.h"

namespace records {

std::vector<sql::Dest> PointersByNames(quarn::Struct& record, const std::vector<std::string>& names) {
  if (names.empty()) return record.Pointers();
  std::vector<sql::Dest> pointers;
  pointers.reserve(names.size());
  for (const std::string& name : names) {
    std::optional<sql::Dest> pointer = record.FieldPointerByName(name);
    if (!pointer) throw core::Fatal("Invalid field name:" + name);
    pointers.push_back(*pointer);
  }
  return pointers;
}

const quarn::FieldTable<LogFields>& LogFields::Fields() {
  using quarn::BindField;
  // Built once, on the first call, and shared by all log row types afterwards.
  static const quarn::FieldTable<LogFields> fields({
      BindField<LogFields, &LogFields::LogAuthor>("LogAuthor", {.quarn = "log_author"}),
      BindField<LogFields, &LogFields::LogAction>("LogAction", {.quarn = "log_action"}),
      BindField<LogFields, &LogFields::LogDate>("LogDate", {.quarn = "log_date"}),
      BindField<LogFields, &LogFields::LogComment>("LogComment", {.quarn = "log_comment"}),
  });
  return fields;
}

}  // namespace records
