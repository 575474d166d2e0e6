// Identity v3 projects as answered: the Project record with its Extra
// members, the project list page and the create/update results.
//
// Plain values; a const one may be read from several threads.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "nimbra/record.h"
#include "nimbra/pagination/linked.h"
#include "nimbra/results.h"

namespace nimbra::identity::v3::projects {

struct Project {
  bool IsDomain = false;
  std::string Description;
  std::string DomainID;
  bool Enabled = false;
  std::string ID;
  std::string Name;
  std::string ParentID;
  // The members of the project object that the API does not declare, in
  // their JSON form. Whole numbers are held as 64-bit integers (signed, or
  // unsigned above the signed range), so identifiers beyond 2^53 stay exact;
  // numbers with a fraction, or too large for 64 bits, as doubles.
  std::map<std::string, nlohmann::json> Extra;
  static const RecordInfo& Fields();
};

// Decodes a project object into `out`: the declared members into the fields;
// then Extra is the member "extra" when it is present and not null, otherwise
// every undeclared member ("links" included). A null leaves `out` as it was.
// Fails with a decoding error for a member of the wrong kind ("extra" must be
// an object) or a value that is no object.
core::Error DecodeProject(const nlohmann::json& object, Project& out);

// A page of a project list; its items are the body's member "projects".
class ProjectPage : public pagination::LinkedPageBase {
 public:
  using LinkedPageBase::LinkedPageBase;

  // Empty when the page holds no project; fails as ExtractProjects.
  std::pair<bool, core::Error> IsEmpty() const override;
  // The body's "links" member "next", "" when missing or null. Fails with a
  // decoding error when "links" is no object or "next" no string.
  std::pair<std::string, core::Error> NextPageURL() const override;
};

// Decodes the projects of a page's body, its member "projects", one by one
// (each by DecodeProject) and hands each to `take` as it comes; a missing or
// null "projects" gives none. Fails with the page's error or the decoding
// error, the projects before it handed over.
core::Error DecodeProjects(const pagination::PageResult& page, const std::function<void(Project&&)>& take);

// The projects of a ProjectPage, each decoded by DecodeProject; a missing or
// null "projects" gives none. Fails with ErrUnexpectedType for a page of
// another kind, or with the decoding error.
std::pair<std::vector<Project>, core::Error> ExtractProjects(const pagination::Page& page);

// The result of a call answered by one project object.
class projectResult : public Result {
 public:
  // The call's error, else the body's member "project" (absent when it is
  // missing or null), or its decoding error.
  std::pair<std::optional<Project>, core::Error> Extract() const;
};

// Reads a create or update answer's text without building its JSON tree:
// true, with the project's "id" in `id`, when the text is JSON nested no
// deeper than ParseJSON allows, its member "project" an object holding a
// string "id", and every declared member of the project (and "extra") of a
// kind DecodeProject takes. False for any other answer, which is then left
// to be decoded, or refused, as projectResult::Extract does; so an answer
// this reads gives the "id" Extract would.
bool ReadCreatedID(std::string_view text, std::string& id);

// True when `text` is JSON nested no deeper than ParseJSON allows: an answer
// ParseJSON would decode. Builds no tree.
bool IsDecodableJSON(std::string_view text);

class CreateResult : public projectResult {};
class UpdateResult : public projectResult {};

}  // namespace nimbra::identity::v3::projects
