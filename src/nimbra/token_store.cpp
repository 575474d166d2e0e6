/*
 * Guards a token whose renewal runs without the mutex held. Meanwhile renewing_ keeps other
 * threads waiting on the condition variable, and the stored thread id exposes a call made from
 * inside the renewal, which would otherwise wait for itself.
 */
#include "nimbra/token_store.h"

#include "core/fatal.h"

namespace nimbra {

void TokenStore::waitForRenewal(std::unique_lock<std::mutex>& lock) const {
  if (renewing_ && renewer_ == std::this_thread::get_id()) {
    throw core::Fatal("nimbra: a token renewal sent a request through the client it renews");
  }
  renewed_.wait(lock, [this] { return !renewing_; });
}

std::string TokenStore::Current() const {
  std::unique_lock lock(mutex_);
  waitForRenewal(lock);
  return token_;
}

void TokenStore::Set(std::string token) {
  std::unique_lock lock(mutex_);
  waitForRenewal(lock);
  token_ = std::move(token);
}

core::Error TokenStore::RenewUnless(const std::string& refused, const Renewal& renew) {
  std::unique_lock lock(mutex_);
  // Read before the wait, since renewing_ is false again once it returns.
  const bool waited = renewing_;
  waitForRenewal(lock);
  // The renewal that ran meanwhile answered this refusal too.
  if (waited) return last_error_;
  if (token_ != refused) return {};
  renewing_ = true;
  renewer_ = std::this_thread::get_id();
  // The destructor of finish locks the mutex again, so this thread must have let go of it.
  lock.unlock();

  // Waiters are released even when `renew` throws.
  struct Finish {
    TokenStore& store;
    // Starts as an error, so if renew throws, the old token stays and waiters receive this
    // failure.
    std::pair<std::string, core::Error> outcome{"", core::NewError("nimbra: the token renewal did not finish")};
    ~Finish() {
      {
        std::lock_guard guard(store.mutex_);
        if (!outcome.second) store.token_ = std::move(outcome.first);
        store.last_error_ = outcome.second;
        store.renewing_ = false;
        store.renewer_ = {};
      }
      store.renewed_.notify_all();
    }
  } finish{*this};
  finish.outcome = renew();
  if (!finish.outcome.second && finish.outcome.first.empty()) {
    finish.outcome.second = core::NewError("nimbra: the token renewal returned no token");
  }
  return finish.outcome.second;
}

}  // namespace nimbra
