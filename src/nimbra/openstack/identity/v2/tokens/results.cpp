/*
 * Turns the stored body of a v2.0 token answer into a Token or a ServiceCatalog. Each extraction
 * decodes the "access" object into a private record that declares just the member it needs, then
 * builds the public type from it. The field tables tie struct members to JSON names. Nothing is
 * cached, so a second call decodes again.
 */
#include "nimbra/openstack/identity/v2/tokens/results.h"

namespace nimbra::identity::v2::tokens {
namespace {

// access.token as it comes: "expires" is read by the v2.0 rule afterwards.
struct tokenText {
  std::string Expires;
  std::string ID;
  // The type is qualified because the member bears the same name, which would otherwise change
  // meaning inside the struct.
  tokens::Tenant Tenant;
  static const RecordInfo& Fields() {
    static const RecordInfo info{"tokenText",
                                 {Field<&tokenText::Expires>("Expires", {.json = "expires"}),
                                  Field<&tokenText::ID>("ID", {.json = "id"}),
                                  Field<&tokenText::Tenant>("Tenant", {.json = "tenant"})}};
    return info;
  }
};

struct accessToken {
  tokenText Token;
  static const RecordInfo& Fields() {
    static const RecordInfo info{"accessToken", {Field<&accessToken::Token>("Token", {.json = "token"})}};
    return info;
  }
};

// Leaves "token" undeclared, so the catalogue can be read even where the expiry text makes
// ExtractToken fail.
struct accessCatalog {
  std::vector<CatalogEntry> Entries;
  static const RecordInfo& Fields() {
    static const RecordInfo info{"accessCatalog",
                                 {Field<&accessCatalog::Entries>("Entries", {.json = "serviceCatalog"})}};
    return info;
  }
};

}  // namespace

const RecordInfo& Tenant::Fields() {
  static const RecordInfo info{"Tenant",
                               {Field<&Tenant::ID>("ID", {.json = "id"}), Field<&Tenant::Name>("Name", {.json = "name"}),
                                Field<&Tenant::Description>("Description", {.json = "description"}),
                                Field<&Tenant::Enabled>("Enabled", {.json = "enabled"})}};
  return info;
}

// PublicURL, InternalURL and AdminURL are the choices V2EndpointURL makes by availability; Region
// is what it compares with the region asked for.
const RecordInfo& Endpoint::Fields() {
  static const RecordInfo info{"Endpoint",
                               {Field<&Endpoint::TenantID>("TenantID", {.json = "tenantId"}),
                                Field<&Endpoint::PublicURL>("PublicURL", {.json = "publicURL"}),
                                Field<&Endpoint::InternalURL>("InternalURL", {.json = "internalURL"}),
                                Field<&Endpoint::AdminURL>("AdminURL", {.json = "adminURL"}),
                                Field<&Endpoint::Region>("Region", {.json = "region"}),
                                Field<&Endpoint::VersionID>("VersionID", {.json = "versionId"}),
                                Field<&Endpoint::VersionInfo>("VersionInfo", {.json = "versionInfo"}),
                                Field<&Endpoint::VersionList>("VersionList", {.json = "versionList"})}};
  return info;
}

const RecordInfo& CatalogEntry::Fields() {
  static const RecordInfo info{"CatalogEntry",
                               {Field<&CatalogEntry::Name>("Name", {.json = "name"}),
                                Field<&CatalogEntry::Type>("Type", {.json = "type"}),
                                Field<&CatalogEntry::Endpoints>("Endpoints", {.json = "endpoints"})}};
  return info;
}

std::pair<Token, core::Error> CreateResult::ExtractToken() const {
  accessToken access;
  if (auto err = ExtractIntoStructPtr(&access, "access")) return {Token{}, err};
  // The expiry is parsed apart from the decoding, since it must end in "Z": "2030-01-02T03:04:05Z"
  // is read, while the same time ending in "+00:00" returns the error with an empty Token.
  auto [expires, err] = internal::ParseUTCZ(access.Token.Expires);
  if (err) return {Token{}, err};
  return {Token{access.Token.ID, expires, access.Token.Tenant}, core::Error()};
}

std::pair<ServiceCatalog, core::Error> CreateResult::ExtractServiceCatalog() const {
  accessCatalog access;
  auto err = ExtractIntoStructPtr(&access, "access");
  // On failure the catalogue holds whatever access.Entries held by then, unlike ExtractToken's
  // empty Token, so callers test the error first.
  return {ServiceCatalog{std::move(access.Entries)}, err};
}

}  // namespace nimbra::identity::v2::tokens
