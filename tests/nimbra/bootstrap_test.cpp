#include <atomic>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nimbra/errors.h"
#include "nimbra/params.h"
#include "nimbra/openstack/client.h"
#include "nimbra/openstack/endpoint_location.h"
#include "nimbra/openstack/utils/choose_version.h"
#include "support/http/test_server.h"

namespace bootstrap_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using test_support::HttpServer;
using test_support::RecordedRequest;
using test_support::Reply;
using json = nlohmann::json;
namespace tokens3 = nimbra::identity::v3::tokens;
namespace tokens2 = nimbra::identity::v2::tokens;

TEST(BaseEndpoint, RemovesTheVersionSegmentEndingThePathOnly) {
  const struct {
    std::string address;
    std::string base;
  } cases[] = {
      {"https://keystone-v3.example.org/v3", "https://keystone-v3.example.org/"},
      {"https://keystone-v3.example.org/v3/", "https://keystone-v3.example.org/"},
      {"http://v2.0.example.org:5000/v2.0/", "http://v2.0.example.org:5000/"},
      {"https://h/identity/v3/", "https://h/identity/"},
      {"https://h/identity/v3.10/?q=v3#v3", "https://h/identity/"},
      {"http://127.0.0.1:5000", "http://127.0.0.1:5000/"},
      {"http://h/keystone/", "http://h/keystone/"},
      // Only a version segment ending the path goes; the same text elsewhere stays.
      {"http://h/idv3/v3/", "http://h/idv3/"},
      {"http://h/v3/x/v3", "http://h/v3/x/"},
      {"http://h/v3/projects", "http://h/v3/projects"},
      {"http://h/keystonev3", "http://h/keystonev3"},
      {"http://h/v2.0/v3/", "http://h/v2.0/"},
      {"http://h/v/", "http://h/v/"},
      {"http://h/v3a/", "http://h/v3a/"},
  };
  for (const auto& c : cases) {
    auto [base, err] = nimbra::utils::BaseEndpoint(c.address);
    ASSERT_FALSE(err) << c.address;
    EXPECT_EQ(base, c.base) << c.address;
  }
  EXPECT_TRUE(nimbra::utils::BaseEndpoint("keystone:5000/v3").second);
}

TEST(NewClient, DerivesBaseAndEndpointAndIsUnsigned) {
  auto [client, err] = nimbra::openstack::NewClient("http://h:5000/v3");
  ASSERT_FALSE(err);
  EXPECT_EQ(client->IdentityBase, "http://h:5000/");
  EXPECT_EQ(client->IdentityEndpoint, "http://h:5000/v3/");
  EXPECT_EQ(client->Token(), "");
  EXPECT_FALSE(client->EndpointLocator);
  EXPECT_FALSE(client->ReauthFunc);
  EXPECT_TRUE(nimbra::openstack::NewClient("no url").second);
}

json Version(const std::string& id, const std::string& status, const std::string& self) {
  json links = json::array();
  if (!self.empty()) links.push_back({{"rel", "self"}, {"href", self}});
  links.push_back({{"rel", "describedby"}, {"href", "http://docs/"}});
  return {{"id", id}, {"status", status}, {"links", links}};
}

