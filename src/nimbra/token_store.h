// TokenStore: the token a signed-in client sends, and its renewal.
//
// Thread safety: every operation may be called from any thread. While a
// renewal runs, Current waits for it to end, so no request goes out without a
// token or with the one being replaced; RenewUnless lets one renewal run at a
// time, and callers that meet the same refused token wait for that renewal
// and share its outcome instead of starting their own.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "core/error.h"

namespace nimbra {

class TokenStore {
 public:
  // Obtains a new token; it must not send through a client of this store
  // (that request would wait for the renewal it is part of).
  using Renewal = std::function<std::pair<std::string, core::Error>()>;

  // The token; "" before sign-in. Waits while a renewal runs. Throws
  // core::Fatal when called from inside that renewal.
  std::string Current() const;
  // Replaces the token (sign-in); waits for a renewal in progress first.
  void Set(std::string token);
  // Runs `renew` and stores the token it returns, unless the token is no
  // longer `refused`: then another caller renewed it already and nothing
  // runs. A caller that finds a renewal running waits for it and gets its
  // outcome instead of running its own. An empty token is an error.
  core::Error RenewUnless(const std::string& refused, const Renewal& renew);

 private:
  // Waits until no renewal runs; `lock` holds mutex_.
  void waitForRenewal(std::unique_lock<std::mutex>& lock) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable renewed_;
  std::string token_;
  bool renewing_ = false;
  std::thread::id renewer_;
  core::Error last_error_;  // of the last renewal
};

}  // namespace nimbra
