// core::Error: the one error value every module returns.
//
// An empty Error means success. A non-empty one shares an immutable error
// object whose dynamic class is the error kind; callers ask for a kind with
// As<Kind>() (which also looks through wrapped causes) and compare shared
// sentinel values with Is(). Copying is cheap and thread-safe.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include <fmt/core.h>

namespace core {

class Error;

// Base of every error kind. Message() is the kind's fixed text; Unwrap() names
// the cause a kind wraps, if any.
class ErrorBase {
 public:
  virtual ~ErrorBase() = default;
  virtual std::string Message() const = 0;
  virtual Error Unwrap() const;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorBase> impl) : impl_(std::move(impl)) {}

  // Builds an error of kind T from T's constructor arguments.
  template <class T, class... Args>
  static Error Make(Args&&... args) {
    return Error(std::make_shared<const T>(std::forward<Args>(args)...));
  }

  explicit operator bool() const { return impl_ != nullptr; }
  bool ok() const { return impl_ == nullptr; }

  // The message text; empty for success.
  std::string Message() const { return impl_ ? impl_->Message() : std::string(); }

  // The first error of kind T in this error's chain of causes, or nullptr.
  // Each error holds its cause, so the pointer lives as long as *this.
  template <class T>
  const T* As() const {
    Error cause;
    for (const ErrorBase* e = impl_.get(); e != nullptr; e = cause.get()) {
      if (auto* hit = dynamic_cast<const T*>(e)) return hit;
      cause = e->Unwrap();
    }
    return nullptr;
  }

  // True when `sentinel` is this error or one of its causes (identity, not text).
  bool Is(const Error& sentinel) const;

  // Identity comparison: two errors are equal when they share one object.
  friend bool operator==(const Error& a, const Error& b) { return a.impl_ == b.impl_; }

  const ErrorBase* get() const { return impl_.get(); }

 private:
  std::shared_ptr<const ErrorBase> impl_;
};

// A plain error carrying a message, for failures that need no kind of their own.
class TextError : public ErrorBase {
 public:
  explicit TextError(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return message_; }

 private:
  std::string message_;
};

// An error with a message that wraps a cause (for As()/Is() through layers).
class WrappedError : public ErrorBase {
 public:
  WrappedError(std::string message, Error cause) : message_(std::move(message)), cause_(std::move(cause)) {}
  std::string Message() const override { return message_; }
  Error Unwrap() const override { return cause_; }

 private:
  std::string message_;
  Error cause_;
};

inline Error NewError(std::string message) { return Error::Make<TextError>(std::move(message)); }

template <class... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return NewError(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace core