TEST(ChooseVersion, SuffixOrVersionsDocument) {
  HttpServer server;
  const std::string base = server.Url();
  const struct {
    std::string name;
    std::string endpoint;
    json offered;  // null: no discovery request expected
    std::string id;
    std::string address;
    std::string error;
  } cases[] = {
      {"V3Suffix", base + "v3", nullptr, "v3", base + "v3/", ""},
      {"V2Suffix", base + "v2.0", nullptr, "v2.0", base + "v2.0/", ""},
      {"StableV3OverDeprecatedV2", base,
       {Version("v3.8", "stable", base + "v3"), Version("v2.0", "deprecated", base + "v2.0")}, "v3", base + "v3/", ""},
      {"HigherPriorityWinsWhateverTheOrder", base,
       {Version("v3.14", "CURRENT", base + "v3/"), Version("v2.0", "supported", base + "v2.0/")}, "v3", base + "v3/",
       ""},
      {"NoSelfLink", base, {Version("v3.14", "stable", "")}, "", "",
       "Endpoint missing in version v3 response from " + base},
      {"OnlyUnknownOrDeprecated", base,
       {Version("v4.0", "stable", base + "v4"), Version("v3.1", "deprecated", base + "v3/")}, "", "",
       "No supported version available from endpoint " + base},
      {"SelfLinkEqualToTheEndpointWinsAtOnce", base,
       {Version("v3.1", "deprecated", base), Version("v3.14", "stable", base + "v3/")}, "v3", base, ""},
      // Links to another peer are not followed: the configured one gets the version's segment.
      {"LinkToAnotherHost", base, {Version("v3.14", "stable", "http://elsewhere.example/v3/")}, "v3", base + "v3/",
       ""},
      {"LinkOverAnotherScheme", base, {Version("v3.14", "stable", "https" + base.substr(4) + "v3")}, "v3",
       base + "v3/", ""},
      {"LinkOnAnotherPort", base, {Version("v3.14", "stable", "http://127.0.0.1:1/v3/")}, "v3", base + "v3/", ""},
      {"PathPrefixOfTheConfiguredAddressIsKept", base + "identity",
       {Version("v3.14", "stable", "http://proxy.internal:5000/v3/")}, "v3", base + "identity/v3/", ""},
      {"LinkWithoutAVersionSegmentGetsTheVersionsOwn", base + "identity/",
       {Version("v3.14", "stable", "http://proxy.internal:5000/")}, "v3", base + "identity/v3/", ""},
      {"SamePeerInCapitalsIsUsedAsItStands", base,
       {Version("v3.14", "stable", "HTTP://127.0.0.1:" + std::to_string(server.Port()) + "/keystone/v3/")}, "v3",
       "HTTP://127.0.0.1:" + std::to_string(server.Port()) + "/keystone/v3/", ""},
  };
  for (const auto& c : cases) {
    server.ClearRequests();
    server.SetHandler([&](const RecordedRequest&) {
      return Reply{300, json{{"versions", {{"values", c.offered}}}}.dump()};
    });
    auto [client, err] = nimbra::openstack::NewClient(c.endpoint);
    ASSERT_FALSE(err);
    auto [version, address, choose_err] =
        nimbra::utils::ChooseVersion(*client, nimbra::utils::RecognizedVersions());
    EXPECT_EQ(server.Requests().size(), c.offered.is_null() ? 0u : 1u) << c.name;
    if (!c.offered.is_null()) {
      EXPECT_EQ(server.Requests().at(0).path, "/" + nimbra::NormalizeURL(c.endpoint).substr(base.size())) << c.name;
    }
    if (!c.error.empty()) {
      EXPECT_EQ(choose_err.Message(), c.error) << c.name;
      continue;
    }
    ASSERT_FALSE(choose_err) << c.name << ": " << choose_err.Message();
    EXPECT_EQ(version.ID, c.id) << c.name;
    EXPECT_EQ(address, c.address) << c.name;
  }
  server.SetHandler([](const RecordedRequest&) { return Reply{500, "down"}; });
  auto [client, _] = nimbra::openstack::NewClient(base);
  EXPECT_EQ(std::get<2>(nimbra::utils::ChooseVersion(*client, nimbra::utils::RecognizedVersions())).Message(),
            "Internal Server Error");
}

tokens3::Endpoint E3(std::string interface, std::string region, std::string region_id, std::string url) {
  return {"id-" + url, std::move(region), std::move(region_id), std::move(interface), std::move(url)};
}

