/*
 * Builds the person view and its log view once each, on first use; the log view derives from the
 * person view's descriptor, so calling PersonViewLogRow first also builds PersonView.
 */
#include "records/person_quarn.h"

namespace records {

const personViewTypeType& PersonView() {
  static const personViewTypeType view(DescriptorOf<PersonFields>("face_view"));
  return view;
}

const personViewTypeType_log& PersonViewLogRow() {
  static const personViewTypeType_log view(PersonView().StructInfo().ToLog());
  return view;
}

const quarn::View& Person::View() const { return PersonView(); }

const quarn::View& PersonLogRow::View() const { return PersonViewLogRow(); }

const Person PersonSQL;

}  // namespace records
