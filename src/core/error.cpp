/*
 * Follows the chain of causes comparing object addresses, so an empty sentinel never matches, even
 * against success.
 */
#include "core/error.h"

namespace core {

Error ErrorBase::Unwrap() const { return Error(); }

bool Error::Is(const Error& sentinel) const {
  Error cause;
  for (const ErrorBase* e = impl_.get(); e != nullptr; e = cause.get()) {
    if (e == sentinel.get()) return true;
    cause = e->Unwrap();
  }
  return false;
}

}  // namespace core