TEST(V3EndpointURL, SelectsByTypeNameInterfaceAndRegion) {
  const tokens3::ServiceCatalog catalog{
      {{"c1", "keystone", "identity",
        {E3("public", "Region One", "r1", "http://pub1"), E3("internal", "Region One", "r1", "http://int1"),
         E3("public", "Two", "r2", "http://pub2/v3/"), E3("public", "Two", "r2", "http://pub2b")}},
       {"c2", "nova", "compute", {E3("public", "Region One", "r1", "http://nova")}},
       {"c3", "empty", "image", {}}}};
  const struct {
    nimbra::EndpointOpts opts;
    std::string url;
    std::string error;
  } cases[] = {
      {{"identity", "", "r1", "public"}, "http://pub1/", ""},
      {{"identity", "keystone", "Region One", "internal"}, "http://int1/", ""},
      {{"compute", "", "", "public"}, "http://nova/", ""},
      {{"identity", "other name", "r1", "public"}, "", "No suitable endpoint could be found in the service catalog."},
      {{"identity", "", "r9", "public"}, "", "No suitable endpoint could be found in the service catalog."},
      {{"identity", "", "r1", "private"}, "", "Unexpected availability in endpoint query: private"},
      {{"image", "", "", "private"}, "", "No suitable endpoint could be found in the service catalog."},
      {{"identity", "", "r2", "public"}, "",
       "Discovered 2 matching endpoints: []Endpoint{Endpoint{ID:\"id-http://pub2/v3/\", Region:\"Two\", "
       "RegionID:\"r2\", Interface:\"public\", URL:\"http://pub2/v3/\"}, Endpoint{ID:\"id-http://pub2b\", "
       "Region:\"Two\", RegionID:\"r2\", Interface:\"public\", URL:\"http://pub2b\"}}"},
  };
  for (const auto& c : cases) {
    auto [url, err] = nimbra::openstack::V3EndpointURL(catalog, c.opts);
    EXPECT_EQ(url, c.url) << c.opts.Region << "/" << c.opts.Availability;
    EXPECT_EQ(err.Message(), c.error) << c.opts.Region << "/" << c.opts.Availability;
  }
  auto [_, invalid] = nimbra::openstack::V3EndpointURL(catalog, {"identity", "", "", "private"});
  const auto* input = invalid.As<nimbra::ErrInvalidInput>();
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->Argument, "Availability");
  EXPECT_NE(invalid.As<nimbra::openstack::ErrInvalidAvailabilityProvided>(), nullptr);
  EXPECT_EQ(std::get<1>(nimbra::openstack::V3EndpointURL(catalog, {"identity", "", "r2", "public"}))
                .As<nimbra::openstack::ErrMultipleMatchingEndpointsV3>()
                ->Endpoints.size(),
            2u);
}

TEST(V2EndpointURL, SelectsTheOneEndpointThenItsAddressByAvailability) {
  tokens2::Endpoint one{"t", "http://pub", "http://int", "http://adm", "RegionOne", "", "", ""};
  tokens2::Endpoint two = one;
  two.Region = "Two";
  const tokens2::ServiceCatalog catalog{{{"keystone", "identity", {one, two}}}};
  const struct {
    nimbra::EndpointOpts opts;
    std::string url;
    std::string error;
  } cases[] = {
      {{"identity", "", "RegionOne", "public"}, "http://pub/", ""},
      {{"identity", "", "RegionOne", "internal"}, "http://int/", ""},
      {{"identity", "", "Two", "admin"}, "http://adm/", ""},
      {{"identity", "", "RegionOne", "private"}, "", "Unexpected availability in endpoint query: private"},
      {{"identity", "", "Nowhere", "public"}, "", "No suitable endpoint could be found in the service catalog."},
      {{"compute", "", "", "public"}, "", "No suitable endpoint could be found in the service catalog."},
  };
  for (const auto& c : cases) {
    auto [url, err] = nimbra::openstack::V2EndpointURL(catalog, c.opts);
    EXPECT_EQ(url, c.url) << c.opts.Region;
    EXPECT_EQ(err.Message(), c.error) << c.opts.Region;
  }
  auto [_, multiple] = nimbra::openstack::V2EndpointURL(catalog, {"identity", "", "", "public"});
  ASSERT_NE(multiple.As<nimbra::openstack::ErrMultipleMatchingEndpointsV2>(), nullptr);
  EXPECT_THAT(multiple.Message(), ::testing::StartsWith("Discovered 2 matching endpoints: []Endpoint{Endpoint{TenantID:\"t\""));
}

