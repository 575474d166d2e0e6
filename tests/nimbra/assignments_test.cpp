// The role assignment listing on the wire: its query, the decoding of each
// assignment's actor and target, and when a listing counts as cut short.
#include "nimbra/openstack/identity/v3/roles/assignments.h"

#include <ostream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "identity_fixture.h"
#include "support/http/test_server.h"

namespace assignments_test {
namespace {

namespace roles = nimbra::identity::v3::roles;
using test_support::HttpServer;
using test_support::Reply;

TEST(ListAssignmentsWire, FiltersGoOutAsDottedParametersSortedByName) {
  HttpServer server([](const auto&) { return Reply{200, R"({"role_assignments": []})"}; });
  auto client = identity_fixture::ClientAt(server.Url());
  roles::ListAssignmentsOpts opts;
  opts.UserID = "u 1";
  opts.RoleID = "r1";
  auto [list, err] = roles::ListAssignments(*client, opts);
  ASSERT_FALSE(err) << err.Message();
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/v3/role_assignments?role.id=r1&user.id=u+1");
  EXPECT_EQ(requests[0].Header("X-Auth-Token"), identity_fixture::kToken);
  EXPECT_TRUE(list.Assignments.empty());
  EXPECT_FALSE(list.Truncated);
}

std::string Describe(const roles::RoleAssignment& a) {
  return a.RoleID + " " + a.UserID + "/" + a.GroupID + " on " + a.ProjectID + "/" + a.DomainID +
         (a.Inherited ? " inherited" : "");
}

struct ListingCase {
  const char* name;
  std::string body;
  std::vector<std::string> assignments;  // Describe of each
  bool truncated;
  std::string error;  // the message when the listing fails
};

void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

class ListAssignmentsTable : public testing::TestWithParam<ListingCase> {};

TEST_P(ListAssignmentsTable, DecodesActorsTargetsAndTruncation) {
  const ListingCase& c = GetParam();
  HttpServer server([&](const auto&) { return Reply{200, c.body}; });
  auto [list, err] = roles::ListAssignments(*identity_fixture::ClientAt(server.Url()), {});
  EXPECT_EQ(err.Message(), c.error);
  std::vector<std::string> described;
  for (const auto& a : list.Assignments) described.push_back(Describe(a));
  EXPECT_EQ(described, c.assignments);
  EXPECT_EQ(list.Truncated, c.truncated);
}

const std::string kTwo = R"([
  {"role": {"id": "R"}, "user": {"id": "U"}, "scope": {"project": {"id": "P1"}},
   "links": {"assignment": "http://k/v3/projects/P1/users/U/roles/R"}},
  {"role": {"id": "R"}, "group": {"id": "G"},
   "scope": {"domain": {"id": "D"}, "OS-INHERIT:inherited_to": "projects"}}])";

INSTANTIATE_TEST_SUITE_P(
    Answers, ListAssignmentsTable,
    testing::Values(
        ListingCase{"UserOnProjectAndInheritedGroupOnDomain",
                    R"({"role_assignments": )" + kTwo + R"(, "links": {"self": "x", "previous": null, "next": null}})",
                    {"R U/ on P1/", "R /G on /D inherited"}, false, ""},
        // Keystone's list_limit cut the listing.
        ListingCase{"MarkedTruncated", R"({"role_assignments": )" + kTwo + R"(, "truncated": true})",
                    {"R U/ on P1/", "R /G on /D inherited"}, true, ""},
        ListingCase{"MarkedNotTruncated", R"({"role_assignments": [], "truncated": false})", {}, false, ""},
        // A next page is not followed: what was read is not the whole.
        ListingCase{"NextPageNamed", R"({"role_assignments": [], "links": {"next": "http://k/v3/role_assignments?p=2"}})",
                    {}, true, ""},
        ListingCase{"NoListMember", R"({})", {}, false, ""},
        ListingCase{"ListOfWrongKind", R"({"role_assignments": {"role": {"id": "R"}}})", {}, false,
                    "json: cannot unmarshal object into field AssignmentList.role_assignments of type "
                    "[]RoleAssignment"}),
    [](const auto& info) { return std::string(info.param.name); });

// The filter keeps the assignments it answers true for, in the listing's
// order; the truncation is read as without it.
TEST(ListAssignmentsWire, AFilterKeepsOnlyWhatItAnswersTrueFor) {
  HttpServer server([&](const auto&) {
    return Reply{200, R"({"role_assignments": )" + kTwo + R"(, "truncated": true})"};
  });
  auto client = identity_fixture::ClientAt(server.Url());
  std::vector<std::string> asked;
  auto [list, err] = roles::ListAssignments(*client, {}, [&](const roles::RoleAssignment& a) {
    asked.push_back(Describe(a));
    return !a.Inherited;
  });
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(asked, (std::vector<std::string>{"R U/ on P1/", "R /G on /D inherited"}));
  ASSERT_EQ(list.Assignments.size(), 1u);
  EXPECT_EQ(Describe(list.Assignments[0]), "R U/ on P1/");
  EXPECT_TRUE(list.Truncated);
}

// Each assignment is handed over as it is read; a repeated list says so
// before its first, so that the caller keeps only the last list's.
TEST(ListAssignmentsWire, EachHandsOverAsItReadsAndSaysWhenAListBeginsAgain) {
  HttpServer server([&](const auto&) {
    return Reply{200, R"({"role_assignments": )" + kTwo + R"(, "role_assignments": )" + kTwo + R"(, "links": {"next": "n"}})"};
  });
  std::vector<std::string> told;
  auto [truncated, err] = roles::ListAssignmentsEach(
      *identity_fixture::ClientAt(server.Url()), {}, [&] { told.push_back("restart"); },
      [&](roles::RoleAssignment&& a) { told.push_back(Describe(a)); });
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(told, (std::vector<std::string>{"restart", "R U/ on P1/", "R /G on /D inherited", "restart", "R U/ on P1/",
                                            "R /G on /D inherited"}));
  EXPECT_TRUE(truncated);  // a next page named, which the listing does not follow
}

TEST(ListAssignmentsWire, StatusOtherThan200Fails) {
  HttpServer server([](const auto&) { return Reply{403, R"({"error": {"message": "no"}})"}; });
  auto [list, err] = roles::ListAssignments(*identity_fixture::ClientAt(server.Url()), {});
  EXPECT_TRUE(err);
  EXPECT_TRUE(list.Assignments.empty());
}

}  // namespace
}  // namespace assignments_test
