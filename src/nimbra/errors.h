// The error kinds of the identity client.
//
// Every kind is a core::ErrorBase; callers find one with err.As<Kind>(). Kinds
// built on BaseError whose message is marked "overridable" print Info instead
// of their own text when Info is set. The HTTP status kinds derive from
// ErrUnexpectedResponseCode, so As<ErrUnexpectedResponseCode>() also reaches
// the status, method, URL and body of an ErrDefault404, say. Messages show
// answer bodies (their first 1 KiB on one line, see http::ShownText),
// methods and URLs (a password in a URL's user part as "xxxxx"; the URL field
// keeps it), never request bodies or tokens. Error
// objects are immutable once made and safe to share between threads.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace nimbra {

class BaseError : public core::ErrorBase {
 public:
  std::string DefaultErrString;
  std::string Info;

  // Info when set, else the kind's own text.
  std::string Message() const override { return Info.empty() ? DefaultMessage() : Info; }

 protected:
  // DefaultErrString when set, else "An error occurred while executing a Nimbra request.".
  virtual std::string DefaultMessage() const;
};

// Overridable: "Missing input for argument [Argument]".
class ErrMissingInput : public BaseError {
 public:
  std::string Argument;

 protected:
  std::string DefaultMessage() const override;
};

// Overridable: "Invalid input provided for argument [Argument]: [Value]".
class ErrInvalidInput : public ErrMissingInput {
 public:
  std::string Value;  // the offending value in display form

 protected:
  std::string DefaultMessage() const override;
};

// Overridable: the expected codes, method, URL, actual status and answer body.
class ErrUnexpectedResponseCode : public BaseError {
 public:
  std::string URL;
  std::string Method;
  std::vector<int> Expected;
  int Actual = 0;
  std::string Body;  // the answer's body, the client's secrets masked

 protected:
  std::string DefaultMessage() const override;
};

// The status kinds: each copies the ErrUnexpectedResponseCode it stands for.
class ErrDefault400 : public ErrUnexpectedResponseCode {
 public:
  explicit ErrDefault400(const ErrUnexpectedResponseCode& e) : ErrUnexpectedResponseCode(e) {}

 protected:
  std::string DefaultMessage() const override;  // overridable
};
class ErrDefault401 : public ErrUnexpectedResponseCode {
 public:
  explicit ErrDefault401(const ErrUnexpectedResponseCode& e) : ErrUnexpectedResponseCode(e) {}
  std::string Message() const override;
};
class ErrDefault403 : public ErrUnexpectedResponseCode {
 public:
  explicit ErrDefault403(const ErrUnexpectedResponseCode& e) : ErrUnexpectedResponseCode(e) {}

 protected:
  std::string DefaultMessage() const override;  // overridable
};
class ErrDefault404 : public ErrUnexpectedResponseCode {
 public:
  explicit ErrDefault404(const ErrUnexpectedResponseCode& e) : ErrUnexpectedResponseCode(e) {}
  std::string Message() const override;
};
class ErrDefault405 : public ErrUnexpectedResponseCode {
 public:
  explicit ErrDefault405(const ErrUnexpectedResponseCode& e) : ErrUnexpectedResponseCode(e) {}
  std::string Message() const override;
};
class ErrDefault408 : public ErrUnexpectedResponseCode {
 public:
  explicit ErrDefault408(const ErrUnexpectedResponseCode& e) : ErrUnexpectedResponseCode(e) {}
  std::string Message() const override;
};
// A conflict (a name already taken); its message is ErrUnexpectedResponseCode's.
class ErrDefault409 : public ErrUnexpectedResponseCode {
 public:
  explicit ErrDefault409(const ErrUnexpectedResponseCode& e) : ErrUnexpectedResponseCode(e) {}
};
class ErrDefault429 : public ErrUnexpectedResponseCode {
 public:
  explicit ErrDefault429(const ErrUnexpectedResponseCode& e) : ErrUnexpectedResponseCode(e) {}
  std::string Message() const override;
};
class ErrDefault500 : public ErrUnexpectedResponseCode {
 public:
  explicit ErrDefault500(const ErrUnexpectedResponseCode& e) : ErrUnexpectedResponseCode(e) {}
  std::string Message() const override;
};
class ErrDefault503 : public ErrUnexpectedResponseCode {
 public:
  explicit ErrDefault503(const ErrUnexpectedResponseCode& e) : ErrUnexpectedResponseCode(e) {}
  std::string Message() const override;
};

