#include "nimbra/openstack/identity/v3/roles/assignments.h"

#include <optional>

#include "nimbra/params.h"

namespace nimbra::identity::v3::roles {
namespace {

struct idMember {
  std::string ID;
  static const RecordInfo& Fields() {
    static const RecordInfo info{"idMember", {Field<&idMember::ID>("ID", {.json = "id"})}};
    return info;
  }
};

struct scopeMember {
  std::optional<idMember> Project;
  std::optional<idMember> Domain;
  std::string InheritedTo;
  static const RecordInfo& Fields() {
    static const RecordInfo info{"scopeMember",
                                 {Field<&scopeMember::Project>("Project", {.json = "project"}),
                                  Field<&scopeMember::Domain>("Domain", {.json = "domain"}),
                                  Field<&scopeMember::InheritedTo>("InheritedTo", {.json = "OS-INHERIT:inherited_to"})}};
    return info;
  }
};

struct assignmentMember {
  idMember Role;
  std::optional<idMember> User;
  std::optional<idMember> Group;
  scopeMember Scope;
  static const RecordInfo& Fields() {
    static const RecordInfo info{"RoleAssignment",
                                 {Field<&assignmentMember::Role>("Role", {.json = "role"}),
                                  Field<&assignmentMember::User>("User", {.json = "user"}),
                                  Field<&assignmentMember::Group>("Group", {.json = "group"}),
                                  Field<&assignmentMember::Scope>("Scope", {.json = "scope"})}};
    return info;
  }
};

struct linksMember {
  std::string Next;
  static const RecordInfo& Fields() {
    static const RecordInfo info{"linksMember", {Field<&linksMember::Next>("Next", {.json = "next"})}};
    return info;
  }
};

struct listingBody {
  std::vector<assignmentMember> RoleAssignments;
  bool Truncated = false;
  linksMember Links;
  static const RecordInfo& Fields() {
    static const RecordInfo info{"AssignmentList",
                                 {Field<&listingBody::RoleAssignments>("RoleAssignments", {.json = "role_assignments"}),
                                  Field<&listingBody::Truncated>("Truncated", {.json = "truncated"}),
                                  Field<&listingBody::Links>("Links", {.json = "links"})}};
    return info;
  }
};

std::string idOf(const std::optional<idMember>& member) { return member ? member->ID : std::string(); }

}  // namespace

const RecordInfo& ListAssignmentsOpts::Fields() {
  static const RecordInfo info{"ListAssignmentsOpts",
                               {Field<&ListAssignmentsOpts::UserID>("UserID", {.q = "user.id"}),
                                Field<&ListAssignmentsOpts::GroupID>("GroupID", {.q = "group.id"}),
                                Field<&ListAssignmentsOpts::RoleID>("RoleID", {.q = "role.id"}),
                                Field<&ListAssignmentsOpts::ScopeProjectID>("ScopeProjectID", {.q = "scope.project.id"}),
                                Field<&ListAssignmentsOpts::ScopeDomainID>("ScopeDomainID", {.q = "scope.domain.id"})}};
  return info;
}

std::pair<AssignmentList, core::Error> ListAssignments(ServiceClient& client, const ListAssignmentsOpts& opts) {
  auto [query, query_err] = BuildQueryString(opts);
  if (query_err) return {AssignmentList{}, query_err};
  nlohmann::json answer;
  RequestOpts options;
  options.OkCodes = std::vector<int>{200};
  if (auto err = client.Get(client.ServiceURL({"role_assignments"}) + query.String(), &answer, &options).second) {
    return {AssignmentList{}, err};
  }
  listingBody body;
  if (auto err = internal::FromJSON(answer, body)) return {AssignmentList{}, err};
  AssignmentList list;
  list.Truncated = body.Truncated || !body.Links.Next.empty();
  for (const assignmentMember& a : body.RoleAssignments) {
    list.Assignments.push_back(RoleAssignment{.RoleID = a.Role.ID,
                                              .UserID = idOf(a.User),
                                              .GroupID = idOf(a.Group),
                                              .ProjectID = idOf(a.Scope.Project),
                                              .DomainID = idOf(a.Scope.Domain),
                                              .Inherited = !a.Scope.InheritedTo.empty()});
  }
  return {std::move(list), core::Error()};
}

}  // namespace nimbra::identity::v3::roles
