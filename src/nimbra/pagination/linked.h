// LinkedPageBase: a page kind whose next page is named by a link in its body.
//
// The base of list pages such as the project page, which override IsEmpty
// and NextPageURL as their answers need. A page is a plain value.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nimbra/pagination/http.h"
#include "nimbra/pagination/pager.h"

namespace nimbra::pagination {

class LinkedPageBase : public PageResult, public Page {
 public:
  LinkedPageBase() = default;
  explicit LinkedPageBase(PageResult result) : PageResult(std::move(result)) {}

  // Member names leading to the next page's URL; absent means "links", "next".
  std::optional<std::vector<std::string>> LinkPath;

  const nimbra::Body& GetBody() const override { return Body; }
  // A JSON list body is empty without items; any other body answers true
  // with ErrUnexpectedType.
  std::pair<bool, core::Error> IsEmpty() const override;
  // The text at LinkPath: "" when a member is missing or the last is null.
  // Fails with ErrUnexpectedType for a body or step that is no JSON object or
  // a last member that is no string, and with a plain error for an empty path.
  std::pair<std::string, core::Error> NextPageURL() const override;
};

}  // namespace nimbra::pagination
