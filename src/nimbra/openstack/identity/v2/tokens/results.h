// Identity v2.0 token answers: the token with its tenant, and the catalogue.
//
// Records decoded from the member "access" of a v2.0 token answer; plain values.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "nimbra/record.h"
#include "nimbra/results.h"

namespace nimbra::identity::v2::tokens {

struct Tenant {
  std::string ID;
  std::string Name;
  std::string Description;
  bool Enabled = false;
  static const RecordInfo& Fields();
};

struct Token {
  std::string ID;
  Timestamp ExpiresAt;
  tokens::Tenant Tenant;
};

struct Endpoint {
  std::string TenantID;
  std::string PublicURL;
  std::string InternalURL;
  std::string AdminURL;
  std::string Region;
  std::string VersionID;
  std::string VersionInfo;
  std::string VersionList;
  static const RecordInfo& Fields();
};

struct CatalogEntry {
  std::string Name;
  std::string Type;
  std::vector<Endpoint> Endpoints;
  static const RecordInfo& Fields();
};

struct ServiceCatalog {
  std::vector<CatalogEntry> Entries;
};

class CreateResult : public Result {
 public:
  // access.token; "expires" must read YYYY-MM-DDTHH:MM:SS[.fraction]Z, else
  // the time reader's error.
  std::pair<Token, core::Error> ExtractToken() const;
  // access.serviceCatalog.
  std::pair<ServiceCatalog, core::Error> ExtractServiceCatalog() const;
};

}  // namespace nimbra::identity::v2::tokens
