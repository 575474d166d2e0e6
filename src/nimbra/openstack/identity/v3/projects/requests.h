// Identity v3 projects: list, create and update, with the options records
// whose Extra members go out as members of the project object.
//
// List, Create and Update are as thread-safe as the service client they are
// given; the options records are plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "nimbra/record.h"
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

// A listing the service cut short: its last page says "truncated": true
// and names no next page (Keystone's list_limit below the number of
// projects). What was listed is not all there is.
class ErrTruncatedListing : public core::ErrorBase {
 public:
  std::size_t Listed = 0;  // projects in the pages received
  // "the identity service cut the project listing short after <Listed>
  // projects ("truncated": true with no next page)"
  std::string Message() const override;
};

class ListOpts : public ListOptsBuilder {
 public:
  std::string DomainID;
  std::optional<bool> Enabled;
  std::optional<bool> IsDomain;
  std::optional<std::int64_t> Limit;  // projects per page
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
  // The text Create sends: by default ToProjectCreateMap's value written as
  // compact JSON (failing with nimbra::internal::BodyNotUTF8's error for text
  // that is not UTF-8).
  virtual std::pair<std::string, core::Error> ToProjectCreateText() const;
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
  // The same body written straight as its text, without a JSON tree.
  std::pair<std::string, core::Error> ToProjectCreateText() const override;
};

// What Update needs of its options.
class UpdateOptsBuilder {
 public:
  virtual ~UpdateOptsBuilder() = default;
  // {"project": {...}}.
  virtual std::pair<nlohmann::json, core::Error> ToProjectUpdateMap() const = 0;
  // The text Update sends, as ToProjectCreateText for creates.
  virtual std::pair<std::string, core::Error> ToProjectUpdateText() const;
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
  std::pair<std::string, core::Error> ToProjectUpdateText() const override;
};

// A pager over GET projects with the options' query (none when `opts` is
// null), whose pages are ProjectPages. An options error is carried by the
// pager, which then sends nothing.
pagination::Pager List(std::shared_ptr<ServiceClient> client, const ListOptsBuilder* opts = nullptr);

// The page size ListAll asks for unless the options name one.
inline constexpr std::int64_t kListPageSize = 500;

// Every project of the listing, each once (by id): List with the options
// (and Limit = kListPageSize when they set none), each page's links.next
// followed. Each page is decoded once, as it arrives, and only its projects
// are kept. Fails with the walk's errors; with an error naming the link of a
// page that lists no project not already listed (a walk that would not end);
// or with ErrTruncatedListing when the last page is marked truncated: a
// listing cut by the service is never taken as complete.
std::pair<std::vector<Project>, core::Error> ListAll(std::shared_ptr<ServiceClient> client, ListOpts opts);

// Which of a project's Extra members a listing keeps; an empty filter keeps
// them all.
using ExtraFilter = std::function<bool(std::string_view member)>;

// The most projects ListEach hands over at once.
inline constexpr std::size_t kListPart = 1024;

// Where ListEach puts the projects it lists.
class ListSink {
 public:
  virtual ~ListSink() = default;
  // The next projects not listed before, at most kListPart of them, in the
  // listing's order: the sink moves out of `part` what it keeps (`part` is
  // then cleared and reused).
  virtual void Take(std::vector<Project>& part) = 0;
  // Drops every project taken after the first `kept`: a page already partly
  // handed over is read again from its start, by another reader.
  virtual void DropAfter(std::size_t kept) = 0;
  // A page of `pageBytes` bytes of text is read next: a sink may reserve
  // room for its projects. By default it does nothing.
  virtual void Expect(std::size_t pageBytes);
};

// ListAll for a caller that keeps the projects in values of its own: the
// projects not listed before are handed to `sink` as their page is read, in
// parts of at most kListPart, each Extra holding only the members `keep`
// answers true for. A page's answer is read once, its projects decoded one
// at a time, so neither the listing's nor a page's JSON tree, nor a whole
// page's projects, is ever held. Fails as ListAll does; the projects handed
// over before a failure are not the whole listing, and the caller drops
// them.
core::Error ListEach(std::shared_ptr<ServiceClient> client, ListOpts opts, const ExtraFilter& keep, ListSink& sink);

// The project named `name` in the domain `domainID`, enabled or not (GET
// projects?domain_id=..&name=..; names are unique in a domain); nullopt when
// there is none. Fails with the pipeline's or the decoding errors.
std::pair<std::optional<Project>, core::Error> FindByName(std::shared_ptr<ServiceClient> client,
                                                          const std::string& domainID, const std::string& name);

// POSTs the project to projects, accepting 201 and 202. An options error is
// stored in the result and nothing is sent. A name already taken in the
// domain fails with ErrDefault409.
CreateResult Create(ServiceClient& client, const CreateOptsBuilder& opts);

// PATCHes the project `id` (escaped as one path segment), accepting only 200.
// An options error is stored in the result and nothing is sent.
UpdateResult Update(ServiceClient& client, std::string_view id, const UpdateOptsBuilder& opts);

// What CreateForID gives: the call's error, as Create's result holds it;
// else the created project's "id" ("" when the answer holds no project, or a
// project without one), or the decoding error of CreateResult::Extract.
struct CreatedID {
  std::string ID;
  core::Error Err;
  core::Error ExtractErr;
};

// Create for a caller that needs only the new project's identifier: the same
// request and errors, but a plain answer is read for its "id" alone, without
// its JSON tree (ReadCreatedID); any other is decoded as Create and Extract
// decode it.
CreatedID CreateForID(ServiceClient& client, const CreateOptsBuilder& opts);

// Update for a caller that reads nothing of the answer: the same request and
// the same error as Update's result holds, but the answer is only checked to
// be JSON the decoder takes (IsDecodableJSON), not decoded.
core::Error UpdateErr(ServiceClient& client, std::string_view id, const UpdateOptsBuilder& opts);

}  // namespace nimbra::identity::v3::projects
