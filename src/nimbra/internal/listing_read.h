// A project listing's page read by a fast JSON reader (simdjson): the first
// path of ListEach's page reader, which leaves to ParseJSONList and
// DecodeProject every page this one is not sure to read as they do.
// Reentrant: each thread keeps a parser of its own.
#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nimbra/openstack/identity/v3/projects/requests.h"
#include "nimbra/openstack/identity/v3/projects/results.h"

namespace nimbra::internal {

// Reads a page's text as ParseJSONList(text, "projects", ...) with each
// element decoded by DecodeProject and its Extra filtered by `keep` does:
// true, with the page's projects appended to `projects` in their order and
// the page's value without the list's elements in `rest`, when the text is
// an object whose one member "projects" is a list of objects each read
// here. False, with `projects` and `rest` as they were, for anything it is
// not sure those readers take as it does: another shape (no such list, a
// repeated or escaped member name, an element that is no object), in an
// element a member named like a declared one in another letter case or
// "extra" in any, a repeated declared member, a value of another kind than
// its field's, a number with a fraction or beyond the int64 range in a kept
// member, nesting deeper than 64 levels, or any syntax error. The caller then
// reads the text as before.
bool ReadProjectPage(std::string_view text, const identity::v3::projects::ExtraFilter& keep,
                     std::vector<identity::v3::projects::Project>& projects, nlohmann::json& rest);

}  // namespace nimbra::internal
