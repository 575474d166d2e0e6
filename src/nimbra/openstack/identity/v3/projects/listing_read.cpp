#include "nimbra/internal/listing_read.h"

#include <utility>

namespace nimbra::internal {

using identity::v3::projects::kListPart;
using identity::v3::projects::Project;

void ProjectParts::push_back(Project&& project) {
  if (parts_.empty() || parts_.back().size() == kListPart) parts_.emplace_back().reserve(kListPart);
  parts_.back().push_back(std::move(project));
  ++size_;
}

void ProjectParts::clear() {
  parts_.clear();
  size_ = 0;
}

}  // namespace nimbra::internal
