// core::Overload: one visitor made of several lambdas, for std::visit.
//
//   std::visit(core::Overload{[](int) {...}, [](const std::string&) {...}}, v);
#pragma once

namespace core {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace core
