// Identity v3 projects: list, create and update, with the options records
// whose Extra members go out as members of the project object.
//
// List, Create and Update are as thread-safe as the service client they are
// given; the options records are plain values.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "nimbra/internal/record.h"
#include "nimbra/openstack/identity/v3/projects/results.h"
#include "nimbra/pagination/pager.h"
#include "nimbra/service_client.h"

namespace nimbra::identity::v3::projects {

// A list filter whose name is not NAME__COMPARATOR.
class InvalidListFilter : public core::ErrorBase {
 public:
  std::string FilterName;
  // "Invalid filter name [FilterName]: it must be in format of NAME__COMPARATOR"
  std::string Message() const override;
};

// What List needs of its options.
class ListOptsBuilder {
 public:
  virtual ~ListOptsBuilder() = default;
  // "?" and the encoded parameters, or "" when there are none.
  virtual std::pair<std::string, core::Error> ToProjectListQuery() const = 0;
};

class ListOpts : public ListOptsBuilder {
 public:
  std::string DomainID;
  std::optional<bool> Enabled;
  std::optional<bool> IsDomain;
  std::string Name;
  std::string ParentID;
  // Filter name (NAME__COMPARATOR, e.g. "name__contains") to value; each
  // goes out as a parameter of its own.
  std::map<std::string, std::string> Filters;
  static const RecordInfo& Fields();

  // The set fields and the filters, sorted by name. Fails with
  // InvalidListFilter for the first filter (by name) of another form.
  std::pair<std::string, core::Error> ToProjectListQuery() const override;
};

// What Create needs of its options.
class CreateOptsBuilder {
 public:
  virtual ~CreateOptsBuilder() = default;
  // {"project": {...}}.
  virtual std::pair<nlohmann::json, core::Error> ToProjectCreateMap() const = 0;
};

class CreateOpts : public CreateOptsBuilder {
 public:
  std::string DomainID;
  std::optional<bool> Enabled;
  std::optional<bool> IsDomain;
  std::string Name;  // required
  std::string ParentID;
  std::string Description;
  // Written as members of the project object, over declared ones of the same name.
  std::map<std::string, nlohmann::json> Extra;
  static const RecordInfo& Fields();

  // Fails with ErrMissingInput for an empty Name.
  std::pair<nlohmann::json, core::Error> ToProjectCreateMap() const override;
};

// What Update needs of its options.
class UpdateOptsBuilder {
 public:
  virtual ~UpdateOptsBuilder() = default;
  // {"project": {...}}.
  virtual std::pair<nlohmann::json, core::Error> ToProjectUpdateMap() const = 0;
};

class UpdateOpts : public UpdateOptsBuilder {
 public:
  std::string DomainID;
  std::optional<bool> Enabled;
  std::optional<bool> IsDomain;
  std::string Name;  // left out when empty
  std::string ParentID;
  std::string Description;
  // Written as members of the project object, over declared ones of the same name.
  std::map<std::string, nlohmann::json> Extra;
  static const RecordInfo& Fields();

  std::pair<nlohmann::json, core::Error> ToProjectUpdateMap() const override;
};

// A pager over GET projects with the options' query (none when `opts` is
// null), whose pages are ProjectPages. An options error is carried by the
// pager, which then sends nothing.
pagination::Pager List(std::shared_ptr<ServiceClient> client, const ListOptsBuilder* opts = nullptr);

// POSTs the project to projects, accepting 201 and 202. An options error is
// stored in the result and nothing is sent.
CreateResult Create(ServiceClient& client, const CreateOptsBuilder& opts);

// PATCHes the project `id` (escaped as one path segment), accepting only 200.
// An options error is stored in the result and nothing is sent.
UpdateResult Update(ServiceClient& client, std::string_view id, const UpdateOptsBuilder& opts);

}  // namespace nimbra::identity::v3::projects
