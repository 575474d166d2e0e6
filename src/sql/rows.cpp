/*
 * Cursor and single-row reading on top of a RowSource. Rows keeps two flags beside the source:
 * on_row_, set by Next and required by Scan, and closed_, after which the source is no longer
 * advanced or read. Row::Scan runs the whole sequence once: Next, Scan, Close.
 */
#include <fmt/core.h>

#include "sql/sql.h"

namespace sql {

const core::Error ErrNoRows = core::NewError("sql: no rows in result set");
const core::Error ErrTxDone = core::NewError("sql: transaction has already been committed or rolled back");
const core::Error ErrInvalidConn = core::NewError("invalid connection");

std::string ServerError::Message() const { return fmt::format("Error {} ({}): {}", number_, sql_state_, text_); }

Rows& Rows::operator=(Rows&& other) noexcept {
  if (this != &other) {
    Close();
    source_ = std::move(other.source_);
    // The moved-from cursor is left with a null source_, so its own Close and destructor do
    // nothing.
    on_row_ = other.on_row_;
    closed_ = other.closed_;
  }
  return *this;
}

Rows::~Rows() { Close(); }

std::vector<std::string> Rows::Columns() const {
  if (!source_ || closed_) return {};
  return source_->Columns();
}

bool Rows::Next() {
  on_row_ = false;
  if (!source_ || closed_) return false;
  on_row_ = source_->Next();
  return on_row_;
}

core::Error Rows::Scan(const std::vector<Dest>& dest) {
  if (!source_ || closed_) return core::NewError("sql: Rows are closed");
  if (!on_row_) return core::NewError("sql: Scan called without calling Next");
  const std::vector<std::string>& columns = source_->Columns();
  if (dest.size() != columns.size()) {
    return core::Errorf("sql: expected {} destination arguments in Scan, not {}", columns.size(), dest.size());
  }
  for (std::size_t i = 0; i < dest.size(); ++i) {
    // Targets before a failing column have already been assigned: an error at index 2 leaves 0 and
    // 1 written.
    if (core::Error err = dest[i].Assign(source_->Take(i))) {
      return core::Error::Make<core::WrappedError>(
          fmt::format("sql: Scan error on column index {}, name \"{}\": {}", i, columns[i], err.Message()), err);
    }
  }
  return {};
}

core::Error Rows::Err() const { return source_ ? source_->Err() : core::Error(); }

core::Error Rows::Close() {
  if (!source_ || closed_) return {};
  // Set before the source is closed, so a failed close is reported once and not retried.
  closed_ = true;
  on_row_ = false;
  return source_->Close();
}

core::Error Row::Scan(const std::vector<Dest>& dest) {
  if (err_) return err_;
  if (!rows_.Next()) {
    core::Error err = rows_.Err();
    rows_.Close();
    return err ? err : ErrNoRows;
  }
  core::Error err = rows_.Scan(dest);
  core::Error close_err = rows_.Close();
  // A scan error outranks the close error.
  return err ? err : close_err;
}

}  // namespace sql
