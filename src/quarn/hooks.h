// quarn hooks: how a record offers an operation by name ("BeforeInsert",
// "AfterFind", ...) and the one dispatcher that calls it, for the mapper and
// for the records library's scopes alike.
//
// A record offers a hook through Struct::Method(name) as a std::any holding a
// std::function of one of eight shapes, tried in this order:
//   HookFunc             void()              called with nothing
//   HookWith<First>      void(First&)        the context's first() handle
//   HookWith<Second>     void(Second&)       the context's second() handle
//   HookFuncAny          void(std::any)      the context's asAny()
//   HookFuncErr, HookWithErr<First>, HookWithErr<Second>, HookFuncAnyErr
//                                            the same, returning core::Error
// The four without a result dispatch to success; the others to their error.
// The mapper's context gives the DB and the Querier (querier.h), a scope's
// gives its handle and the scope itself (records/scopes.h). Anything else in
// the std::any (a std::function of another signature, a plain value) is a
// programming error: fatal "Unknown type of method: \"Name\"". This is the
// counterpart of looking a method up by name and checking its signature at
// run time. Stateless; thread-safe as far as the hooks are.
#pragma once

#include <any>
#include <concepts>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/error.h"
#include "core/fatal.h"

namespace quarn {

using HookFunc = std::function<void()>;
using HookFuncAny = std::function<void(std::any)>;
using HookFuncErr = std::function<core::Error()>;
using HookFuncAnyErr = std::function<core::Error(std::any)>;
template <class T>
using HookWith = std::function<void(T&)>;
template <class T>
using HookWithErr = std::function<core::Error(T&)>;

// What the hooks of a dispatch are called with; each is asked for only when
// the hook's shape needs it.
template <class C>
concept HookContext = requires(const C& context) {
  context.first();
  context.second();
  { context.asAny() } -> std::same_as<std::any>;
};

// Calls `hook`, the operation a record offered under `name`: success when it
// offered none, else what the hook's shape gives (see above).
template <HookContext C>
core::Error DispatchHook(const std::any& hook, std::string_view name, const C& context) {
  using First = std::remove_reference_t<decltype(context.first())>;
  using Second = std::remove_reference_t<decltype(context.second())>;
  if (!hook.has_value()) return {};
  if (auto* f = std::any_cast<HookFunc>(&hook)) {
    (*f)();
    return {};
  }
  if (auto* f = std::any_cast<HookWith<First>>(&hook)) {
    (*f)(context.first());
    return {};
  }
  if (auto* f = std::any_cast<HookWith<Second>>(&hook)) {
    (*f)(context.second());
    return {};
  }
  if (auto* f = std::any_cast<HookFuncAny>(&hook)) {
    (*f)(context.asAny());
    return {};
  }
  if (auto* f = std::any_cast<HookFuncErr>(&hook)) return (*f)();
  if (auto* f = std::any_cast<HookWithErr<First>>(&hook)) return (*f)(context.first());
  if (auto* f = std::any_cast<HookWithErr<Second>>(&hook)) return (*f)(context.second());
  if (auto* f = std::any_cast<HookFuncAnyErr>(&hook)) return (*f)(context.asAny());
  throw core::Fatal("Unknown type of method: \"" + std::string(name) + "\"");
}

}  // namespace quarn
