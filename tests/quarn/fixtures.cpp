/*
 * Binds the members of the test records to column tags and describes each record as a table or a
 * view. TheTable and TheView build their description from Fields(), so the binding is created
 * first, whichever function a test calls first.
 */
#include "fixtures.h"

namespace quarn_test {

using quarn::BindField;

const quarn::FieldTable<Item>& Item::Fields() {
  // A function-local static is built once, on the first call, even with several threads, and the
  // returned reference stays valid afterwards.
  static const quarn::FieldTable<Item> fields({
      BindField<Item, &Item::Id>("Id", {.quarn = "id,pk"}),
      BindField<Item, &Item::Name>("Name", {.quarn = "name"}),
      BindField<Item, &Item::Size>("Size", {.quarn = "size"}),
  });
  return fields;
}

const quarn::Table& Item::TheTable() {
  static const quarn::StructTable<Item> table(Fields().Info("Item", "", "item"));
  return table;
}

const quarn::FieldTable<Note>& Note::Fields() {
  static const quarn::FieldTable<Note> fields({
      BindField<Note, &Note::Text>("Text", {.quarn = "text"}),
      BindField<Note, &Note::At>("At", {.quarn = "at"}),
  });
  return fields;
}

const quarn::View& Note::TheView() {
  static const quarn::StructView<Note> view(Fields().Info("Note", "app", "note"));
  return view;
}

const quarn::FieldTable<Empty>& Empty::Fields() {
  static const quarn::FieldTable<Empty> fields({});
  return fields;
}

const quarn::View& Empty::TheView() {
  static const quarn::StructView<Empty> view(Fields().Info("Empty", "", "empty"));
  return view;
}

}  // namespace quarn_test
