// A project listing's page as ListEach reads it: its projects held in parts
// that are handed over and freed one at a time.
// Plain values, for one thread at a time.
#pragma once

#include <cstddef>
#include <vector>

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

}  // namespace nimbra::internal
