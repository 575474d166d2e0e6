// quarn::TX: an open transaction of the mapper.
//
// A TX is a Querier over one open SQL transaction (every statement builder
// of querier.h is available on it); it belongs to one thread at a time.
// After Commit or Rollback every operation answers ErrTxDone. Hooks called
// through it receive the DB that began it.
#pragma once

#include <memory>
#include <string_view>

#include "quarn/querier.h"
#include "sql/sql.h"

namespace quarn {

class TX final : public Querier {
 public:
  // Logged as "COMMIT"; the transaction's error (ErrTxDone when it ended).
  core::Error Commit();
  // Logged as "ROLLBACK"; the transaction's error (ErrTxDone when it ended).
  core::Error Rollback();

 private:
  friend class DB;
  TX(std::shared_ptr<sql::Transaction> tx, std::shared_ptr<const Dialect> dialect, std::shared_ptr<Logger> logger,
     std::shared_ptr<DB> db);

  core::Error end(std::string_view statement, core::Error (sql::Transaction::*finish)());

  std::shared_ptr<sql::Transaction> tx_;
};

}  // namespace quarn