TEST(NewIdentityV3, BaseWithoutRegionCatalogueBaseWithOne) {
  auto [client, err] = nimbra::openstack::NewClient("http://h:5000/identity/v3");
  ASSERT_FALSE(err);
  auto [unlocated, unlocated_err] = nimbra::openstack::NewIdentityV3(client, {});
  ASSERT_FALSE(unlocated_err);
  EXPECT_EQ(unlocated->Endpoint, "http://h:5000/identity/v3/");
  EXPECT_EQ(unlocated->Type, "identity");
  EXPECT_TRUE(nimbra::openstack::NewIdentityV3(client, {"", "", "RegionOne", ""}).second)
      << "locating needs a signed-in client";

  for (const std::string listed : {"http://cat:5000/", "http://cat:5000/v3/", "http://cat:5000/v3"}) {
    nimbra::EndpointOpts asked;
    client->EndpointLocator = [&](const nimbra::EndpointOpts& opts) {
      asked = opts;
      return std::pair{listed, core::Error()};
    };
    auto [located, located_err] = nimbra::openstack::NewIdentityV3(client, {"", "", "RegionOne", ""});
    ASSERT_FALSE(located_err);
    EXPECT_EQ(located->Endpoint, "http://cat:5000/v3/") << listed;
    EXPECT_EQ(asked.Type, "identity");
    EXPECT_EQ(asked.Availability, "public");
    EXPECT_EQ(asked.Region, "RegionOne");
    auto [v2, v2_err] = nimbra::openstack::NewIdentityV2(client, {"", "", "RegionOne", ""});
    EXPECT_EQ(v2->Endpoint, listed) << "v2.0 uses the located address as it is";
  }
  client->EndpointLocator = [](const nimbra::EndpointOpts&) {
    return std::pair{std::string(), core::Error::Make<nimbra::ErrEndpointNotFound>()};
  };
  EXPECT_NE(nimbra::openstack::NewIdentityV3(client, {"", "", "Nowhere", ""}).second.As<nimbra::ErrEndpointNotFound>(),
            nullptr);
}

// A small identity service: the versions document, v3 tokens numbered t1,
// t2, ... and a resource that accepts only the newest token.
class FakeKeystone {
 public:
  // `advertised`: the base its versions document names ("" for its own).
  explicit FakeKeystone(std::string advertised = "")
      : advertised_(std::move(advertised)), server_([this](const RecordedRequest& r) { return Serve(r); }) {}

  std::string Url() const { return server_.Url(); }
  std::vector<RecordedRequest> Requests() const { return server_.Requests(); }
  int issued() const { return issued_; }

 private:
  Reply Serve(const RecordedRequest& r) {
    const std::string base = server_.Url();
    if (r.path == "/") {
      const std::string shown = advertised_.empty() ? base : advertised_;
      return Reply{300, json{{"versions",
                              {{"values", {Version("v3.14", "stable", shown + "v3/"), Version("v2.0", "deprecated", shown + "v2.0/")}}}}}
                            .dump()};
    }
    if (r.path == "/v3/auth/tokens") {
      const std::string token = "t" + std::to_string(++issued_);
      const json answer = {{"token",
                            {{"expires_at", "2030-01-01T00:00:00Z"},
                             {"catalog",
                              {{{"type", "identity"},
                                {"name", "keystone"},
                                {"endpoints",
                                 {{{"interface", "public"}, {"region", "RegionOne"}, {"region_id", "RegionOne"},
                                   {"url", base + "v3/"}},
                                  {{"interface", "internal"}, {"region", "RegionOne"}, {"region_id", "RegionOne"},
                                   {"url", "http://keystone.internal:5000/identity/v3/"}},
                                  {{"interface", "admin"}, {"region", "RegionOne"}, {"region_id", "RegionOne"},
                                   {"url", "http://keystone.admin:35357"}}}}}}}}}};
      return Reply{201, answer.dump(), "application/json", {{"X-Subject-Token", token}}};
    }
    if (r.path == "/v2.0/tokens") {
      return Reply{200, json{{"access", {{"token", {{"id", "v2tok"}, {"expires", "2030-01-01T00:00:00Z"}}}, {"serviceCatalog", json::array()}}}}.dump()};
    }
    if (r.Header("X-Auth-Token") == "t" + std::to_string(issued_.load())) return Reply{200, "{}"};
    return Reply{401, "expired"};
  }

