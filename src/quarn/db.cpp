/*
 * Starts transactions on an SQL database and runs a caller's work inside them. Begin logs and
 * opens the transaction, then wraps it in a TX that shares ownership of this DB; InTransaction
 * builds on Begin and ties the rollback to leaving the scope. Begin relies on the DB being owned
 * by a shared_ptr, which New arranges.
 */
#include "quarn/db.h"

#include "quarn/tx.h"

namespace quarn {

using Clock = std::chrono::steady_clock;

// The base is built before db_, so it gets a copy of db and only the member takes the moved
// pointer. keepAlive is null because a DB owning itself would never be freed.
DB::DB(std::shared_ptr<sql::Database> db, std::shared_ptr<const Dialect> dialect, std::shared_ptr<Logger> logger)
    : Querier(db, std::move(dialect), std::move(logger), this, nullptr), db_(std::move(db)) {}

std::shared_ptr<DB> DB::New(std::shared_ptr<sql::Database> db, std::shared_ptr<const Dialect> dialect,
                            std::shared_ptr<Logger> logger) {
  return std::shared_ptr<DB>(new DB(std::move(db), std::move(dialect), std::move(logger)));
}

std::pair<std::shared_ptr<TX>, core::Error> DB::Begin() {
  static constexpr std::string_view kBegin = "BEGIN";
  logBefore(kBegin, {});
  auto start = Clock::now();
  auto [tx, err] = db_->Begin();
  logAfter(kBegin, {}, Clock::now() - start, err);
  if (err) return {nullptr, err};
  return {std::shared_ptr<TX>(new TX(std::move(tx), dialect(), logger(), shared_from_this())), core::Error()};
}

core::Error DB::InTransaction(const std::function<core::Error(TX&)>& work) {
  auto [tx, err] = Begin();
  if (err) return err;
  // Rolls back on every way out that did not commit, exceptions included.
  struct RollbackUnlessCommitted {
    TX& tx;
    bool committed = false;
    ~RollbackUnlessCommitted() {
      if (committed) return;
      try {
        tx.Rollback();
      } catch (...) {
        // The rollback's own failure is ignored, as its error is.
      }
    }
  } guard{*tx};
  core::Error workErr = work(*tx);
  if (workErr) return workErr;
  core::Error commitErr = tx->Commit();
  // A failed commit leaves the flag false, so the guard still attempts a rollback.
  guard.committed = !commitErr;
  return commitErr;
}

}  // namespace quarn
