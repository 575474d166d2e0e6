// Identity v3 role assignment listing: which roles are given to whom, and
// where, read in one GET of role_assignments with the filters of the options.
//
// ListAssignments is as thread-safe as the service client it is given; the
// options and the answer are plain values.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "nimbra/record.h"
#include "nimbra/service_client.h"

namespace nimbra::identity::v3::roles {

// The filters of a listing; empty ones are not sent.
struct ListAssignmentsOpts {
  std::string UserID;          // "user.id"
  std::string GroupID;         // "group.id"
  std::string RoleID;          // "role.id"
  std::string ScopeProjectID;  // "scope.project.id"
  std::string ScopeDomainID;   // "scope.domain.id"
  static const RecordInfo& Fields();
};

// One assignment: the role, its actor (a user or a group) and its target (a
// project or a domain). Inherited: given on a domain or project for the
// projects under it, not on the target itself.
struct RoleAssignment {
  std::string RoleID;
  std::string UserID;
  std::string GroupID;
  std::string ProjectID;
  std::string DomainID;
  bool Inherited = false;
};

struct AssignmentList {
  std::vector<RoleAssignment> Assignments;
  // The listing may hold less than every match: Keystone marked it
  // "truncated" (its list_limit), or named a next page, which this listing
  // does not follow.
  bool Truncated = false;
};

// GETs role_assignments with the options' filters as the query, accepting
// 200. Fails with the pipeline's error, or a decoding error for an answer
// whose "role_assignments" is not a list of assignment objects.
std::pair<AssignmentList, core::Error> ListAssignments(ServiceClient& client, const ListAssignmentsOpts& opts);

// ListAssignments keeping only the assignments `keep` answers true for (all
// when it is empty). The answer is parsed once, its assignments decoded one
// at a time as the parser closes each, so its JSON tree is never held whole.
// Fails as ListAssignments does.
std::pair<AssignmentList, core::Error> ListAssignments(ServiceClient& client, const ListAssignmentsOpts& opts,
                                                       const std::function<bool(const RoleAssignment&)>& keep);

// ListAssignments for a caller that keeps the assignments in values of its
// own: each is handed to `take` as it is decoded, and none is held here.
// `restart` is called as a list begins that replaces one read so far (a
// repeated "role_assignments" member, as a tree keeps the last), and the
// caller drops what it took. Gives whether the listing is Truncated (as
// AssignmentList::Truncated). Fails as ListAssignments does; what was taken
// before a failure is not the listing, and the caller drops it.
std::pair<bool, core::Error> ListAssignmentsEach(ServiceClient& client, const ListAssignmentsOpts& opts,
                                                 const std::function<void()>& restart,
                                                 const std::function<void(RoleAssignment&&)>& take);

}  // namespace nimbra::identity::v3::roles
