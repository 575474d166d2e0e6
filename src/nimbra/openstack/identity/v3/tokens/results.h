// Identity v3 token answers: the token, its catalogue, user, project and roles.
//
// Records decoded from the member "token" of a token answer; plain values.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "nimbra/record.h"
#include "nimbra/results.h"

namespace nimbra::identity::v3::tokens {

struct Token {
  std::string ID;        // from the answer header "X-Subject-Token"
  Timestamp ExpiresAt;   // "expires_at", RFC 3339 text
  static const RecordInfo& Fields();
};

struct Endpoint {
  std::string ID;
  std::string Region;
  std::string RegionID;
  std::string Interface;  // "public", "internal" or "admin"
  std::string URL;
  static const RecordInfo& Fields();
};

struct CatalogEntry {
  std::string ID;
  std::string Name;
  std::string Type;
  std::vector<Endpoint> Endpoints;
  static const RecordInfo& Fields();
};

struct ServiceCatalog {
  std::vector<CatalogEntry> Entries;  // "catalog"
  static const RecordInfo& Fields();
};

struct Domain {
  std::string ID;
  std::string Name;
  static const RecordInfo& Fields();
};

struct User {
  tokens::Domain Domain;
  std::string ID;
  std::string Name;
  static const RecordInfo& Fields();
};

struct Project {
  tokens::Domain Domain;
  std::string ID;
  std::string Name;
  static const RecordInfo& Fields();
};

struct Role {
  std::string ID;
  std::string Name;
  static const RecordInfo& Fields();
};

// The result of Create. Each extraction returns the call's error first.
class CreateResult : public Result {
 public:
  // The token; its ID is the "X-Subject-Token" header ("" without one).
  // Fails with the time reader's error for an "expires_at" that is not RFC 3339.
  std::pair<Token, core::Error> ExtractToken() const;
  std::pair<Token, core::Error> Extract() const { return ExtractToken(); }
  // The catalogue; empty for an unscoped token.
  std::pair<ServiceCatalog, core::Error> ExtractServiceCatalog() const;
  // The token's user and project, absent when the answer has none.
  std::pair<std::optional<User>, core::Error> ExtractUser() const;
  std::pair<std::optional<Project>, core::Error> ExtractProject() const;
  std::pair<std::vector<Role>, core::Error> ExtractRoles() const;
};

}  // namespace nimbra::identity::v3::tokens
