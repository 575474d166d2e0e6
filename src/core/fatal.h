// core::Fatal: the exception for programming errors and the tool's fatal stop.
//
// It carries the exact message; it unwinds (so open transactions roll back on
// the way out) and the tool's main writes what() to standard error, exit 2.
#pragma once

#include <stdexcept>
#include <string>

namespace core {

class Fatal : public std::runtime_error {
 public:
  explicit Fatal(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace core
