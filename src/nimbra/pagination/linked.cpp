/*
 * Answers, from a page's body, the two questions a pager's walk asks of it: whether it holds items
 * and where the next page is. Both answers only read the page, and both report a body of the wrong
 * shape as ErrUnexpectedType.
 */
#include "nimbra/pagination/linked.h"

#include "nimbra/errors.h"

namespace nimbra::pagination {
namespace {

core::Error UnexpectedType(std::string expected, std::string actual) {
  auto err = std::make_shared<ErrUnexpectedType>();
  err->Expected = std::move(expected);
  err->Actual = std::move(actual);
  return core::Error(std::move(err));
}

}  // namespace

std::pair<bool, core::Error> LinkedPageBase::IsEmpty() const {
  if (const auto* json = std::get_if<nlohmann::json>(&Body); json != nullptr && json->is_array()) {
    return {json->empty(), core::Error()};
  }
  // True accompanies the error, so a caller has to look at the error first, as Pager::EachPage
  // does.
  return {true, UnexpectedType("JSON list", BodyKindName(Body))};
}

std::pair<std::string, core::Error> LinkedPageBase::NextPageURL() const {
  static const std::vector<std::string> kDefaultPath{"links", "next"};
  const auto& path = LinkPath ? *LinkPath : kDefaultPath;
  if (path.empty()) return {"", core::NewError("nimbra: LinkPath names no member")};
  const auto* json = std::get_if<nlohmann::json>(&Body);
  if (json == nullptr || !json->is_object()) return {"", UnexpectedType("JSON object", BodyKindName(Body))};
  const nlohmann::json* at = json;
  for (size_t i = 0; i < path.size(); ++i) {
    const auto member = at->find(path[i]);
    if (member == at->end()) return {"", core::Error()};
    // Each step but the last must be an object to descend into: with the default path "links" has
    // to be one, while "next" is the value itself.
    if (i + 1 < path.size()) {
      if (!member->is_object()) return {"", UnexpectedType("JSON object", BodyKindName(*member))};
      at = &*member;
      continue;
    }
    if (member->is_null()) return {"", core::Error()};
    if (!member->is_string()) return {"", UnexpectedType("string", BodyKindName(*member))};
    return {member->get<std::string>(), core::Error()};
  }
  return {"", core::Error()};
}

}  // namespace nimbra::pagination