  std::string advertised_;
  std::atomic<int> issued_ = 0;
  HttpServer server_;
};

// The password sign-in of user "svc" in domain "Default".
nimbra::AuthOptions PasswordOptions(const std::string& address) {
  nimbra::AuthOptions options;
  options.IdentityEndpoint = address;
  options.Username = "svc";
  options.Password = "pw";
  options.DomainName = "Default";
  return options;
}

TEST(Authenticate, DiscoveryThenV3TokenAndCatalogueLocator) {
  FakeKeystone keystone;
  nimbra::AuthOptions options = PasswordOptions(keystone.Url());
  options.TenantName = "admin";
  auto [client, err] = nimbra::openstack::AuthenticatedClient(options);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(client->Token(), "t1");
  EXPECT_FALSE(client->ReauthFunc) << "re-authentication was not allowed";
  const auto seen = keystone.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method + " " + seen[0].path, "GET /");
  EXPECT_EQ(seen[1].method + " " + seen[1].path, "POST /v3/auth/tokens");

  auto [service, service_err] = nimbra::openstack::NewIdentityV3(client, {"", "", "RegionOne", ""});
  ASSERT_FALSE(service_err);
  EXPECT_EQ(service->Endpoint, keystone.Url() + "v3/");
  EXPECT_NE(nimbra::openstack::NewIdentityV3(client, {"", "", "Atlantis", ""}).second.As<nimbra::ErrEndpointNotFound>(),
            nullptr);
}

// The catalogue of the sign-in lists the identity service under three
// interfaces; the client picks the one asked for, region or not.
TEST(Authenticate, NewIdentityV3PicksTheCataloguesInterface) {
  FakeKeystone keystone;
  nimbra::AuthOptions options = PasswordOptions(keystone.Url() + "v3/");
  auto [client, err] = nimbra::openstack::AuthenticatedClient(options);
  ASSERT_FALSE(err) << err.Message();
  const struct {
    nimbra::EndpointOpts opts;
    std::string endpoint;
  } cases[] = {
      {{"", "", "", nimbra::AvailabilityPublic}, keystone.Url() + "v3/"},
      {{"", "", "RegionOne", nimbra::AvailabilityInternal}, "http://keystone.internal:5000/identity/v3/"},
      {{"", "", "", nimbra::AvailabilityInternal}, "http://keystone.internal:5000/identity/v3/"},
      {{"", "", "RegionOne", nimbra::AvailabilityAdmin}, "http://keystone.admin:35357/v3/"},
  };
  for (const auto& c : cases) {
    auto [service, service_err] = nimbra::openstack::NewIdentityV3(client, c.opts);
    ASSERT_FALSE(service_err) << c.opts.Availability << ": " << service_err.Message();
    EXPECT_EQ(service->Endpoint, c.endpoint) << c.opts.Availability;
  }
  auto [none, invalid] = nimbra::openstack::NewIdentityV3(client, {"", "", "", "private"});
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(invalid.Message(), "Unexpected availability in endpoint query: private");
}

nimbra::AuthOptions ApplicationCredential(const std::string& address) {
  nimbra::AuthOptions options;
  options.IdentityEndpoint = address;
  options.ApplicationCredentialID = "ac1";
  options.ApplicationCredentialSecret = "app-S3cret";
  options.TenantName = "admin";  // bound to its project: no scope is sent
  options.DomainName = "Default";
  return options;
}

