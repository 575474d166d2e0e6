/*
 * Runs the closing statements of a transaction. Commit and Rollback both pass through end, which
 * differs only in the text logged and the member function called.
 */
#include "quarn/tx.h"

#include "quarn/db.h"

namespace quarn {

// The Querier base is initialised before tx_, so it gets its copy of tx before the pointer is
// moved.
TX::TX(std::shared_ptr<sql::Transaction> tx, std::shared_ptr<const Dialect> dialect, std::shared_ptr<Logger> logger,
       std::shared_ptr<DB> db)
    : Querier(tx, std::move(dialect), std::move(logger), db.get(), db), tx_(std::move(tx)) {}

// The outcome is logged, then returned unchanged, so a failed finish is logged too.
core::Error TX::end(std::string_view statement, core::Error (sql::Transaction::*finish)()) {
  logBefore(statement, {});
  auto start = std::chrono::steady_clock::now();
  core::Error err = ((*tx_).*finish)();
  logAfter(statement, {}, std::chrono::steady_clock::now() - start, err);
  return err;
}

core::Error TX::Commit() { return end("COMMIT", &sql::Transaction::Commit); }

core::Error TX::Rollback() { return end("ROLLBACK", &sql::Transaction::Rollback); }

}  // namespace quarn
