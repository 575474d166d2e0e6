// Identity v3 role assignment: grants a role to a user or a group on a
// project or a domain, all of it expressed in the URL of one PUT.
//
// Assign is as thread-safe as the service client it is given; AssignOpts is
// a plain value.
#pragma once

#include <string>
#include <string_view>

#include "nimbra/record.h"
#include "nimbra/results.h"
#include "nimbra/service_client.h"

namespace nimbra::identity::v3::roles {

// Who gets the role (exactly one of UserID and GroupID) and where (exactly one
// of ProjectID and DomainID). Validated only, never sent as a body.
struct AssignOpts {
  std::string UserID;
  std::string GroupID;
  std::string ProjectID;
  std::string DomainID;
  static const RecordInfo& Fields();
};

class AssignmentResult : public ErrResult {};

// PUTs {projects|domains}/TARGET/{users|groups}/ACTOR/roles/ROLE with no body,
// accepting only 204; the identifiers are escaped as path segments. Invalid
// options give ErrMissingInput (the user/group pair first) and send nothing.
AssignmentResult Assign(ServiceClient& client, std::string_view roleID, const AssignOpts& opts);

}  // namespace nimbra::identity::v3::roles
