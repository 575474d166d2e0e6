/*
 * Renders a core::Value for messages, once as the name of its kind and once as its content. Both
 * functions hand the variant to std::visit with one lambda per kind and no catch-all, so a new
 * kind needs a lambda in each.
 */
#include "core/value.h"

#include <fmt/core.h>

#include "core/overload.h"

namespace core {

// The names are string literals, so the pointer stays valid after the value is gone.
const char* TypeName(const Value& value) {
  return std::visit(core::Overload{
                        [](Null) { return "NULL"; },
                        [](std::int64_t) { return "int64"; },
                        [](std::uint64_t) { return "uint64"; },
                        [](double) { return "float64"; },
                        [](bool) { return "bool"; },
                        [](const std::string&) { return "string"; },
                        [](const Bytes&) { return "bytes"; },
                        [](const Timestamp&) { return "timestamp"; },
                    },
                    value);
}

std::string ToDisplayString(const Value& value) {
  // std::visit needs one return type from all the lambdas, hence the explicit std::string here.
  // Text and bytes come out raw, without quotes; a timestamp of 1500 gives "1500ns", its zone left
  // out.
  return std::visit(core::Overload{
                        [](Null) { return std::string("NULL"); },
                        [](std::int64_t v) { return fmt::format("{}", v); },
                        [](std::uint64_t v) { return fmt::format("{}", v); },
                        [](double v) { return fmt::format("{}", v); },
                        [](bool v) { return std::string(v ? "true" : "false"); },
                        [](const std::string& v) { return v; },
                        [](const Bytes& v) { return v.data; },
                        [](const Timestamp& v) { return fmt::format("{}ns", v.unix_nanos); },
                    },
                    value);
}

}  // namespace core