TEST(Authenticate, ApplicationCredentialSignsInAndRenewsWithoutScope) {
  FakeKeystone keystone;
  auto options = ApplicationCredential(keystone.Url());
  options.AllowReauth = true;
  auto [client, err] = nimbra::openstack::AuthenticatedClient(options);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(client->Token(), "t1");
  const json expected = {
      {"auth",
       {{"identity",
         {{"methods", {"application_credential"}},
          {"application_credential", {{"id", "ac1"}, {"secret", "app-S3cret"}}}}}}}};
  auto seen = keystone.Requests();
  ASSERT_EQ(seen.size(), 2u) << "version discovery, then the token";
  EXPECT_EQ(seen[0].path, "/");
  EXPECT_EQ(json::parse(seen[1].body), expected);

  // Another sign-in makes t1 stale; the renewal sends the same credential.
  ASSERT_FALSE(nimbra::openstack::AuthenticatedClient(ApplicationCredential(keystone.Url() + "v3")).second);
  auto [service, service_err] = nimbra::openstack::NewIdentityV3(client, {});
  ASSERT_FALSE(service_err);
  ASSERT_FALSE(service->Get(service->ServiceURL({"projects"}), nullptr).second);
  EXPECT_EQ(client->Token(), "t3");
  seen = keystone.Requests();
  const auto& renewal = seen[seen.size() - 2];
  EXPECT_EQ(renewal.path, "/v3/auth/tokens");
  EXPECT_FALSE(renewal.HasHeader("X-Auth-Token"));
  EXPECT_EQ(json::parse(renewal.body), expected);
}

TEST(Authenticate, ApplicationCredentialRefusalsAndAnEchoedSecret) {
  FakeKeystone keystone;
  auto options = ApplicationCredential(keystone.Url() + "v3");
  options.Username = "svc";
  options.Password = "pw";
  auto [client, err] = nimbra::openstack::AuthenticatedClient(options);
  EXPECT_EQ(client, nullptr);
  ASSERT_NE(err.As<nimbra::ErrPasswordWithApplicationCredential>(), nullptr) << err.Message();
  EXPECT_TRUE(keystone.Requests().empty()) << "nothing is sent with a refused combination";

  auto v2 = ApplicationCredential(keystone.Url() + "v2.0");
  EXPECT_EQ(nimbra::openstack::AuthenticatedClient(v2).second.Message(),
            "nimbra: application credentials need the identity v3 API, the service offers v2.0");

  HttpServer echoing([](const RecordedRequest& r) { return Reply{401, "refused: " + r.body, "text/plain"}; });
  auto [none, refused] = nimbra::openstack::AuthenticatedClient(ApplicationCredential(echoing.Url() + "v3/"));
  const auto* code = refused.As<nimbra::ErrUnexpectedResponseCode>();
  ASSERT_NE(code, nullptr) << refused.Message();
  EXPECT_THAT(code->Body, HasSubstr("\"secret\":\"xxxxx\""));
  EXPECT_THAT(code->Body, Not(HasSubstr("app-S3cret")));
}

// A service behind a proxy may advertise links to another peer or over plain
// HTTP: the password still goes to the configured address only.
TEST(Authenticate, TheTokenRequestGoesToTheConfiguredPeerOnly) {
  HttpServer elsewhere([](const RecordedRequest&) { return Reply{500, "must not be asked"}; });
  FakeKeystone keystone(elsewhere.Url());
  nimbra::AuthOptions options = PasswordOptions(keystone.Url());
  auto [client, err] = nimbra::openstack::AuthenticatedClient(options);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(elsewhere.Requests().empty());
  ASSERT_EQ(keystone.Requests().size(), 2u);
  EXPECT_EQ(keystone.Requests()[1].method + " " + keystone.Requests()[1].path, "POST /v3/auth/tokens");
}

// A token service that echoes the sign-in request in its refusal shows no
// password in the message, whatever encoding it echoes it in.
TEST(Authenticate, AnEchoedPasswordIsMasked) {
  const std::string password = "pw with/ß\"";
  for (const std::string& echo : {json{{"password", password}}.dump(), json{{"p", password}}.dump(-1, ' ', true),
                                  std::string("password=pw+with%2F%c3%9f%22"),
                                  std::string("password=pw%20with%2F%C3%9F%22"),
                                  // "svc:" and the password in base64, as a Basic authorisation
                                  std::string("Authorization: Basic c3ZjOnB3IHdpdGgvw58i")}) {
    HttpServer server([&](const RecordedRequest& r) {
      return Reply{400, "<p>cannot read " + r.body + " (" + echo + ")</p>", "text/html"};
    });
    nimbra::AuthOptions options;
    options.IdentityEndpoint = server.Url() + "v3/";
    options.Username = "svc";
    options.Password = password;
    options.DomainName = "Default";
    auto [client, err] = nimbra::openstack::AuthenticatedClient(options);
    ASSERT_NE(err.As<nimbra::ErrDefault400>(), nullptr) << echo;
    EXPECT_THAT(err.Message(), Not(HasSubstr("pw with"))) << err.Message();
    EXPECT_THAT(err.Message(), Not(HasSubstr("pw+with"))) << err.Message();
    EXPECT_THAT(err.Message(), Not(HasSubstr("pw%20with"))) << err.Message();
    EXPECT_THAT(err.Message(), Not(HasSubstr("c3ZjOnB3IHdp"))) << err.Message();
    EXPECT_THAT(err.Message(), HasSubstr("\"password\":\"xxxxx\"")) << err.Message();
  }
}

