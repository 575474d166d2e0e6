// quarn loggers: observers of every statement the mapper runs.
//
// A Logger is called on the thread that runs the statement, once before and
// once after. A logger shared by threads guards itself; StreamLogger does.
#pragma once

#include <chrono>
#include <mutex>
#include <ostream>
#include <string_view>

#include "core/error.h"
#include "sql/sql.h"

namespace quarn {

class Logger {
 public:
  virtual ~Logger() = default;
  // Just before the statement is sent.
  virtual void Before(std::string_view query, const sql::Args& args) = 0;
  // Just after it returned, with the time it took and its error (empty on
  // success).
  virtual void After(std::string_view query, const sql::Args& args, std::chrono::nanoseconds duration,
                     const core::Error& err) = 0;
};

// Writes one line per statement after it ran:
//   SELECT ... [1 `x` <nil>] 1.25ms
//   UPDATE ... [2] 0.31ms: Error 1146 (42S02): Table 'db.t' doesn't exist
// Thread-safe; the stream must outlive the logger.
class StreamLogger final : public Logger {
 public:
  explicit StreamLogger(std::ostream& out) : out_(out) {}
  void Before(std::string_view, const sql::Args&) override {}
  void After(std::string_view query, const sql::Args& args, std::chrono::nanoseconds duration,
             const core::Error& err) override;

 private:
  std::mutex mu_;
  std::ostream& out_;
};

}  // namespace quarn
