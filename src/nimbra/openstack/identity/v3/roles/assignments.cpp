/*
 * Lists role assignments with one GET and flattens each nested JSON object into a RoleAssignment
 * of plain IDs. ListAssignmentsEach sends the request, streams the list elements to a callback,
 * then decodes what the parser left over to learn whether the listing is complete. Both
 * ListAssignments overloads sit on top of it, collecting into a vector and applying an optional
 * filter. The records in the unnamed namespace mirror the JSON nesting and are not visible to
 * callers.
 */
#include "nimbra/openstack/identity/v3/roles/assignments.h"

#include <algorithm>
#include <optional>

#include "http/shown_text.h"
#include "nimbra/internal/json.h"
#include "nimbra/params.h"

namespace nimbra::identity::v3::roles {
namespace {

struct idMember {
  std::string ID;
  // The table is built on the first call and shared by later ones; C++ makes the initialisation of
  // a function-local static thread-safe.
  static const RecordInfo& Fields() {
    static const RecordInfo info{"idMember", {Field<&idMember::ID>("ID", {.json = "id"})}};
    return info;
  }
};

// Project and Domain are optional so that a scope naming just one of them still decodes, and idOf
// turns the missing one into "". The text of InheritedTo is not passed on; assigned() tests only
// whether it is empty.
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
    // This name is also the one ListAssignmentsEach gives to mismatch->At for a bad element, so
    // renaming it changes the position reported in those errors as well.
    static const RecordInfo info{"AssignmentList",
                                 {Field<&listingBody::RoleAssignments>("RoleAssignments", {.json = "role_assignments"}),
                                  Field<&listingBody::Truncated>("Truncated", {.json = "truncated"}),
                                  Field<&listingBody::Links>("Links", {.json = "links"})}};
    return info;
  }
};

std::string idOf(const std::optional<idMember>& member) { return member ? member->ID : std::string(); }

// A scope with project "p1" and an inherited_to of "projects" gives ProjectID "p1", DomainID ""
// and Inherited true. An absent actor or target becomes an empty string, so callers test for
// emptiness to tell users from groups and projects from domains.
RoleAssignment assigned(const assignmentMember& a) {
  return RoleAssignment{.RoleID = a.Role.ID,
                        .UserID = idOf(a.User),
                        .GroupID = idOf(a.Group),
                        .ProjectID = idOf(a.Scope.Project),
                        .DomainID = idOf(a.Scope.Domain),
                        .Inherited = !a.Scope.InheritedTo.empty()};
}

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

std::pair<bool, core::Error> ListAssignmentsEach(ServiceClient& client, const ListAssignmentsOpts& opts,
                                                 const std::function<void()>& restart,
                                                 const std::function<void(RoleAssignment&&)>& take) {
  auto [query, query_err] = BuildQueryString(opts);
  if (query_err) return {false, query_err};
  RequestOpts options;
  options.OkCodes = std::vector<int>{200};
  auto [answer, err] = client.Get(client.ServiceURL({"role_assignments"}) + query.String(), nullptr, &options);
  if (err) return {false, err};
  // Shared by the streaming path and the fallback below, so both convert an element the same way.
  // It holds `take` by reference and must not outlive this call.
  const auto add = [&take](const assignmentMember& a) { take(assigned(a)); };
  auto [read, parse_err] = internal::ParseJSONList(
      answer->body, "role_assignments", restart, [&](const nlohmann::json& item) {
        assignmentMember a;
        if (auto decode_err = internal::FromJSON(item, a)) {
          // Placed as the whole list's decoding places it.
          const auto* mismatch = decode_err.As<internal::DecodeError>();
          // The error is re-placed only when the DecodeError is the outermost error itself; one
          // found inside another error leaves that outer error unchanged.
          return mismatch != nullptr && mismatch == decode_err.get()
                     ? mismatch->At(listingBody::Fields().name, "role_assignments")
                     : decode_err;
        }
        add(a);
        return core::Error();
      });
  // Nothing below reads the response, so it is let go before the remaining members are decoded.
  answer.reset();
  if (parse_err) {
    // As the pipeline words a JSON answer it cannot read.
    std::vector<std::string> hidden = client.ProviderClient->Secrets();
    hidden.push_back(client.Token());
    return {false, core::NewError(http::ShownText(parse_err.Message(), hidden))};
  }
  // Checked after parse_err, so an answer that is not readable JSON is reported as such even if an
  // element had failed too.
  if (read.elementErr) return {false, read.elementErr};
  listingBody body;
  if (auto decode_err = internal::FromJSON(read.rest, body)) return {false, decode_err};
  // When the parser did not find the list to stream, whatever the ordinary decoding put in
  // RoleAssignments goes through the same callback. With read.found true this is skipped, so
  // elements are not delivered twice.
  if (!read.found) std::ranges::for_each(body.RoleAssignments, add);
  // Either sign is enough: "truncated" false with a non-empty "next" still gives true.
  return {body.Truncated || !body.Links.Next.empty(), core::Error()};
}

std::pair<AssignmentList, core::Error> ListAssignments(ServiceClient& client, const ListAssignmentsOpts& opts,
                                                       const std::function<bool(const RoleAssignment&)>& keep) {
  AssignmentList list;
  // Clearing on restart keeps elements of a replaced list from mixing with those of the list that
  // follows.
  auto [truncated, err] = ListAssignmentsEach(
      client, opts, [&list] { list.Assignments.clear(); },
      [&](RoleAssignment&& assignment) {
        // `keep` must run before the move, since it looks at the assignment that is then moved
        // into the list.
        if (!keep || keep(assignment)) list.Assignments.push_back(std::move(assignment));
      });
  // Elements collected before the failure are dropped, so an error comes with an empty list.
  if (err) return {AssignmentList{}, err};
  list.Truncated = truncated;
  return {std::move(list), core::Error()};
}

std::pair<AssignmentList, core::Error> ListAssignments(ServiceClient& client, const ListAssignmentsOpts& opts) {
  // The nullptr becomes an empty std::function, which the `!keep` test treats as accepting every
  // assignment.
  return ListAssignments(client, opts, nullptr);
}

}  // namespace nimbra::identity::v3::roles
