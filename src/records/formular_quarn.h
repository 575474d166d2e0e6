// Formular's table binding: the views "formular_view" and
// "formular_view_log", the log row, the kind's default handle and query
// root, and FormularScope with its named filters.
//
// The views are made on first use and never change; they may be read from
// any thread. defaultDB_Formular is set once at start-up (SetDefaultDB)
// before scopes are made on several threads; it is not guarded.
#pragma once

#include <memory>
#include <string_view>

#include "quarn/db.h"
#include "records/binding.h"
#include "records/formular.h"
#include "records/scopes.h"

namespace records {

// The view "formular_view": the 20 columns of Formular.
class formularViewTypeType final : public BoundView<Formular> {
 public:
  using BoundView::BoundView;
  // A copy of the descriptor.
  quarn::StructInfo StructInfo() const { return info(); }
};

// A row of "formular_view_log": the form's 20 fields and the four log fields.
class FormularLogRow final : public LogRow<Formular, FormularFields> {
 public:
  // FormularViewLogRow().
  const quarn::View& View() const override;
};

class formularViewTypeType_log final : public BoundView<FormularLogRow> {
 public:
  using BoundView::BoundView;
};

const formularViewTypeType& FormularView();
const formularViewTypeType_log& FormularViewLogRow();

// The handle new form scopes get; null until set.
inline std::shared_ptr<quarn::DB> defaultDB_Formular;

// The query root of the loaders: a zero form.
extern const Formular FormularSQL;

// The forms started before the database's NOW() (or without StartDate) and
// not ended, or ended at most one day before NOW(). The end date is moved by
// DATE_ADD: a number added to a DATE is a number, never later than NOW().
inline constexpr std::string_view kFormularActiveCondition =
    "(StartDate IS NULL OR StartDate < NOW()) AND (EndDate IS NULL OR DATE_ADD(EndDate, INTERVAL 1 DAY) > NOW())";

class FormularScope final : public BasicScope<FormularScope, Formular, FormularFilter, Formulars> {
 public:
  static constexpr std::string_view kFilterName = "FormularFilter";
  static const quarn::View& TheView() { return FormularView(); }
  static std::shared_ptr<quarn::DB>& DefaultDB() { return defaultDB_Formular; }

  using BasicScope::BasicScope;

  // Named filters; each returns a new scope.
  // kFormularActiveCondition.
  FormularScope ActiveOnly() const;
  // "Cod_Catgory IN (1, 8)".
  FormularScope PPSOnly() const;
};

}  // namespace records
