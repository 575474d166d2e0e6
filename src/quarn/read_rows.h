// quarn ReadAllRows: the one select loop, shared by the mapper's
// SelectAllFrom and the records library's scopes.
//
// Reads every row of `rows` into a new element appended to `list`: `fill`
// gets the rows (on the current row) and the new element, reads the row into
// it and runs its "AfterFind" hook. The loop ends when the rows run out, and
// then returns the cursor's error (none after a normal end), or at the first
// failed read or hook, whose error is returned whatever it is (the sentinel
// ErrNoRows included), without that element. The rows are closed on every
// way out; the closing error is returned only when there is no other. `list`
// is any sequence with emplace_back and pop_back. Used by one thread at a
// time, like the rows.
#pragma once

#include "core/error.h"
#include "sql/sql.h"

namespace quarn {

template <class List, class Fill>
core::Error ReadAllRows(sql::Rows& rows, List& list, Fill&& fill) {
  core::Error err;
  while (rows.Next()) {
    // Filled in place: a record may be large, and moving it would copy it.
    auto& element = list.emplace_back();
    err = fill(rows, element);
    if (err) {
      list.pop_back();
      break;
    }
  }
  if (!err) err = rows.Err();
  core::Error closeErr = rows.Close();
  return err ? err : closeErr;
}

}  // namespace quarn
