/*
 * Formats a finished statement, its arguments, duration and any error as one line of text and
 * writes it to the shared stream.
 */
#include "quarn/logger.h"

#include <fmt/core.h>

#include "quarn/values.h"

namespace quarn {

void StreamLogger::After(std::string_view query, const sql::Args& args, std::chrono::nanoseconds duration,
                         const core::Error& err) {
  std::string line(query);
  line += " [";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ' ';
    const core::Value& arg = args[i];
    if (auto* text = std::get_if<std::string>(&arg)) line += InspectBare(*text);
    else line += InspectBare(arg);
  }
  line += fmt::format("] {:.2f}ms", std::chrono::duration<double, std::milli>(duration).count());
  if (err) line += ": " + err.Message();
  line += '\n';
  // The line is complete before the lock is taken, so threads wait only for the write and their
  // lines do not mix.
  std::lock_guard<std::mutex> lock(mu_);
  out_ << line << std::flush;
}

}  // namespace quarn
