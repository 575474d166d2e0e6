// A project listing's page as ListEach reads it: its projects held in parts
// that are handed over and freed one at a time, and the page read by a fast
// JSON reader (simdjson), which leaves to ParseJSONList and DecodeProject
// every page it is not sure to read as they do.
// ProjectParts is a plain value; ReadProjectPage is reentrant (each thread
// keeps a parser of its own).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nimbra/openstack/identity/v3/projects/requests.h"
#include "nimbra/openstack/identity/v3/projects/results.h"

namespace nimbra::internal {

// A page's projects in their order, in parts of at most
// identity::v3::projects::kListPart, each reserved whole when it begins: a
// part is small enough to be freed on its own once handed over, yet large
// enough to be a block of its own (not a hole among what the caller keeps).
class ProjectParts {
 public:
  void push_back(identity::v3::projects::Project&& project);
  void clear();
  std::size_t size() const { return size_; }
  std::vector<std::vector<identity::v3::projects::Project>>& parts() { return parts_; }

 private:
  std::vector<std::vector<identity::v3::projects::Project>> parts_;
  std::size_t size_ = 0;
};

// Reads a page's text as ParseJSONList(text, "projects", ...) with each
// element decoded by DecodeProject and its Extra filtered by `keep` does:
// true, with the page's projects in `projects` (given empty) in their order and
// the page's value without the list's elements in `rest`, when the text is
// an object whose one member "projects" is a list of objects each read
// here. False, with `projects` empty and `rest` as it was, for anything it is
// not sure those readers take as it does: another shape (no such list, a
// repeated or escaped member name, an element that is no object), in an
// element a member named like a declared one in another letter case or
// "extra" in any, a repeated declared member, a value of another kind than
// its field's, in a kept member a number with a fraction or an exponent (or
// a zero, should the element hold a "-0"), nesting deeper than 64 levels, or
// any syntax error. The caller then reads the text as before.
bool ReadProjectPage(std::string_view text, const identity::v3::projects::ExtraFilter& keep,
                     ProjectParts& projects, nlohmann::json& rest);

}  // namespace nimbra::internal
