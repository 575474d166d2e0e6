/*
 * Checks how credentials turn into Keystone token requests and how the answers are read back. The
 * first tests need no network: they fill the options, derive a scope, pass it to the body builder
 * and compare the JSON or the error. The later ones post through the v3 and v2 Create calls to a
 * local HttpServer with canned answers, then look at the recorded request and at what the
 * extractors make of the result. In v3 the scope comes first, because the body is built from it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nimbra/auth_options.h"
#include "nimbra/errors.h"
#include "nimbra/openstack/identity/v2/tokens/requests.h"
#include "nimbra/openstack/identity/v3/tokens/requests.h"
#include "support/http/test_server.h"

namespace auth_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using test_support::HttpServer;
using test_support::RecordedRequest;
using test_support::Reply;
using json = nlohmann::json;
namespace tokens3 = nimbra::identity::v3::tokens;
namespace tokens2 = nimbra::identity::v2::tokens;

// Both are distinctive strings, so finding one in an error message means that a credential was
// copied into it.
const std::string kPassword = "Pa55-secret";
const std::string kSecret = "app-cred-S3cret";

// Builds only what goes under "identity"; the cases wrap it in "auth" and add a scope beside it.
// The JSON library reads a braced list as an object when each element is a pair starting with a
// string, and as an array otherwise, so {"password"} after "methods" becomes a list of one method.
json PasswordIdentity(json user) {
  return {{"methods", {"password"}}, {"password", {{"user", std::move(user)}}}};
}

// Builds the whole body, unlike PasswordIdentity. It holds no "scope" member, so comparing a
// request for equality with it also proves that no scope went out.
json ApplicationCredentialBody(json credential) {
  return {{"auth",
           {{"identity",
             {{"methods", {"application_credential"}}, {"application_credential", std::move(credential)}}}}}};
}

// One row of the v3 rules: fill sets fields on default options, and then either body or message
// says what must come out. An empty message marks a case that must succeed.
struct V3Case {
  std::string name;
  std::function<void(nimbra::AuthOptions&)> fill;
  json body;            // expected when message is empty
  std::string message;  // expected error message
};

class V3Body : public ::testing::TestWithParam<V3Case> {};

// Runs the two steps as a login does: scope first, then the body made from it. A scope error ends
// the run, so a case that breaks both rules would report the one about the scope.
TEST_P(V3Body, ScopeRuleThenIdentityRule) {
  const V3Case& c = GetParam();
  nimbra::AuthOptions options;
  c.fill(options);
  auto [scope, err] = options.ToTokenV3ScopeMap();
  json body;
  // Writes into the err of the scope step, so the checks below see whichever step failed.
  if (!err) std::tie(body, err) = options.ToTokenV3CreateMap(scope);
  if (c.message.empty()) {
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(body, c.body);
  } else {
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.message);
    // The text alone is not enough: the error must also be reachable by type through BaseError.
    EXPECT_NE(err.As<nimbra::BaseError>(), nullptr);
  }
  // Checked outside the branches, so it holds for every case, whichever credentials the case fills
  // in.
  EXPECT_THAT(err.Message(), Not(HasSubstr(kPassword)));
  EXPECT_THAT(err.Message(), Not(HasSubstr(kSecret)));
}

// Each row gives name, fill, body and message, and leaves the one of the last two that it does not
// use empty. The name becomes part of the test's name, where GoogleTest takes only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, V3Body,
    ::testing::Values(
        V3Case{"SyncToolInput",
               [](auto& o) { o.Username = "svc", o.Password = kPassword, o.DomainName = "D", o.TenantName = "T"; },
               {{"auth",
                 {{"identity", PasswordIdentity({{"name", "svc"}, {"domain", {{"name", "D"}}}, {"password", kPassword}})},
                  {"scope", {{"project", {{"name", "T"}, {"domain", {{"name", "D"}}}}}}}}}},
               ""},
        V3Case{"NoProjectMeansNoScope",
               [](auto& o) { o.Username = "svc", o.Password = kPassword, o.DomainName = "D"; },
               {{"auth",
                 {{"identity",
                   PasswordIdentity({{"name", "svc"}, {"domain", {{"name", "D"}}}, {"password", kPassword}})}}}},
               ""},
        V3Case{"DomainIdAndNameWithUsername",
               [](auto& o) {
                 // The username rule is what refuses this one. A scope given both, as in
                 // ScopeProjectNameDomainIdWinsOverName, simply takes the ID.
                 o.Username = "svc", o.Password = kPassword, o.DomainID = "d1", o.DomainName = "D", o.TenantName = "T";
               },
               {}, "You must provide exactly one of DomainID or DomainName to authenticate by Username"},
        V3Case{"TenantIdWinsOverTenantName",
               [](auto& o) { o.UserID = "u1", o.Password = kPassword, o.TenantID = "p1", o.TenantName = "T"; },
               {{"auth",
                 {{"identity", PasswordIdentity({{"id", "u1"}, {"password", kPassword}})},
                  {"scope", {{"project", {{"id", "p1"}}}}}}}},
               ""},
        V3Case{"UserIdWithDomainName", [](auto& o) { o.UserID = "u1", o.Password = kPassword, o.DomainName = "D"; },
               {}, "DomainName may not be provided when authenticating with a UserID"},
        V3Case{"UserIdWithDomainId", [](auto& o) { o.UserID = "u1", o.Password = kPassword, o.DomainID = "d"; }, {},
               "DomainID may not be provided when authenticating with a UserID"},
        V3Case{"UsernameAndUserId", [](auto& o) { o.Username = "n", o.UserID = "u1", o.Password = kPassword; }, {},
               "Exactly one of Username and UserID must be provided for password authentication"},
        V3Case{"NeitherUsernameNorUserId", [](auto& o) { o.Password = kPassword; }, {},
               "Exactly one of Username and UserID must be provided for password authentication"},
        V3Case{"NoPasswordNoToken", [](auto& o) { o.Username = "n"; }, {},
               "You must provide a password to authenticate"},
        V3Case{"TokenWithUsername", [](auto& o) { o.TokenID = "t", o.Username = "n"; }, {},
               "Username may not be provided when authenticating with a TokenID"},
        V3Case{"TokenWithUserId", [](auto& o) { o.TokenID = "t", o.UserID = "u"; }, {},
               "UserID may not be provided when authenticating with a TokenID"},
        V3Case{"TokenWithDomainName", [](auto& o) { o.TokenID = "t", o.DomainName = "D"; }, {},
               "DomainName may not be provided when authenticating with a TokenID"},
        V3Case{"TokenAloneWithDomainScope", [](auto& o) { o.TokenID = "t", o.Scope = nimbra::AuthScope{"", "", "d", ""}; },
               {{"auth",
                 {{"identity", {{"methods", {"token"}}, {"token", {{"id", "t"}}}}},
                  {"scope", {{"domain", {{"id", "d"}}}}}}}},
               ""},
        V3Case{"ScopeProjectIdWithDomainName",
               [](auto& o) { o.TokenID = "t", o.Scope = nimbra::AuthScope{"p", "", "", "D"}; }, {},
               "ProjectID must be supplied alone in a Scope"},
        V3Case{"ScopeProjectNameWithoutDomain",
               [](auto& o) { o.TokenID = "t", o.Scope = nimbra::AuthScope{"", "T", "", ""}; }, {},
               "You must provide exactly one of DomainID or DomainName in a Scope with ProjectName"},
        V3Case{"ScopeProjectNameAndId",
               [](auto& o) { o.TokenID = "t", o.Scope = nimbra::AuthScope{"p", "T", "d", ""}; }, {},
               "You must provide at most one of ProjectID or ProjectName in a Scope"},
        V3Case{"ScopeDomainIdAndNameWithoutProject",
               [](auto& o) { o.TokenID = "t", o.Scope = nimbra::AuthScope{"", "", "d", "D"}; }, {},
               "You must provide exactly one of DomainID or DomainName in a Scope with ProjectName"},
        V3Case{"ScopeProjectNameDomainIdWinsOverName",
               [](auto& o) { o.TokenID = "t", o.Scope = nimbra::AuthScope{"", "T", "d", "D"}; },
               {{"auth",
                 {{"identity", {{"methods", {"token"}}, {"token", {{"id", "t"}}}}},
                  {"scope", {{"project", {{"name", "T"}, {"domain", {{"id", "d"}}}}}}}}}},
               ""},
        // The user's and the project's domain apart.
        V3Case{"ProjectDomainNameBesideTheUsersDomain",
               [](auto& o) {
                 // DomainName goes to the user and ProjectDomainName to the scope. Without the
                 // latter, as in SyncToolInput, DomainName serves for both.
                 o.Username = "svc", o.Password = kPassword, o.DomainName = "Users", o.TenantName = "T",
                 o.ProjectDomainName = "Projects";
               },
               {{"auth",
                 {{"identity",
                   PasswordIdentity({{"name", "svc"}, {"domain", {{"name", "Users"}}}, {"password", kPassword}})},
                  {"scope", {{"project", {{"name", "T"}, {"domain", {{"name", "Projects"}}}}}}}}}},
               ""},
        V3Case{"ProjectDomainIdReplacesBothDomainFields",
               [](auto& o) {
                 // The same split by ID: "users" must stay out of the scope, and "projects" out of
                 // the user.
                 o.Username = "svc", o.Password = kPassword, o.DomainID = "users", o.TenantName = "T",
                 o.ProjectDomainID = "projects";
               },
               {{"auth",
                 {{"identity",
                   PasswordIdentity({{"name", "svc"}, {"domain", {{"id", "users"}}}, {"password", kPassword}})},
                  {"scope", {{"project", {{"name", "T"}, {"domain", {{"id", "projects"}}}}}}}}}},
               ""},
        V3Case{"UserIdWithAProjectByNameInItsDomain",
               [](auto& o) { o.UserID = "u1", o.Password = kPassword, o.TenantName = "T", o.ProjectDomainName = "P"; },
               {{"auth",
                 {{"identity", PasswordIdentity({{"id", "u1"}, {"password", kPassword}})},
                  {"scope", {{"project", {{"name", "T"}, {"domain", {{"name", "P"}}}}}}}}}},
               ""},
        V3Case{"ProjectDomainWithoutTenantNameScopesNothing",
               [](auto& o) { o.UserID = "u1", o.Password = kPassword, o.ProjectDomainName = "P"; },
               {{"auth", {{"identity", PasswordIdentity({{"id", "u1"}, {"password", kPassword}})}}}}, ""},
        // Application credentials: never a scope, whatever else asks for one.
        V3Case{"ApplicationCredentialById",
               [](auto& o) {
                 // With a password these two names would give a project scope. Here both are left
                 // out of the body, and neither is refused.
                 o.ApplicationCredentialID = "ac1", o.ApplicationCredentialSecret = kSecret, o.TenantName = "T",
                 o.DomainName = "D";
               },
               ApplicationCredentialBody({{"id", "ac1"}, {"secret", kSecret}}), ""},
        V3Case{"ApplicationCredentialByIdIgnoresAnExplicitScope",
               [](auto& o) {
                 // Even a scope set by the caller is passed over, without an error. In Keystone an
                 // application credential is already bound to its project.
                 o.ApplicationCredentialID = "ac1", o.ApplicationCredentialSecret = kSecret,
                 o.Scope = nimbra::AuthScope{"p", "", "", ""};
               },
               ApplicationCredentialBody({{"id", "ac1"}, {"secret", kSecret}}), ""},
        V3Case{"ApplicationCredentialByNameWithUsername",
               [](auto& o) {
                 // Names of application credentials are unique per user only, so the user has to
                 // be named too, and a username in turn needs its domain. DomainName is therefore
                 // used for the user here, while TenantName is dropped.
                 o.ApplicationCredentialName = "sync", o.ApplicationCredentialSecret = kSecret, o.Username = "svc",
                 o.DomainName = "Default", o.TenantName = "T";
               },
               ApplicationCredentialBody(
                   {{"name", "sync"}, {"secret", kSecret}, {"user", {{"name", "svc"}, {"domain", {{"name", "Default"}}}}}}),
               ""},
        V3Case{"ApplicationCredentialByNameWithUserId",
               [](auto& o) {
                 // A user ID is unique by itself, so no domain goes with it.
                 o.ApplicationCredentialName = "sync", o.ApplicationCredentialSecret = kSecret, o.UserID = "u1";
               },
               ApplicationCredentialBody({{"name", "sync"}, {"secret", kSecret}, {"user", {{"id", "u1"}}}}), ""},
        V3Case{"ApplicationCredentialWithPassword",
               [](auto& o) {
                 // Two kinds of credentials are a conflict to report; neither one quietly wins.
                 o.ApplicationCredentialID = "ac1", o.ApplicationCredentialSecret = kSecret, o.Password = kPassword;
               },
               {}, "Password may not be provided when authenticating with an application credential"},
        V3Case{"ApplicationCredentialWithToken",
               [](auto& o) { o.ApplicationCredentialID = "ac1", o.ApplicationCredentialSecret = kSecret, o.TokenID = "t"; },
               {}, "TokenID may not be provided when authenticating with an application credential"},
        V3Case{"ApplicationCredentialWithoutSecret", [](auto& o) { o.ApplicationCredentialID = "ac1"; }, {},
               "You must provide an ApplicationCredentialSecret to authenticate with an application credential"},
        V3Case{"SecretWithoutApplicationCredential", [](auto& o) { o.ApplicationCredentialSecret = kSecret; }, {},
               "Exactly one of ApplicationCredentialID and ApplicationCredentialName must be provided to "
               "authenticate with an application credential"},
        V3Case{"ApplicationCredentialIdAndName",
               [](auto& o) {
                 // UserID makes the form by name complete, so the ID beside the name is the only
                 // thing wrong.
                 o.ApplicationCredentialID = "ac1", o.ApplicationCredentialName = "sync",
                 o.ApplicationCredentialSecret = kSecret, o.UserID = "u1";
               },
               {},
               "Exactly one of ApplicationCredentialID and ApplicationCredentialName must be provided to "
               "authenticate with an application credential"},
        V3Case{"ApplicationCredentialNameWithoutUser",
               [](auto& o) { o.ApplicationCredentialName = "sync", o.ApplicationCredentialSecret = kSecret; }, {},
               "Exactly one of Username and UserID must be provided to authenticate with an "
               "ApplicationCredentialName"},
        V3Case{"ApplicationCredentialNameUsernameWithoutDomain",
               [](auto& o) {
                 // The same message as for a username with both domain fields: the rule asks for
                 // exactly one, so none fails just as two do.
                 o.ApplicationCredentialName = "sync", o.ApplicationCredentialSecret = kSecret, o.Username = "svc";
               },
               {}, "You must provide exactly one of DomainID or DomainName to authenticate by Username"},
        V3Case{"ApplicationCredentialNameUserIdWithDomain",
               [](auto& o) {
                 // The rule for password logins holds here too: a user ID and a domain may not be
                 // given together.
                 o.ApplicationCredentialName = "sync", o.ApplicationCredentialSecret = kSecret, o.UserID = "u1",
                 o.DomainID = "d";
               },
               {}, "DomainID may not be provided when authenticating with a UserID"}),
    [](const auto& info) { return info.param.name; });

// Callers that set only DomainName for both domains send what they always
// sent, byte for byte.
TEST(AuthOptions, OneDomainForUserAndProjectKeepsTheRequestBytes) {
  nimbra::AuthOptions options;
  options.Username = "svc";
  options.Password = "pw";
  options.DomainName = "D";
  options.TenantName = "T";
  auto [scope, scope_err] = options.ToTokenV3ScopeMap();
  ASSERT_FALSE(scope_err);
  auto [body, err] = options.ToTokenV3CreateMap(scope);
  ASSERT_FALSE(err);
  // Compares text, since comparing parsed JSON would not notice a change in the order of members.
  // The library keeps object members sorted by name and dump() adds no spaces, which puts "domain"
  // before "name" and "name" before "password".
  EXPECT_EQ(body.dump(),
            R"({"auth":{"identity":{"methods":["password"],"password":{"user":{"domain":{"name":"D"},"name":"svc",)"
            R"("password":"pw"}}},"scope":{"project":{"domain":{"name":"D"},"name":"T"}}}})");
}

// Walks a single options object from one error to the next, so the order of the steps matters:
// each conflict has to be undone before the next one can show. The errors are told apart by type
// here, where the table above goes by their text.
TEST(AuthOptions, ErrorKindsOfApplicationCredentials) {
  nimbra::AuthOptions options;
  options.ApplicationCredentialID = "ac1";
  options.ApplicationCredentialSecret = kSecret;
  EXPECT_TRUE(options.UsesApplicationCredential());
  // A null JSON value stands for "no scope". The options must stay without one too, or a later
  // call would find a scope to use.
  EXPECT_EQ(options.ToTokenV3ScopeMap().first, json()) << "no scope, and none stored";
  EXPECT_FALSE(options.Scope.has_value());
  options.Password = kPassword;
  EXPECT_NE(options.ToTokenV3CreateMap(json()).second.As<nimbra::ErrPasswordWithApplicationCredential>(), nullptr);
  // The password goes first; left in place, it would still be a conflict of its own beside the
  // token.
  options.Password.clear();
  options.TokenID = "t";
  EXPECT_NE(options.ToTokenV3CreateMap(json()).second.As<nimbra::ErrTokenIDWithApplicationCredential>(), nullptr);
  options.TokenID.clear();
  options.ApplicationCredentialSecret.clear();
  EXPECT_NE(options.ToTokenV3CreateMap(json()).second.As<nimbra::ErrMissingApplicationCredentialSecret>(), nullptr);
  // The secret comes back, so that ID and name together are all that is wrong.
  options.ApplicationCredentialSecret = kSecret;
  options.ApplicationCredentialName = "n";
  EXPECT_NE(options.ToTokenV3CreateMap(json()).second.As<nimbra::ErrApplicationCredentialIDOrName>(), nullptr);
  // Now only the name is left, which is a valid choice but lacks the user it belongs to.
  options.ApplicationCredentialID.clear();
  EXPECT_NE(options.ToTokenV3CreateMap(json()).second.As<nimbra::ErrApplicationCredentialNameWithoutUser>(), nullptr);
  EXPECT_FALSE(nimbra::AuthOptions().UsesApplicationCredential());
}

// The first call works the scope out from TenantName and DomainID and writes it into Scope; the
// second reads it from there. That is why "T" is still sent after TenantName has changed: a caller
// reusing the options for another project has to change Scope as well.
TEST(AuthOptions, DerivedScopeIsStoredInTheOptions) {
  nimbra::AuthOptions options;
  options.TenantName = "T";
  options.DomainID = "d";
  ASSERT_FALSE(options.ToTokenV3ScopeMap().second);
  ASSERT_TRUE(options.Scope.has_value());
  EXPECT_EQ(options.Scope->ProjectName, "T");
  EXPECT_EQ(options.Scope->DomainID, "d");
  options.TenantName = "changed later";
  EXPECT_EQ(options.ToTokenV3ScopeMap().first, (json{{"project", {{"name", "T"}, {"domain", {{"id", "d"}}}}}}));
}

TEST(AuthOptions, V3PackageOptionsApplyTheSameRules) {
  tokens3::AuthOptions options;
  options.Username = "svc";
  options.Password = kPassword;
  options.DomainName = "D";
  options.Scope.ProjectName = "T";
  // The scope is held by value, so it is explicit: the user's domain does not
  // stand in for the project's.
  EXPECT_NE(options.ToTokenV3ScopeMap().second.As<nimbra::ErrScopeDomainIDOrDomainName>(), nullptr);
  // With the project's domain named in the scope itself, the same options pass. It happens to
  // equal the user's domain, but it has to be given separately.
  options.Scope.DomainName = "D";
  auto [scope, err] = options.ToTokenV3ScopeMap();
  ASSERT_FALSE(err);
  EXPECT_EQ(scope, (json{{"project", {{"name", "T"}, {"domain", {{"name", "D"}}}}}}));
  EXPECT_EQ(options.ToTokenV3CreateMap(scope).first["auth"]["identity"]["password"]["user"]["name"], "svc");
  options.Scope = tokens3::Scope{"p", "", "", "D"};
  EXPECT_EQ(options.ToTokenV3ScopeMap().second.Message(), "ProjectID must be supplied alone in a Scope");
  // Username and password are still set at this point, so having them is not enough to allow a new
  // login.
  EXPECT_FALSE(options.CanReauth());

  // The scope refused just above stays in place, and so does the password: the first no longer
  // matters, the second becomes the conflict.
  options.ApplicationCredentialID = "ac1";
  options.ApplicationCredentialSecret = kSecret;
  EXPECT_EQ(options.ToTokenV3ScopeMap().first, json()) << "the explicit scope gives way to the credential";
  EXPECT_NE(options.ToTokenV3CreateMap(json()).second.As<nimbra::ErrPasswordWithApplicationCredential>(), nullptr);
  // With the password gone the credential is used, although Username and DomainName are still set.
  // Neither reaches the body, as an ID needs no user.
  options.Password.clear();
  EXPECT_EQ(options.ToTokenV3CreateMap(json()).first, ApplicationCredentialBody({{"id", "ac1"}, {"secret", kSecret}}));
}

// The root options and those of the v2 package are separate types, and the same input must give
// the same body from both.
TEST(AuthOptions, V2BodiesFromBothOptionKinds) {
  const json password_body = {
      {"auth", {{"passwordCredentials", {{"username", "U"}, {"password", kPassword}}}, {"tenantName", "T"}}}};
  nimbra::AuthOptions root;
  root.Username = "U";
  root.Password = kPassword;
  root.TenantName = "T";
  EXPECT_EQ(root.ToTokenV2CreateMap().first, password_body);
  // The values go by position: username second, password third, tenant ID fourth, tenant name
  // fifth and token last. Swapping two strings would still compile.
  tokens2::AuthOptions v2{"", "U", kPassword, "", "T", false, ""};
  EXPECT_EQ(v2.ToTokenV2CreateMap().first, password_body);

  // Starts from empty options again, so that no username or password is left beside the token.
  root = {};
  root.TokenID = "t";
  root.TenantID = "p";
  EXPECT_EQ(root.ToTokenV2CreateMap().first, (json{{"auth", {{"token", {{"id", "t"}}}, {"tenantId", "p"}}}}));
  v2 = {"", "", "", "p", "", false, "t"};
  EXPECT_EQ(v2.ToTokenV2CreateMap().first, (json{{"auth", {{"token", {{"id", "t"}}}, {"tenantId", "p"}}}}));

  // The errors are produced while the table is built; the loop below only looks at their type and
  // at the argument they name. With nothing given the two kinds differ: the root options ask for
  // Username, the v2 ones for either kind of credentials.
  const struct {
    std::string name;
    core::Error err;
    std::string argument;
  } failures[] = {
      {"RootUsernameWithoutPassword", [] { nimbra::AuthOptions o; o.Username = "U"; return o.ToTokenV2CreateMap().second; }(),
       "Password"},
      {"RootNothing", nimbra::AuthOptions{}.ToTokenV2CreateMap().second, "Username"},
      {"V2PasswordWithoutUsername", tokens2::AuthOptions{"", "", kPassword, "", "", false, ""}.ToTokenV2CreateMap().second,
       "Username"},
      // With neither credential the empty token credentials count as not
      // given, so the exclusive pair is what fails first.
      {"V2Nothing", tokens2::AuthOptions{}.ToTokenV2CreateMap().second, "PasswordCredentials/TokenCredentials"},
  };
  for (const auto& f : failures) {
    const auto* missing = f.err.As<nimbra::ErrMissingInput>();
    // Has to stop the test, as the next line reads through the pointer.
    ASSERT_NE(missing, nullptr) << f.name;
    EXPECT_EQ(missing->Argument, f.argument) << f.name;
  }
}

// Makes a service client by hand, without logging in. The version path is joined straight to the
// server's URL, so it is written without a leading slash and with a closing one: "v3/" leads to
// /v3/auth/tokens. With the default empty token, requests carry no X-Auth-Token.
std::shared_ptr<nimbra::ServiceClient> ClientOf(const HttpServer& server, const std::string& version_path,
                                                std::string token = "") {
  auto provider = std::make_shared<nimbra::ProviderClient>();
  provider->SetToken(std::move(token));
  auto service = std::make_shared<nimbra::ServiceClient>();
  service->ProviderClient = provider;
  service->Endpoint = server.Url() + version_path;
  return service;
}

// The "id" in the body is a decoy: a v3 token's ID comes in the X-Subject-Token header, which the
// handler adds separately.
const char* kV3Answer = R"({"token": {
  "expires_at": "2030-01-02T03:04:05.123456Z", "id": "body id is ignored",
  "user": {"id": "u1", "name": "svc", "domain": {"id": "default", "name": "Default"}},
  "project": {"id": "p1", "name": "admin", "domain": {"id": "default", "name": "Default"}},
  "roles": [{"id": "r1", "name": "admin"}, {"id": "r2", "name": "reader"}],
  "catalog": [{"id": "c1", "name": "keystone", "type": "identity", "endpoints": [
      {"id": "e1", "interface": "public", "region": "RegionOne", "region_id": "RegionOne", "url": "http://h/v3/"}]}]}})";

// One login feeds every extractor: Create keeps the answer, and each extractor reads its own part
// of it.
TEST(TokenCreateV3, PostsAuthTokensAndExtractsFromTheRealAnswerShape) {
  HttpServer server([](const RecordedRequest&) { return Reply{201, kV3Answer, "application/json", {{"X-Subject-Token", "tok-v3"}}}; });
  auto client = ClientOf(server, "v3/");
  nimbra::AuthOptions options;
  options.Username = "svc";
  options.Password = kPassword;
  options.DomainName = "Default";
  options.TenantName = "admin";
  const tokens3::CreateResult result = tokens3::Create(*client, options);
  ASSERT_FALSE(result.Err) << result.Err.Message();

  const auto seen = server.Requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/v3/auth/tokens");
  // There is no token to send yet when asking for the first one.
  EXPECT_FALSE(seen.HasHeader("X-Auth-Token"));
  EXPECT_EQ(json::parse(seen.body)["auth"]["scope"]["project"]["name"], "admin");

  auto [token, err] = result.ExtractToken();
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(token.ID, "tok-v3");
  // The fraction must survive to the microsecond, not be cut to whole seconds.
  EXPECT_EQ(nimbra::internal::FormatRFC3339(token.ExpiresAt), "2030-01-02T03:04:05.123456Z");
  auto [catalog, catalog_err] = result.ExtractServiceCatalog();
  ASSERT_FALSE(catalog_err);
  ASSERT_EQ(catalog.Entries.size(), 1u);
  EXPECT_EQ(catalog.Entries[0].Type, "identity");
  ASSERT_EQ(catalog.Entries[0].Endpoints.size(), 1u);
  EXPECT_EQ(catalog.Entries[0].Endpoints[0].RegionID, "RegionOne");
  EXPECT_EQ(catalog.Entries[0].Endpoints[0].URL, "http://h/v3/");
  auto [user, user_err] = result.ExtractUser();
  // The user and the project come as optionals, so their presence is asserted before anything is
  // read through them.
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->Domain.Name, "Default");
  auto [project, project_err] = result.ExtractProject();
  ASSERT_TRUE(project.has_value());
  EXPECT_EQ(project->ID, "p1");
  auto [roles, roles_err] = result.ExtractRoles();
  ASSERT_EQ(roles.size(), 2u);
  EXPECT_EQ(roles[1].Name, "reader");
}

// One server and client go through four answers by swapping the handler before each Create. The
// options stay the same, so any difference in the result comes from the answer.
TEST(TokenCreateV3, AnswerVariants) {
  HttpServer server;
  auto client = ClientOf(server, "v3/", "held-token");
  nimbra::AuthOptions options;
  options.UserID = "u1";
  options.Password = kPassword;

  // The least an answer can hold: an expiry, with no header, catalog or user. The missing parts
  // must come back empty; only a value that cannot be read is an error.
  server.SetHandler([](const RecordedRequest&) { return Reply{201, R"({"token": {"expires_at": "2030-01-02T03:04:05Z"}})"}; });
  const auto unscoped = tokens3::Create(*client, options);
  EXPECT_EQ(server.Requests().at(0).Header("X-Auth-Token"), "held-token") << "a held token is still sent";
  auto [token, err] = unscoped.ExtractToken();
  ASSERT_FALSE(err);
  EXPECT_EQ(token.ID, "") << "no X-Subject-Token, no ID";
  auto [catalog, catalog_err] = unscoped.ExtractServiceCatalog();
  EXPECT_FALSE(catalog_err);
  EXPECT_TRUE(catalog.Entries.empty());
  EXPECT_FALSE(unscoped.ExtractUser().first.has_value());

  // A date that cannot be parsed is reported by ExtractToken, and the message quotes the value.
  server.SetHandler([](const RecordedRequest&) { return Reply{201, R"({"token": {"expires_at": "tomorrow"}})"}; });
  EXPECT_THAT(tokens3::Create(*client, options).ExtractToken().second.Message(), HasSubstr("tomorrow"));

  // A 401 gets a fixed message instead of the server's text. The extractor hands on the same
  // error, so a caller who goes straight to ExtractToken still learns why the login failed.
  server.SetHandler([](const RecordedRequest&) {
    return Reply{401, R"({"error": {"message": "The request you have made requires authentication."}})",
                 "application/json", {{"X-Request-Id", "req-1"}}};
  });
  const auto refused = tokens3::Create(*client, options);
  EXPECT_EQ(refused.Err.Message(), "Authentication failed");
  EXPECT_EQ(refused.ExtractToken().second.Message(), "Authentication failed");
  // Sent as X-Request-Id and looked up in lower case: header names compare without regard to case.
  EXPECT_EQ(refused.Header.Get("x-request-id"), "req-1") << "headers kept with an error too";

  // Other failures do quote the server's answer, which helps to find the cause; the request, which
  // holds the password, stays out.
  server.SetHandler([](const RecordedRequest&) { return Reply{400, R"({"error": "malformed"})"}; });
  const auto bad = tokens3::Create(*client, options);
  EXPECT_THAT(bad.Err.Message(), HasSubstr("malformed"));
  EXPECT_THAT(bad.Err.Message(), Not(HasSubstr(kPassword))) << "request bodies are never printed";
}

// A username without a password is refused while the body is built, so the server must not have
// seen any request.
TEST(TokenCreateV3, OptionErrorsSendNothing) {
  HttpServer server;
  auto client = ClientOf(server, "v3/");
  nimbra::AuthOptions options;
  options.Username = "svc";
  const auto result = tokens3::Create(*client, options);
  EXPECT_NE(result.Err.As<nimbra::ErrMissingPassword>(), nullptr);
  EXPECT_TRUE(server.Requests().empty());
}

// The v2 answer carries the token ID in its body and the expiry under "expires". That field must
// be in UTC with a "Z": an offset such as +01:00 fails, and so does a space in place of the "T".
// Trailing zeros of a fraction are dropped when formatting, so .250 comes out as .25.
TEST(TokenCreateV2, PostsTokensAndReadsTheExpiresForm) {
  HttpServer server;
  auto client = ClientOf(server, "v2.0/");
  const tokens2::AuthOptions options{"", "svc", kPassword, "", "admin", false, ""};
  const struct {
    int status;
    std::string expires;
    std::string formatted;  // "" = the extraction fails
  } cases[] = {
      {200, "2030-01-02T03:04:05Z", "2030-01-02T03:04:05Z"},
      {203, "2030-01-02T03:04:05.250Z", "2030-01-02T03:04:05.25Z"},
      {200, "2030-01-02T03:04:05+01:00", ""},
      {200, "2030-01-02 03:04:05Z", ""},
  };
  for (const auto& c : cases) {
    server.SetHandler([&](const RecordedRequest&) {
      // The extra braces around the catalog entry and around its endpoint make each a list of one
      // object, as Keystone sends them.
      const json answer = {{"access",
                            {{"token", {{"id", "tok-v2"}, {"expires", c.expires}, {"tenant", {{"id", "t1"}, {"name", "admin"}, {"enabled", true}}}}},
                             {"serviceCatalog",
                              {{{"name", "keystone"}, {"type", "identity"},
                                {"endpoints", {{{"region", "RegionOne"}, {"publicURL", "http://h/v2.0"}}}}}}}}}};
      return Reply{c.status, answer.dump()};
    });
    const auto result = tokens2::Create(*client, options);
    // Holds for the rows with a bad expiry too: Create accepts the answer, and the date fails only
    // when the token is extracted.
    ASSERT_FALSE(result.Err) << result.Err.Message();
    auto [token, err] = result.ExtractToken();
    if (c.formatted.empty()) {
      EXPECT_TRUE(err) << c.expires;
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(token.ID, "tok-v2");
    EXPECT_EQ(token.Tenant.Name, "admin");
    EXPECT_TRUE(token.Tenant.Enabled);
    EXPECT_EQ(nimbra::internal::FormatRFC3339(token.ExpiresAt), c.formatted);
    auto [catalog, catalog_err] = result.ExtractServiceCatalog();
    ASSERT_EQ(catalog.Entries.size(), 1u);
    EXPECT_EQ(catalog.Entries[0].Endpoints.at(0).PublicURL, "http://h/v2.0");
  }
  // The loop sent the same options each time, so the first request stands for the others.
  const auto seen = server.Requests().at(0);
  EXPECT_EQ(seen.path, "/v2.0/tokens");
  EXPECT_FALSE(seen.HasHeader("X-Auth-Token"));
  EXPECT_EQ(json::parse(seen.body),
            (json{{"auth", {{"passwordCredentials", {{"username", "svc"}, {"password", kPassword}}}, {"tenantName", "admin"}}}}));
  // Status 201, which the v3 tests answer with, is not accepted for v2, while the table shows 200
  // and 203 passing.
  server.SetHandler([](const RecordedRequest&) { return Reply{201, "{}"}; });
  EXPECT_TRUE(tokens2::Create(*client, options).Err.As<nimbra::ErrUnexpectedResponseCode>());
}

}  // namespace
}  // namespace auth_test
