/*
 * Checks which credentials were given and builds the JSON token requests for identity v3 and v2.0.
 * For v3, ToTokenV3CreateMap picks one sign-in method, whose helper validates the options and
 * fills the nested request records; BuildRequestBody then turns these into JSON. The scope is a
 * separate step: the result of ToTokenV3ScopeMap is passed in and added beside the identity. The
 * v2.0 document is written directly as JSON without the records. Failures come back as a null
 * document with an error.
 */
#include "nimbra/auth_options.h"

#include "nimbra/errors.h"
#include "nimbra/params.h"

namespace nimbra {
namespace {

// The records of the v3 token request; the body is their JSON form.
struct domainReq {
  // UserOf sets exactly one of ID and Name; the other stays nullopt rather than becoming an empty
  // string.
  std::optional<std::string> ID;
  std::optional<std::string> Name;
  // The static local is built on the first call and then shared; C++ makes that initialisation
  // thread-safe. The other records follow the same pattern.
  static const RecordInfo& Fields() {
    static const RecordInfo info{"domainReq",
                                 {Field<&domainReq::ID>("ID", {.json = "id,omitempty"}),
                                  Field<&domainReq::Name>("Name", {.json = "name,omitempty"})}};
    return info;
  }
};

struct userReq {
  std::optional<std::string> ID;
  std::optional<std::string> Name;
  std::optional<std::string> Password;  // absent for an application credential's owner
  std::optional<domainReq> Domain;
  static const RecordInfo& Fields() {
    static const RecordInfo info{"userReq",
                                 {Field<&userReq::ID>("ID", {.json = "id,omitempty"}),
                                  Field<&userReq::Name>("Name", {.json = "name,omitempty"}),
                                  Field<&userReq::Password>("Password", {.json = "password,omitempty"}),
                                  Field<&userReq::Domain>("Domain", {.json = "domain,omitempty"})}};
    return info;
  }
};

struct applicationCredentialReq {
  std::optional<std::string> ID;
  std::optional<std::string> Name;
  // Not optional, unlike its neighbours: ApplicationCredentialIdentity refuses an empty secret
  // before it fills this record.
  std::string Secret;
  // Set only when the credential is given by name.
  std::optional<userReq> User;
  static const RecordInfo& Fields() {
    static const RecordInfo info{"applicationCredentialReq",
                                 {Field<&applicationCredentialReq::ID>("ID", {.json = "id,omitempty"}),
                                  Field<&applicationCredentialReq::Name>("Name", {.json = "name,omitempty"}),
                                  Field<&applicationCredentialReq::Secret>("Secret", {.json = "secret"}),
                                  Field<&applicationCredentialReq::User>("User", {.json = "user,omitempty"})}};
    return info;
  }
};

struct passwordReq {
  userReq User;
  static const RecordInfo& Fields() {
    static const RecordInfo info{"passwordReq", {Field<&passwordReq::User>("User", {.json = "user"})}};
    return info;
  }
};

struct tokenReq {
  std::string ID;
  static const RecordInfo& Fields() {
    static const RecordInfo info{"tokenReq", {Field<&tokenReq::ID>("ID", {.json = "id"})}};
    return info;
  }
};

// Methods names the one optional member that is filled. Each identity helper sets the two
// together, after its checks have passed, so a failed call leaves the record untouched.
struct identityReq {
  std::vector<std::string> Methods;
  std::optional<passwordReq> Password;
  std::optional<tokenReq> Token;
  std::optional<applicationCredentialReq> ApplicationCredential;
  static const RecordInfo& Fields() {
    static const RecordInfo info{
        "identityReq",
        {Field<&identityReq::Methods>("Methods", {.json = "methods"}),
         Field<&identityReq::Password>("Password", {.json = "password,omitempty"}),
         Field<&identityReq::Token>("Token", {.json = "token,omitempty"}),
         Field<&identityReq::ApplicationCredential>("ApplicationCredential",
                                                    {.json = "application_credential,omitempty"})}};
    return info;
  }
};

struct authReq {
  identityReq Identity;
  static const RecordInfo& Fields() {
    static const RecordInfo info{"authReq", {Field<&authReq::Identity>("Identity", {.json = "identity"})}};
    return info;
  }
};

// The outermost layer, which gives {"auth": {"identity": ...}}; ToTokenV3CreateMap later puts
// "scope" inside "auth".
struct request {
  authReq Auth;
  static const RecordInfo& Fields() {
    static const RecordInfo info{"request", {Field<&request::Auth>("Auth", {.json = "auth"})}};
    return info;
  }
};

// For kinds that need no fields filled in; MissingInput below serves the one that does.
template <class Kind>
std::pair<nlohmann::json, core::Error> Fail() {
  return {nlohmann::json(), core::Error::Make<Kind>()};
}

// The user by name and domain, or by identifier; the caller checked that
// exactly one of Username and UserID is given.
std::pair<userReq, core::Error> UserOf(const AuthOptions& o) {
  userReq user;
  if (!o.Username.empty()) {
    // Two equal answers mean that both or neither were given, and both cases are refused. With
    // DomainID "default" and no DomainName the test is false == true, so the user is accepted. The
    // other pair checks in this file work the same way.
    if (o.DomainID.empty() == o.DomainName.empty()) return {user, core::Error::Make<ErrDomainIDOrDomainName>()};
    user.Name = o.Username;
    // The initialisers are positional, ID first and then Name, so reordering the fields of
    // domainReq would swap them silently.
    user.Domain = o.DomainID.empty() ? domainReq{std::nullopt, o.DomainName} : domainReq{o.DomainID, std::nullopt};
    return {user, core::Error()};
  }
  // A user given by identifier takes no domain. The two checks are separate so that the error
  // names the offending field.
  if (!o.DomainID.empty()) return {user, core::Error::Make<ErrDomainIDWithUserID>()};
  if (!o.DomainName.empty()) return {user, core::Error::Make<ErrDomainNameWithUserID>()};
  user.ID = o.UserID;
  return {user, core::Error()};
}

core::Error PasswordIdentity(const AuthOptions& o, identityReq& identity) {
  // Establishes what UserOf relies on: exactly one of the two is set.
  if (o.Username.empty() == o.UserID.empty()) return core::Error::Make<ErrUsernameOrUserID>();
  auto [user, err] = UserOf(o);
  if (err) return err;
  user.Password = o.Password;
  identity.Methods = {"password"};
  identity.Password = passwordReq{std::move(user)};
  return {};
}

core::Error TokenIdentity(const AuthOptions& o, identityReq& identity) {
  // This helper runs when no password was given, so a missing token means there is no credential
  // at all, and the error asks for a password. A Username alone therefore ends here and not at the
  // next check.
  if (o.TokenID.empty()) return core::Error::Make<ErrMissingPassword>();
  if (!o.Username.empty()) return core::Error::Make<ErrUsernameWithToken>();
  if (!o.UserID.empty()) return core::Error::Make<ErrUserIDWithToken>();
  if (!o.DomainID.empty()) return core::Error::Make<ErrDomainIDWithToken>();
  if (!o.DomainName.empty()) return core::Error::Make<ErrDomainNameWithToken>();
  identity.Methods = {"token"};
  identity.Token = tokenReq{o.TokenID};
  return {};
}

// By identifier the credential is found without its user, whose fields are
// then not sent; by name the user is needed.
core::Error ApplicationCredentialIdentity(const AuthOptions& o, identityReq& identity) {
  if (!o.Password.empty()) return core::Error::Make<ErrPasswordWithApplicationCredential>();
  if (!o.TokenID.empty()) return core::Error::Make<ErrTokenIDWithApplicationCredential>();
  if (o.ApplicationCredentialSecret.empty()) return core::Error::Make<ErrMissingApplicationCredentialSecret>();
  // Refuses both or neither, so the branch below may take an empty ID to mean that the name is
  // set.
  if (o.ApplicationCredentialID.empty() == o.ApplicationCredentialName.empty()) {
    return core::Error::Make<ErrApplicationCredentialIDOrName>();
  }
  applicationCredentialReq credential;
  credential.Secret = o.ApplicationCredentialSecret;
  if (!o.ApplicationCredentialID.empty()) {
    credential.ID = o.ApplicationCredentialID;
  } else {
    // UserOf needs this check first. It may still fail on the domain fields, and the user it
    // returns carries no password.
    if (o.Username.empty() == o.UserID.empty()) return core::Error::Make<ErrApplicationCredentialNameWithoutUser>();
    auto [user, err] = UserOf(o);
    if (err) return err;
    credential.Name = o.ApplicationCredentialName;
    credential.User = std::move(user);
  }
  identity.Methods = {"application_credential"};
  identity.ApplicationCredential = std::move(credential);
  return {};
}

// The argument must be set before the object is wrapped in core::Error; it ends up in the message,
// as in "Missing input for argument [Username]".
std::pair<nlohmann::json, core::Error> MissingInput(const char* argument) {
  auto err = std::make_shared<ErrMissingInput>();
  err->Argument = argument;
  return {nlohmann::json(), core::Error(std::move(err))};
}

}  // namespace

// One field is enough, so a half-filled credential is reported and not passed over for another
// method. A lone secret, for example, leads to ErrApplicationCredentialIDOrName.
bool AuthOptions::UsesApplicationCredential() const {
  return !ApplicationCredentialID.empty() || !ApplicationCredentialName.empty() ||
         !ApplicationCredentialSecret.empty();
}

std::pair<nlohmann::json, core::Error> AuthOptions::ToTokenV3ScopeMap() {
  if (UsesApplicationCredential()) return {nlohmann::json(), core::Error()};
  // Derivation happens once. The result is stored, so later changes to TenantID or TenantName have
  // no effect while Scope is set. Without a tenant the stored scope is empty, which means an
  // unscoped token.
  if (!Scope) {
    Scope.emplace();
    if (!TenantID.empty()) {
      Scope->ProjectID = TenantID;
    } else if (!TenantName.empty()) {
      // Both domain fields come from the same source. With DomainID "default" and
      // ProjectDomainName "p", the scope gets an empty DomainID and DomainName "p"; choosing field
      // by field would mix the user's domain with the project's.
      const bool own_domain = !ProjectDomainID.empty() || !ProjectDomainName.empty();
      Scope->ProjectName = TenantName;
      Scope->DomainID = own_domain ? ProjectDomainID : DomainID;
      Scope->DomainName = own_domain ? ProjectDomainName : DomainName;
    }
  }
  const AuthScope& s = *Scope;
  // The order decides the kind of scope: project by name, project by identifier, then domain. A
  // project name needs a domain beside it, while a project identifier must stand without one.
  if (!s.ProjectName.empty()) {
    if (s.DomainID.empty() && s.DomainName.empty()) return Fail<ErrScopeDomainIDOrDomainName>();
    if (!s.ProjectID.empty()) return Fail<ErrScopeProjectIDOrProjectName>();
    // nlohmann::json reads a braced list of pairs that start with a string as an object, so this
    // is {"id": ...} and not an array.
    const nlohmann::json domain = s.DomainID.empty() ? nlohmann::json{{"name", s.DomainName}}
                                                     : nlohmann::json{{"id", s.DomainID}};
    // Project "demo" in domain "default" gives {"project": {"name": "demo", "domain": {"id":
    // "default"}}}.
    return {{{"project", {{"name", s.ProjectName}, {"domain", domain}}}}, core::Error()};
  }
  if (!s.ProjectID.empty()) {
    if (!s.DomainID.empty() || !s.DomainName.empty()) return Fail<ErrScopeProjectIDAlone>();
    return {{{"project", {{"id", s.ProjectID}}}}, core::Error()};
  }
  if (!s.DomainID.empty()) {
    if (!s.DomainName.empty()) return Fail<ErrScopeDomainIDOrDomainName>();
    return {{{"domain", {{"id", s.DomainID}}}}, core::Error()};
  }
  if (!s.DomainName.empty()) return {{{"domain", {{"name", s.DomainName}}}}, core::Error()};
  // Null, not an empty object; ToTokenV3CreateMap adds no "scope" for either.
  return {nlohmann::json(), core::Error()};
}

std::pair<nlohmann::json, core::Error> AuthOptions::ToTokenV3CreateMap(const nlohmann::json& scope) const {
  request req;
  identityReq& identity = req.Auth.Identity;
  core::Error err;
  // The application credential comes first so that its helper can refuse a Password or TokenID
  // beside it. A password comes before a token: when both are given, the token is not looked at.
  if (UsesApplicationCredential()) {
    err = ApplicationCredentialIdentity(*this, identity);
  } else if (!Password.empty()) {
    err = PasswordIdentity(*this, identity);
  } else {
    err = TokenIdentity(*this, identity);
  }
  if (err) return {nlohmann::json(), err};
  auto [body, body_err] = BuildRequestBody(req, "");
  if (body_err) return {nlohmann::json(), body_err};
  // A scope beside an application credential is refused by the service.
  if (!UsesApplicationCredential() && scope.is_object() && !scope.empty()) body["auth"]["scope"] = scope;
  return {std::move(body), core::Error()};
}

std::pair<nlohmann::json, core::Error> AuthOptions::ToTokenV2CreateMap() const {
  auto auth = nlohmann::json::object();
  // A user name decides for password sign-in, so without a password it fails even if a token is
  // set. UserID is not consulted here.
  if (!Username.empty()) {
    if (Password.empty()) return MissingInput("Password");
    auth["passwordCredentials"] = {{"username", Username}, {"password", Password}};
  } else if (!TokenID.empty()) {
    auth["token"] = {{"id", TokenID}};
  } else {
    return MissingInput("Username");
  }
  // Identifier and name are independent; both are sent when both are set.
  if (!TenantID.empty()) auth["tenantId"] = TenantID;
  if (!TenantName.empty()) auth["tenantName"] = TenantName;
  return {{{"auth", std::move(auth)}}, core::Error()};
}

}  // namespace nimbra
