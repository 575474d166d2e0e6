/*
 * Grants a role by turning validated options into the path of a single PUT. The field table states
 * the exclusive pairs, ValidateOpts enforces them, and Assign relies on that to pick each path
 * segment from one field of a pair.
 */
#include "nimbra/openstack/identity/v3/roles/requests.h"

#include "nimbra/params.h"

namespace nimbra::identity::v3::roles {

// Each field names its partner, so both directions of a pair must be changed together.
const RecordInfo& AssignOpts::Fields() {
  static const RecordInfo info{"AssignOpts",
                               {Field<&AssignOpts::UserID>("UserID", {.xor_ = "GroupID"}),
                                Field<&AssignOpts::GroupID>("GroupID", {.xor_ = "UserID"}),
                                Field<&AssignOpts::ProjectID>("ProjectID", {.xor_ = "DomainID"}),
                                Field<&AssignOpts::DomainID>("DomainID", {.xor_ = "ProjectID"})}};
  return info;
}

AssignmentResult Assign(ServiceClient& client, std::string_view roleID, const AssignOpts& opts) {
  AssignmentResult result;
  if (auto err = ValidateOpts(opts)) {
    result.Err = err;
    return result;
  }
  // Validation has left exactly one field of each pair set, so testing one suffices: ProjectID
  // "p1" and GroupID "g1" with role "r1" give projects/p1/groups/g1/roles/r1.
  const bool onProject = !opts.ProjectID.empty();
  const bool toUser = !opts.UserID.empty();
  // Escaped, an identifier holding "/" or ".." cannot address another resource.
  const std::string url = client.ServiceURL({onProject ? "projects" : "domains",
                                             PathEscape(onProject ? opts.ProjectID : opts.DomainID),
                                             toUser ? "users" : "groups", PathEscape(toUser ? opts.UserID : opts.GroupID),
                                             "roles", PathEscape(roleID)});
  RequestOpts options;
  options.OkCodes = std::vector<int>{204};
  result.Err = client.Put(url, {}, nullptr, &options).second;
  return result;
}

}  // namespace nimbra::identity::v3::roles
