// AuthOptions: the caller's credentials, and the token request documents
// built from them (identity v3, and v2.0 when discovery chooses it).
// Credentials: a password (with Username and domain, or UserID), a token, or
// an application credential (v3 only): ApplicationCredentialID and its
// secret, or ApplicationCredentialName, its secret and the owning user.
//
// Plain values: one AuthOptions belongs to one thread at a time.
// ToTokenV3ScopeMap stores a derived scope in the options it is called on.
// The credentials never appear in an error message.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace nimbra {

struct AuthScope {
  std::string ProjectID;
  std::string ProjectName;
  std::string DomainID;
  std::string DomainName;
};

// What identity v3 token creation needs of its options.
class AuthOptionsBuilder {
 public:
  virtual ~AuthOptionsBuilder() = default;
  // The v3 request document {"auth": {"identity": ..., "scope": scope}};
  // "scope" only when `scope` has members. Fails with the consistency
  // errors of errors.h (ErrUsernameOrUserID, ErrMissingPassword,
  // ErrPasswordWithApplicationCredential, ...).
  virtual std::pair<nlohmann::json, core::Error> ToTokenV3CreateMap(const nlohmann::json& scope) const = 0;
  // The scope object, or null for an unscoped token (and for an application
  // credential, which carries its own). Fails with the scope errors
  // (ErrScopeDomainIDOrDomainName, ErrScopeProjectIDAlone, ...).
  virtual std::pair<nlohmann::json, core::Error> ToTokenV3ScopeMap() = 0;
  // Whether the client may sign in again by itself after a refused token.
  virtual bool CanReauth() const = 0;
};

class AuthOptions : public AuthOptionsBuilder {
 public:
  std::string IdentityEndpoint;
  std::string Username;
  std::string UserID;
  std::string Password;
  // The user's domain; also the project's when TenantName is given without
  // ProjectDomainID or ProjectDomainName.
  std::string DomainID;
  std::string DomainName;
  std::string TenantID;
  std::string TenantName;
  // The domain of TenantName's project when it differs from the user's.
  std::string ProjectDomainID;
  std::string ProjectDomainName;
  bool AllowReauth = false;
  std::string TokenID;
  // An application credential: ID, or Name with the user (Username and
  // domain, or UserID), and the Secret. It is bound to its project, so no
  // scope is sent with it; a Password or TokenID beside it is refused.
  std::string ApplicationCredentialID;
  std::string ApplicationCredentialName;
  std::string ApplicationCredentialSecret;
  // Explicit scope; when absent, ToTokenV3ScopeMap derives one from
  // TenantID, or TenantName with the project's domain, and stores it here.
  std::optional<AuthScope> Scope;

  // Whether any application credential field is set.
  bool UsesApplicationCredential() const;

  std::pair<nlohmann::json, core::Error> ToTokenV3CreateMap(const nlohmann::json& scope) const override;
  std::pair<nlohmann::json, core::Error> ToTokenV3ScopeMap() override;
  bool CanReauth() const override { return AllowReauth; }

  // The v2.0 request document {"auth": {"passwordCredentials"|"token": ...,
  // "tenantId", "tenantName"}}. Fails with ErrMissingInput for Password (a
  // user name without password) or Username (neither user name nor token).
  std::pair<nlohmann::json, core::Error> ToTokenV2CreateMap() const;
};

}  // namespace nimbra
