/*
 * Produces the message text of each error kind, formatted anew from the object's fields on every
 * call. A kind that overrides DefaultMessage is reached through BaseError::Message, so a set Info
 * replaces its text; a kind that overrides Message itself ignores Info. URLs and answer bodies
 * pass through the two Shown helpers before they enter a message, while the fields keep the full
 * values for callers.
 */
#include "nimbra/errors.h"

#include <fmt/core.h>
#include <fmt/ranges.h>

#include "http/http.h"
#include "http/shown_text.h"

namespace nimbra {
namespace {

// "[201 202]": the code list as the messages print it.
std::string CodeList(const std::vector<int>& codes) { return fmt::format("[{}]", fmt::join(codes, " ")); }

// Takes the name of the option field, not its value, so the credential itself stays out of the
// message. The two helpers below do the same.
std::string WithToken(const char* field) {
  return fmt::format("{} may not be provided when authenticating with a TokenID", field);
}

std::string WithApplicationCredential(const char* field) {
  return fmt::format("{} may not be provided when authenticating with an application credential", field);
}

std::string WithUserID(const char* field) {
  return fmt::format("{} may not be provided when authenticating with a UserID", field);
}

// The URL as the messages show it: a password in its user part as "xxxxx".
std::string ShownURL(const std::string& url) { return http::Redacted(url, false); }

// The body as the messages show it: its start, on one line.
std::string ShownBody(const std::string& body) { return http::ShownText(body); }

}  // namespace

// DefaultErrString counts only for kinds that keep this version; an override of DefaultMessage
// does not read it.
std::string BaseError::DefaultMessage() const {
  return DefaultErrString.empty() ? "An error occurred while executing a Nimbra request." : DefaultErrString;
}

std::string ErrMissingInput::DefaultMessage() const { return fmt::format("Missing input for argument [{}]", Argument); }

std::string ErrInvalidInput::DefaultMessage() const {
  return fmt::format("Invalid input provided for argument [{}]: [{}]", Argument, Value);
}

std::string ErrUnexpectedResponseCode::DefaultMessage() const {
  return fmt::format("Expected HTTP response code {} when accessing [{} {}], but got {} instead\n{}", CodeList(Expected),
                     Method, ShownURL(URL), Actual, ShownBody(Body));
}

// Overriding DefaultMessage keeps Info in force, and the body is shown because it may say what was
// wrong with the request. ErrDefault403 follows the same pattern.
std::string ErrDefault400::DefaultMessage() const {
  return fmt::format("Bad request with: [{} {}], error message: {}", Method, ShownURL(URL), ShownBody(Body));
}
// Overrides Message, so neither Info nor the answer's body is printed; callers can still read both
// from the object. The other fixed status texts below behave alike.
std::string ErrDefault401::Message() const { return "Authentication failed"; }
std::string ErrDefault403::DefaultMessage() const {
  return fmt::format("Request forbidden: [{} {}], error message: {}", Method, ShownURL(URL), ShownBody(Body));
}
std::string ErrDefault404::Message() const { return "Resource not found"; }
std::string ErrDefault405::Message() const { return "Method not allowed"; }
std::string ErrDefault408::Message() const { return "The server timed out waiting for the request"; }
std::string ErrDefault429::Message() const {
  return "Too many requests have been sent in a given amount of time. Pause requests, wait up to one minute, and try "
         "again.";
}
std::string ErrDefault500::Message() const { return "Internal Server Error"; }
std::string ErrDefault503::Message() const {
  return "The service is currently unable to handle the request due to a temporary overloading or maintenance. This "
         "is a temporary condition. Try again later.";
}

// Appends the original message, so nested errors read as one chain. When Info is set it hides that
// text, but Unwrap still reaches the original error.
std::string ErrUnableToReauthenticate::DefaultMessage() const {
  return "Unable to re-authenticate: " + ErrOriginal.Message();
}
// Here the sign-in worked and the request after it failed; the kind above means that the sign-in
// itself failed.
std::string ErrErrorAfterReauthentication::DefaultMessage() const {
  return "Successfully re-authenticated, but got error executing request: " + ErrOriginal.Message();
}
std::string ErrEndpointNotFound::DefaultMessage() const {
  return "No suitable endpoint could be found in the service catalog.";
}
std::string ErrUnexpectedType::DefaultMessage() const { return fmt::format("Expected {} but got {}", Expected, Actual); }

std::string ErrUsernameWithToken::Message() const { return WithToken("Username"); }
std::string ErrUserIDWithToken::Message() const { return WithToken("UserID"); }
std::string ErrDomainIDWithToken::Message() const { return WithToken("DomainID"); }
std::string ErrDomainNameWithToken::Message() const { return WithToken("DomainName"); }
// PasswordIdentity returns this both when neither field is set and when both are, hence "Exactly
// one".
std::string ErrUsernameOrUserID::Message() const {
  return "Exactly one of Username and UserID must be provided for password authentication";
}
// UserOf returns this and the next kind, so they can also arise for an application credential
// given by name with a UserID.
std::string ErrDomainIDWithUserID::Message() const { return WithUserID("DomainID"); }
std::string ErrDomainNameWithUserID::Message() const { return WithUserID("DomainName"); }
std::string ErrDomainIDOrDomainName::Message() const {
  return "You must provide exactly one of DomainID or DomainName to authenticate by Username";
}
// Also the answer when neither a password nor a token was given, since TokenIdentity returns it
// for an empty TokenID.
std::string ErrMissingPassword::Message() const { return "You must provide a password to authenticate"; }
std::string ErrPasswordWithApplicationCredential::Message() const { return WithApplicationCredential("Password"); }
std::string ErrTokenIDWithApplicationCredential::Message() const { return WithApplicationCredential("TokenID"); }
std::string ErrMissingApplicationCredentialSecret::Message() const {
  return "You must provide an ApplicationCredentialSecret to authenticate with an application credential";
}
std::string ErrApplicationCredentialIDOrName::Message() const {
  return "Exactly one of ApplicationCredentialID and ApplicationCredentialName must be provided to authenticate with "
         "an application credential";
}
// Despite the kind's name, it also covers a Username and a UserID given together.
std::string ErrApplicationCredentialNameWithoutUser::Message() const {
  return "Exactly one of Username and UserID must be provided to authenticate with an ApplicationCredentialName";
}
std::string ErrScopeDomainIDOrDomainName::Message() const {
  return "You must provide exactly one of DomainID or DomainName in a Scope with ProjectName";
}
// Returned only once a domain has been found beside the project name, because ToTokenV3ScopeMap
// checks the domain first.
std::string ErrScopeProjectIDOrProjectName::Message() const {
  return "You must provide at most one of ProjectID or ProjectName in a Scope";
}
// Concerns a domain beside the ProjectID; a ProjectName beside it is caught earlier by the kinds
// above.
std::string ErrScopeProjectIDAlone::Message() const { return "ProjectID must be supplied alone in a Scope"; }

}  // namespace nimbra
