// Person's table binding: the views "face_view" and "face_view_log", the log
// row, the kind's default handle and query root, and PersonScope (no named
// filters).
//
// The views are made on first use and never change; they may be read from
// any thread. defaultDB_Person is set once at start-up (SetDefaultDB) before
// scopes are made on several threads; it is not guarded.
#pragma once

#include <memory>
#include <string_view>

#include "quarn/db.h"
#include "records/binding.h"
#include "records/person.h"
#include "records/scopes.h"

namespace records {

// The view "face_view": the 13 columns of Person.
class personViewTypeType final : public BoundView<Person> {
 public:
  using BoundView::BoundView;
  // A copy of the descriptor.
  quarn::StructInfo StructInfo() const { return info(); }
};

// A row of "face_view_log": the person's 13 fields and the four log fields.
class PersonLogRow final : public LogRow<Person, PersonFields> {
 public:
  // PersonViewLogRow().
  const quarn::View& View() const override;
};

class personViewTypeType_log final : public BoundView<PersonLogRow> {
 public:
  using BoundView::BoundView;
};

const personViewTypeType& PersonView();
const personViewTypeType_log& PersonViewLogRow();

// The handle new person scopes get; null until set.
inline std::shared_ptr<quarn::DB> defaultDB_Person;

// The query root of the loaders: a zero person.
extern const Person PersonSQL;

class PersonScope final : public BasicScope<PersonScope, Person, PersonFilter, People> {
 public:
  static constexpr std::string_view kFilterName = "PersonFilter";
  static const quarn::View& TheView() { return PersonView(); }
  static std::shared_ptr<quarn::DB>& DefaultDB() { return defaultDB_Person; }

  using BasicScope::BasicScope;
};

}  // namespace records
