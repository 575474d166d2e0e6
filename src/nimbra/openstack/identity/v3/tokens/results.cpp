/*
 * Maps the members of a token answer to records and extracts them from a stored CreateResult. Each
 * Fields() table ties C++ members to JSON names, and each extraction decodes the object under
 * "token" anew into a record holding just the part it wants. The extractions are const and
 * independent, so they can be called in any order and repeated. The token's ID is the exception to
 * the body decoding: it is taken from a response header.
 */
#include "nimbra/openstack/identity/v3/tokens/results.h"

namespace nimbra::identity::v3::tokens {
namespace {

// The members of the token object that the extractions read one at a time.
struct tokenUser {
  // Optional, so that an answer without a user can be told apart from a user whose fields are
  // empty.
  std::optional<tokens::User> User;
  static const RecordInfo& Fields() {
    static const RecordInfo info{"tokenUser", {Field<&tokenUser::User>("User", {.json = "user"})}};
    return info;
  }
};

struct tokenProject {
  std::optional<tokens::Project> Project;
  static const RecordInfo& Fields() {
    static const RecordInfo info{"tokenProject", {Field<&tokenProject::Project>("Project", {.json = "project"})}};
    return info;
  }
};

struct tokenRoles {
  // A plain vector, unlike the optional user and project, so callers of ExtractRoles cannot tell a
  // missing list from an empty one by the value alone.
  std::vector<Role> Roles;
  static const RecordInfo& Fields() {
    static const RecordInfo info{"tokenRoles", {Field<&tokenRoles::Roles>("Roles", {.json = "roles"})}};
    return info;
  }
};

}  // namespace

// Although "id" is mapped here, ExtractToken replaces whatever the body supplied for it.
const RecordInfo& Token::Fields() {
  static const RecordInfo info{"Token",
                               {Field<&Token::ID>("ID", {.json = "id"}),
                                Field<&Token::ExpiresAt>("ExpiresAt", {.json = "expires_at"})}};
  return info;
}

const RecordInfo& Endpoint::Fields() {
  static const RecordInfo info{"Endpoint",
                               {Field<&Endpoint::ID>("ID", {.json = "id"}),
                                Field<&Endpoint::Region>("Region", {.json = "region"}),
                                Field<&Endpoint::RegionID>("RegionID", {.json = "region_id"}),
                                Field<&Endpoint::Interface>("Interface", {.json = "interface"}),
                                Field<&Endpoint::URL>("URL", {.json = "url"})}};
  return info;
}

const RecordInfo& CatalogEntry::Fields() {
  static const RecordInfo info{"CatalogEntry",
                               {Field<&CatalogEntry::ID>("ID", {.json = "id"}),
                                Field<&CatalogEntry::Name>("Name", {.json = "name"}),
                                Field<&CatalogEntry::Type>("Type", {.json = "type"}),
                                Field<&CatalogEntry::Endpoints>("Endpoints", {.json = "endpoints"})}};
  return info;
}

// The entries sit under "catalog" inside the token object, so this record is decoded from "token"
// directly and needs no wrapper like tokenUser.
const RecordInfo& ServiceCatalog::Fields() {
  static const RecordInfo info{"ServiceCatalog",
                               {Field<&ServiceCatalog::Entries>("Entries", {.json = "catalog"})}};
  return info;
}

const RecordInfo& Domain::Fields() {
  static const RecordInfo info{"Domain",
                               {Field<&Domain::ID>("ID", {.json = "id"}), Field<&Domain::Name>("Name", {.json = "name"})}};
  return info;
}

// Domain is a nested record, decoded through its own Fields() table; the same holds for Project.
const RecordInfo& User::Fields() {
  static const RecordInfo info{"User",
                               {Field<&User::Domain>("Domain", {.json = "domain"}),
                                Field<&User::ID>("ID", {.json = "id"}), Field<&User::Name>("Name", {.json = "name"})}};
  return info;
}

const RecordInfo& Project::Fields() {
  static const RecordInfo info{"Project",
                               {Field<&Project::Domain>("Domain", {.json = "domain"}),
                                Field<&Project::ID>("ID", {.json = "id"}),
                                Field<&Project::Name>("Name", {.json = "name"})}};
  return info;
}

const RecordInfo& Role::Fields() {
  static const RecordInfo info{"Role",
                               {Field<&Role::ID>("ID", {.json = "id"}), Field<&Role::Name>("Name", {.json = "name"})}};
  return info;
}

std::pair<Token, core::Error> CreateResult::ExtractToken() const {
  Token token;
  // On failure the function returns before the header is read, so the token beside an error does
  // not have its ID taken from there.
  if (auto err = ExtractIntoStructPtr(&token, "token")) return {token, err};
  // Must follow the decoding, which could otherwise overwrite it: with "a" as the body's "id" and
  // "b" in the header, the ID ends up "b".
  token.ID = Header.Get("X-Subject-Token");
  return {token, core::Error()};
}

std::pair<ServiceCatalog, core::Error> CreateResult::ExtractServiceCatalog() const {
  ServiceCatalog catalog;
  // The error is not tested here but returned next to the catalogue, so an empty catalogue means
  // an unscoped token only when the error is clear.
  auto err = ExtractIntoStructPtr(&catalog, "token");
  return {std::move(catalog), err};
}

std::pair<std::optional<User>, core::Error> CreateResult::ExtractUser() const {
  // The wrapper exists only for this call; its optional is moved out to the caller, and an absent
  // user is not turned into an error here.
  tokenUser s;
  auto err = ExtractIntoStructPtr(&s, "token");
  return {std::move(s.User), err};
}

std::pair<std::optional<Project>, core::Error> CreateResult::ExtractProject() const {
  // Decodes only the project, so a caller wanting user and project pays for two passes over the
  // stored body.
  tokenProject s;
  auto err = ExtractIntoStructPtr(&s, "token");
  return {std::move(s.Project), err};
}

std::pair<std::vector<Role>, core::Error> CreateResult::ExtractRoles() const {
  tokenRoles s;
  // As with the other extractions, check the error before relying on the roles, since the vector
  // is returned either way.
  auto err = ExtractIntoStructPtr(&s, "token");
  return {std::move(s.Roles), err};
}

}  // namespace nimbra::identity::v3::tokens