TEST(Authenticate, VersionedAddressesSkipDiscovery) {
  FakeKeystone keystone;
  nimbra::AuthOptions options;
  options.Username = "svc";
  options.Password = "pw";
  options.DomainName = "Default";
  for (const std::string suffix : {"v3", "v2.0/"}) {
    options.IdentityEndpoint = keystone.Url() + suffix;
    auto [client, err] = nimbra::openstack::AuthenticatedClient(options);
    ASSERT_FALSE(err) << suffix << ": " << err.Message();
    EXPECT_EQ(keystone.Requests().back().path, suffix == "v3" ? "/v3/auth/tokens" : "/v2.0/tokens");
  }
  for (const auto& r : keystone.Requests()) EXPECT_NE(r.path, "/");
}

TEST(Authenticate, FailuresReturnNoClient) {
  FakeKeystone keystone;
  nimbra::AuthOptions options;
  options.IdentityEndpoint = keystone.Url() + "v3/";
  options.Username = "svc";  // no password
  auto [client, err] = nimbra::openstack::AuthenticatedClient(options);
  EXPECT_EQ(client, nullptr);
  EXPECT_NE(err.As<nimbra::ErrMissingPassword>(), nullptr);
}

TEST(Authenticate, AllowedReauthSignsInAgainWithoutTheOldToken) {
  FakeKeystone keystone;
  nimbra::AuthOptions options = PasswordOptions(keystone.Url() + "v3");
  options.TenantName = "admin";
  options.AllowReauth = true;
  auto [client, err] = nimbra::openstack::AuthenticatedClient(options);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_TRUE(client->ReauthFunc);
  auto [service, service_err] = nimbra::openstack::NewIdentityV3(client, {});
  ASSERT_FALSE(service_err);

  // Another sign-in elsewhere makes t1 stale: the next request meets a 401.
  nimbra::AuthOptions other = options;
  other.AllowReauth = false;
  ASSERT_FALSE(nimbra::openstack::AuthenticatedClient(other).second);
  ASSERT_EQ(keystone.issued(), 2);

  auto [response, request_err] = service->Get(service->ServiceURL({"projects"}), nullptr);
  ASSERT_FALSE(request_err) << request_err.Message();
  EXPECT_EQ(client->Token(), "t3");
  const auto seen = keystone.Requests();
  ASSERT_GE(seen.size(), 3u);
  const auto& token_request = seen[seen.size() - 2];
  EXPECT_EQ(token_request.path, "/v3/auth/tokens");
  EXPECT_FALSE(token_request.HasHeader("X-Auth-Token")) << "the re-authentication sends no token";
  EXPECT_EQ(json::parse(token_request.body)["auth"]["scope"]["project"]["name"], "admin");
  EXPECT_EQ(seen.back().Header("X-Auth-Token"), "t3");

  // And again: the copy client holds t3 now, yet sends no token either.
  ASSERT_FALSE(nimbra::openstack::AuthenticatedClient(other).second);
  ASSERT_FALSE(service->Get(service->ServiceURL({"projects"}), nullptr).second);
  EXPECT_EQ(client->Token(), "t5");
  EXPECT_FALSE(keystone.Requests()[keystone.Requests().size() - 2].HasHeader("X-Auth-Token"));
}

}  // namespace
}  // namespace bootstrap_test
