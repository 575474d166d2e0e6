// A project listing's page read by a fast JSON reader (simdjson): the first
// path of ListEach's page reader, which leaves to ParseJSONList and
// DecodeProject every page this one is not sure to read as they do.
// Reentrant: each thread keeps a parser of its own.
#pragma once

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "nimbra/openstack/identity/v3/projects/requests.h"
#include "nimbra/openstack/identity/v3/projects/results.h"

namespace nimbra::internal {

// Reads a page's text as ParseJSONList(text, "projects", ...) with each
// element decoded by DecodeProject and its Extra filtered by `keep` does:
// true, with the page's projects handed to `take` one at a time in their
// order as each is read, and the page's value without the list's elements in
// `rest`, when the text is an object whose one member "projects" is a list
// of objects each read here. False, with `rest` as it was, for anything it is
// not sure those readers take as it does: another shape (no such list, a
// repeated or escaped member name, an element that is no object), in an
// element a member named like a declared one in another letter case or
// "extra" in any, a repeated declared member, a value of another kind than
// its field's, in a kept member a number with a fraction or an exponent (or
// a zero, should the element hold a "-0"), nesting deeper than 64 levels, or
// any syntax error. The caller then forgets what `take` was given and reads
// the text as before.
bool ReadProjectPage(std::string_view text, const identity::v3::projects::ExtraFilter& keep,
                     const std::function<void(identity::v3::projects::Project&&)>& take, nlohmann::json& rest);

}  // namespace nimbra::internal
