#include "nimbra/auth_options.h"

#include "nimbra/errors.h"
#include "nimbra/params.h"

namespace nimbra {
namespace {

// The records of the v3 token request; the body is their JSON form.
struct domainReq {
  std::optional<std::string> ID;
  std::optional<std::string> Name;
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
  std::string Password;
  std::optional<domainReq> Domain;
  static const RecordInfo& Fields() {
    static const RecordInfo info{"userReq",
                                 {Field<&userReq::ID>("ID", {.json = "id,omitempty"}),
                                  Field<&userReq::Name>("Name", {.json = "name,omitempty"}),
                                  Field<&userReq::Password>("Password", {.json = "password"}),
                                  Field<&userReq::Domain>("Domain", {.json = "domain,omitempty"})}};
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

struct identityReq {
  std::vector<std::string> Methods;
  std::optional<passwordReq> Password;
  std::optional<tokenReq> Token;
  static const RecordInfo& Fields() {
    static const RecordInfo info{"identityReq",
                                 {Field<&identityReq::Methods>("Methods", {.json = "methods"}),
                                  Field<&identityReq::Password>("Password", {.json = "password,omitempty"}),
                                  Field<&identityReq::Token>("Token", {.json = "token,omitempty"})}};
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

struct request {
  authReq Auth;
  static const RecordInfo& Fields() {
    static const RecordInfo info{"request", {Field<&request::Auth>("Auth", {.json = "auth"})}};
    return info;
  }
};

template <class Kind>
std::pair<nlohmann::json, core::Error> Fail() {
  return {nlohmann::json(), core::Error::Make<Kind>()};
}

std::pair<nlohmann::json, core::Error> MissingInput(const char* argument) {
  auto err = std::make_shared<ErrMissingInput>();
  err->Argument = argument;
  return {nlohmann::json(), core::Error(std::move(err))};
}

}  // namespace

std::pair<nlohmann::json, core::Error> AuthOptions::ToTokenV3ScopeMap() {
  if (!Scope) {
    Scope.emplace();
    if (!TenantID.empty()) {
      Scope->ProjectID = TenantID;
    } else if (!TenantName.empty()) {
      Scope->ProjectName = TenantName;
      Scope->DomainID = DomainID;
      Scope->DomainName = DomainName;
    }
  }
  const AuthScope& s = *Scope;
  if (!s.ProjectName.empty()) {
    if (s.DomainID.empty() && s.DomainName.empty()) return Fail<ErrScopeDomainIDOrDomainName>();
    if (!s.ProjectID.empty()) return Fail<ErrScopeProjectIDOrProjectName>();
    const nlohmann::json domain = s.DomainID.empty() ? nlohmann::json{{"name", s.DomainName}}
                                                     : nlohmann::json{{"id", s.DomainID}};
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
  return {nlohmann::json(), core::Error()};
}

std::pair<nlohmann::json, core::Error> AuthOptions::ToTokenV3CreateMap(const nlohmann::json& scope) const {
  request req;
  identityReq& identity = req.Auth.Identity;
  if (!Password.empty()) {
    identity.Methods = {"password"};
    userReq user;
    user.Password = Password;
    if (Username.empty() == UserID.empty()) return Fail<ErrUsernameOrUserID>();
    if (!Username.empty()) {
      if (DomainID.empty() == DomainName.empty()) return Fail<ErrDomainIDOrDomainName>();
      user.Name = Username;
      user.Domain = DomainID.empty() ? domainReq{std::nullopt, DomainName} : domainReq{DomainID, std::nullopt};
    } else {
      if (!DomainID.empty()) return Fail<ErrDomainIDWithUserID>();
      if (!DomainName.empty()) return Fail<ErrDomainNameWithUserID>();
      user.ID = UserID;
    }
    identity.Password = passwordReq{std::move(user)};
  } else {
    if (TokenID.empty()) return Fail<ErrMissingPassword>();
    if (!Username.empty()) return Fail<ErrUsernameWithToken>();
    if (!UserID.empty()) return Fail<ErrUserIDWithToken>();
    if (!DomainID.empty()) return Fail<ErrDomainIDWithToken>();
    if (!DomainName.empty()) return Fail<ErrDomainNameWithToken>();
    identity.Methods = {"token"};
    identity.Token = tokenReq{TokenID};
  }
  auto [body, err] = BuildRequestBody(req, "");
  if (err) return {nlohmann::json(), err};
  if (scope.is_object() && !scope.empty()) body["auth"]["scope"] = scope;
  return {std::move(body), core::Error()};
}

std::pair<nlohmann::json, core::Error> AuthOptions::ToTokenV2CreateMap() const {
  auto auth = nlohmann::json::object();
  if (!Username.empty()) {
    if (Password.empty()) return MissingInput("Password");
    auth["passwordCredentials"] = {{"username", Username}, {"password", Password}};
  } else if (!TokenID.empty()) {
    auth["token"] = {{"id", TokenID}};
  } else {
    return MissingInput("Username");
  }
  if (!TenantID.empty()) auth["tenantId"] = TenantID;
  if (!TenantName.empty()) auth["tenantName"] = TenantName;
  return {{{"auth", std::move(auth)}}, core::Error()};
}

}  // namespace nimbra