// An ErrorContext (see RequestOpts) may implement any of these to replace the
// default error of a status by its own.
class Err400er {
 public:
  virtual ~Err400er() = default;
  virtual core::Error Error400(const ErrUnexpectedResponseCode& e) const = 0;
};
class Err401er {
 public:
  virtual ~Err401er() = default;
  virtual core::Error Error401(const ErrUnexpectedResponseCode& e) const = 0;
};
class Err403er {
 public:
  virtual ~Err403er() = default;
  virtual core::Error Error403(const ErrUnexpectedResponseCode& e) const = 0;
};
class Err404er {
 public:
  virtual ~Err404er() = default;
  virtual core::Error Error404(const ErrUnexpectedResponseCode& e) const = 0;
};
class Err405er {
 public:
  virtual ~Err405er() = default;
  virtual core::Error Error405(const ErrUnexpectedResponseCode& e) const = 0;
};
class Err408er {
 public:
  virtual ~Err408er() = default;
  virtual core::Error Error408(const ErrUnexpectedResponseCode& e) const = 0;
};
class Err429er {
 public:
  virtual ~Err429er() = default;
  virtual core::Error Error429(const ErrUnexpectedResponseCode& e) const = 0;
};
class Err500er {
 public:
  virtual ~Err500er() = default;
  virtual core::Error Error500(const ErrUnexpectedResponseCode& e) const = 0;
};
class Err503er {
 public:
  virtual ~Err503er() = default;
  virtual core::Error Error503(const ErrUnexpectedResponseCode& e) const = 0;
};

// Overridable: "Unable to re-authenticate: " and the original error's message.
// Unwrap() reaches ErrOriginal.
class ErrUnableToReauthenticate : public BaseError {
 public:
  core::Error ErrOriginal;
  core::Error Unwrap() const override { return ErrOriginal; }

 protected:
  std::string DefaultMessage() const override;
};

// Overridable: "Successfully re-authenticated, but got error executing request: "
// and the original error's message. Unwrap() reaches ErrOriginal.
class ErrErrorAfterReauthentication : public BaseError {
 public:
  core::Error ErrOriginal;
  core::Error Unwrap() const override { return ErrOriginal; }

 protected:
  std::string DefaultMessage() const override;
};

// Overridable: "No suitable endpoint could be found in the service catalog.".
class ErrEndpointNotFound : public BaseError {
 protected:
  std::string DefaultMessage() const override;
};

// Overridable: "Expected <Expected> but got <Actual>".
class ErrUnexpectedType : public BaseError {
 public:
  std::string Expected;
  std::string Actual;

 protected:
  std::string DefaultMessage() const override;
};

// The consistency errors of authentication options; their messages are fixed.
class ErrUsernameWithToken : public BaseError {
 public:
  std::string Message() const override;
};
class ErrUserIDWithToken : public BaseError {
 public:
  std::string Message() const override;
};
class ErrDomainIDWithToken : public BaseError {
 public:
  std::string Message() const override;
};
class ErrDomainNameWithToken : public BaseError {
 public:
  std::string Message() const override;
};
class ErrUsernameOrUserID : public BaseError {
 public:
  std::string Message() const override;
};
class ErrDomainIDWithUserID : public BaseError {
 public:
  std::string Message() const override;
};
class ErrDomainNameWithUserID : public BaseError {
 public:
  std::string Message() const override;
};
class ErrDomainIDOrDomainName : public BaseError {
 public:
  std::string Message() const override;
};
class ErrMissingPassword : public BaseError {
 public:
  std::string Message() const override;
};
class ErrScopeDomainIDOrDomainName : public BaseError {
 public:
  std::string Message() const override;
};
class ErrScopeProjectIDOrProjectName : public BaseError {
 public:
  std::string Message() const override;
};
class ErrScopeProjectIDAlone : public BaseError {
 public:
  std::string Message() const override;
};

// The consistency errors of application credential options; fixed messages
// that name the option fields, never their values.
// "Password may not be provided when authenticating with an application credential"
class ErrPasswordWithApplicationCredential : public BaseError {
 public:
  std::string Message() const override;
};
// "TokenID may not be provided when authenticating with an application credential"
class ErrTokenIDWithApplicationCredential : public BaseError {
 public:
  std::string Message() const override;
};
// "You must provide an ApplicationCredentialSecret to authenticate with an application credential"
class ErrMissingApplicationCredentialSecret : public BaseError {
 public:
  std::string Message() const override;
};
// "Exactly one of ApplicationCredentialID and ApplicationCredentialName must be
// provided to authenticate with an application credential"
class ErrApplicationCredentialIDOrName : public BaseError {
 public:
  std::string Message() const override;
};
// "Exactly one of Username and UserID must be provided to authenticate with an
// ApplicationCredentialName"
class ErrApplicationCredentialNameWithoutUser : public BaseError {
 public:
  std::string Message() const override;
};

}  // namespace nimbra
