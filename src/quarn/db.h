// quarn::DB: the mapper's database handle.
//
// A DB is a Querier over an opened SQL database (every statement builder of
// querier.h is available on it) that also begins transactions. It is made
// by DB::New and shared by std::shared_ptr; it is safe for use from several
// threads at once (the SQL database pools its connections). Record hooks
// called through it, or through a transaction it began, receive this DB.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "quarn/querier.h"
#include "sql/sql.h"

namespace quarn {

class TX;

class DB final : public Querier, public std::enable_shared_from_this<DB> {
 public:
  // A DB over db with the dialect and, when not null, a logger; its tag is
  // empty.
  static std::shared_ptr<DB> New(std::shared_ptr<sql::Database> db, std::shared_ptr<const Dialect> dialect,
                                 std::shared_ptr<Logger> logger = nullptr);

  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // Begins a transaction, logged as "BEGIN". The TX has an empty tag, the
  // DB's dialect and logger, and keeps this DB alive.
  std::pair<std::shared_ptr<TX>, core::Error> Begin();

  // Runs work in a transaction and commits it when work succeeds. The first
  // error of begin, work or commit is returned; on any failure, and when an
  // exception (a fatal error) leaves work, the transaction is rolled back
  // first, the rollback's own error ignored.
  core::Error InTransaction(const std::function<core::Error(TX&)>& work);

  const std::shared_ptr<sql::Database>& DBInterface() const { return db_; }

 private:
  DB(std::shared_ptr<sql::Database> db, std::shared_ptr<const Dialect> dialect, std::shared_ptr<Logger> logger);

  std::shared_ptr<sql::Database> db_;
};

}  // namespace quarn
