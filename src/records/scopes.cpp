/*
 * Supplies the non-template helpers of the scopes: type names, the text form of condition values,
 * and the two fatal errors, whose messages are built from those.
 */
#include "records/scopes.h"

#include <cxxabi.h>

#include <cstdlib>

#include <fmt/core.h>

namespace records {

std::string TypeNameOf(const std::type_info& type) {
  int status = 0;
  // With a null buffer the function allocates the result with malloc, so it is copied and then
  // released with free; on failure the mangled name is returned.
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  if (status != 0 || demangled == nullptr) return type.name();
  std::string name(demangled);
  std::free(demangled);
  return name;
}

void FatalTypeError(std::string_view have, std::string_view want) {
  throw core::Fatal(fmt::format("interface conversion: interface {{}} is {}, not {}", have, want));
}

std::string CondValue::Display() const {
  // Text comes first because it is bindable too, and is shown bare.
  if (const std::string* text = Text()) return *text;
  if (!bindable_) return "<" + typeName_ + ">";
  const std::vector<core::Value>& values = arg_.values();
  switch (arg_.kind()) {
    case quarn::Arg::Kind::kAbsent:
      return "<nil>";
    case quarn::Arg::Kind::kSingle:
      return core::ToDisplayString(values.front());
    case quarn::Arg::Kind::kList:
      break;
  }
  std::string list = "[";
  for (const core::Value& value : values) {
    if (list.size() > 1) list += ' ';
    list += core::ToDisplayString(value);
  }
  return list + "]";
}

// Expects a non-empty condition, as front() is the head; "a = ? AND b = ?" with the single
// argument 5 ends in "<a = ? AND b = ?> <[5]>".
void FatalPatternError(const Condition& condition) {
  std::string args = "[";
  for (std::size_t i = 1; i < condition.size(); ++i) {
    if (i > 1) args += ' ';
    args += condition[i].Display();
  }
  args += "]";
  throw core::Fatal(fmt::format(
      "The pattern doesn't fit for passed arguments (wrong number of question marks?): len(tailWords)-1 != "
      "len(in_args[1:]): <{}> <{}>",
      condition.front().Display(), args));
}

}  // namespace records
