/*
 * Builds the two form views once, on first call, and connects forms to them, to their load hook
 * and to the named filters, which a form forwards to a fresh scope.
 */
#include "records/formular_quarn.h"

namespace records {

const formularViewTypeType& FormularView() {
  static const formularViewTypeType view(DescriptorOf<FormularFields>("formular_view"));
  return view;
}

const formularViewTypeType_log& FormularViewLogRow() {
  // Derived from the main view's descriptor, so the first call also builds that view.
  static const formularViewTypeType_log view(FormularView().StructInfo().ToLog());
  return view;
}

const quarn::View& Formular::View() const { return FormularView(); }

const quarn::View& FormularLogRow::View() const { return FormularViewLogRow(); }

std::any Formular::Method(std::string_view name) {
  // Captures this form's address, so the hook must not outlive the form.
  if (name == "AfterFind") return quarn::HookFuncErr([this] { return AfterFind(); });
  return {};
}

const Formular FormularSQL;

FormularScope FormularScope::ActiveOnly() const { return Where(kFormularActiveCondition); }

FormularScope FormularScope::PPSOnly() const { return Where("Cod_Catgory IN (1, 8)"); }

FormularScope Formular::ActiveOnly() const { return Scope().ActiveOnly(); }
FormularScope Formular::PPSOnly() const { return Scope().PPSOnly(); }

}  // namespace records
