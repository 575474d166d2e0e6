// The project and role assignment listings decode each answer element by
// element as it is parsed, never holding its whole tree: what they give, and
// how they fail, is what reading the whole tree gave. Answers a real peer
// does not send (repeated members, elements of the wrong kind, a list under
// another letter case, text that is no JSON) are where the two could part.
#include <ostream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "identity_fixture.h"
#include "nimbra/openstack/identity/v3/projects/requests.h"
#include "nimbra/openstack/identity/v3/roles/assignments.h"
#include "support/http/test_server.h"

namespace listing_decode_test {
namespace {

namespace projects = nimbra::identity::v3::projects;
namespace roles = nimbra::identity::v3::roles;
using test_support::HttpServer;
using test_support::Reply;

struct AnswerCase {
  const char* name;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::string> listed = {};  // project ids, or assignments as "ROLE USER on PROJECT"
  std::string error = "";                // the whole message when the listing fails
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

// The parser's text for a body that ends where a value should begin.
std::string CutShort(int column) {
  return "[json.exception.parse_error.101] parse error at line 1, column " + std::to_string(column) +
         ": syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal";
}

class ProjectAnswers : public testing::TestWithParam<AnswerCase> {};

TEST_P(ProjectAnswers, ReadAsTheirTreeReadsThem) {
  const AnswerCase& c = GetParam();
  HttpServer server([&](const auto&) { return Reply{200, c.body, c.contentType}; });
  auto [list, err] = projects::ListAll(identity_fixture::ClientAt(server.Url()), {});
  EXPECT_EQ(err.Message(), c.error);
  std::vector<std::string> ids;
  for (const auto& project : list) ids.push_back(project.ID);
  EXPECT_EQ(ids, c.listed);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ProjectAnswers,
    testing::Values(
        AnswerCase{"MemberOfTheWrongKind", R"({"projects": [{"id": "a"}, {"id": "b", "name": 5}]})", "application/json",
                   {}, "json: cannot unmarshal number into field Project.name of type string"},
        AnswerCase{"ElementThatIsNoObject", R"({"projects": [{"id": "a"}, "b"]})", "application/json", {},
                   "json: cannot unmarshal string into value of type Project"},
        AnswerCase{"NullElementIsAProjectWithNoField", R"({"projects": [{"id": "a"}, null]})", "application/json",
                   {"a", ""}},
        AnswerCase{"ListOfTheWrongKind", R"({"projects": {"id": "a"}})", "application/json", {},
                   "json: cannot unmarshal object into value of type []Project"},
        AnswerCase{"RepeatedListTheLastCounts", R"({"projects": [{"id": "a"}], "projects": [{"id": "b"}]})",
                   "application/json", {"b"}},
        AnswerCase{"RepeatedListTheLastOfTheWrongKind", R"({"projects": [{"id": "a"}], "projects": 5})",
                   "application/json", {}, "json: cannot unmarshal number into value of type []Project"},
        AnswerCase{"ListsDeeperInTheBodyAreNotTheListing",
                   R"({"other": {"projects": [{"id": "x"}]}, "projects": [{"id": "a"}, {"id": "b"}]})",
                   "application/json", {"a", "b"}},
        AnswerCase{"ListUnderAnotherLetterCaseIsNoListing", R"({"Projects": [{"id": "a"}]})"},
        AnswerCase{"BodyThatIsAList", R"([{"id": "a"}])", "application/json", {},
                   "json: cannot unmarshal array into value of type ProjectPage"},
        AnswerCase{"CutShortAfterABadElement", R"({"projects": [{"id": 1}, {"id": )", "application/json", {},
                   CutShort(33)},
        AnswerCase{"ServedAsText", R"({"projects": [{"id": "a"}]})", "text/plain", {},
                   "json: cannot unmarshal string into value of type ProjectPage"}),
    [](const auto& info) { return std::string(info.param.name); });

class AssignmentAnswers : public testing::TestWithParam<AnswerCase> {};

TEST_P(AssignmentAnswers, ReadAsTheirTreeReadsThem) {
  const AnswerCase& c = GetParam();
  HttpServer server([&](const auto&) { return Reply{200, c.body, c.contentType}; });
  auto [list, err] = roles::ListAssignments(*identity_fixture::ClientAt(server.Url()), {});
  EXPECT_EQ(err.Message(), c.error);
  std::vector<std::string> listed;
  for (const auto& a : list.Assignments) listed.push_back(a.RoleID + " " + a.UserID + " on " + a.ProjectID);
  EXPECT_EQ(listed, c.listed);
}

#define ASSIGNMENT(project) R"({"role": {"id": "R"}, "user": {"id": "U"}, "scope": {"project": {"id": ")" project R"("}}})"

INSTANTIATE_TEST_SUITE_P(
    Answers, AssignmentAnswers,
    testing::Values(
        AnswerCase{"MemberOfTheWrongKind", R"({"role_assignments": [)" ASSIGNMENT("P1") R"(, {"role": {"id": 5}}]})",
                   "application/json", {}, "json: cannot unmarshal number into field idMember.id of type string"},
        AnswerCase{"ElementThatIsNoObject", R"({"role_assignments": [)" ASSIGNMENT("P1") R"(, "x"]})",
                   "application/json", {},
                   "json: cannot unmarshal string into field AssignmentList.role_assignments of type RoleAssignment"},
        AnswerCase{"RepeatedListTheLastCounts",
                   R"({"role_assignments": [)" ASSIGNMENT("P1") R"(], "role_assignments": [)" ASSIGNMENT("P2") R"(]})",
                   "application/json", {"R U on P2"}},
        AnswerCase{"ListUnderAnotherLetterCase", R"({"Role_Assignments": [)" ASSIGNMENT("P1") R"(]})",
                   "application/json", {"R U on P1"}},
        AnswerCase{"TruncatedOfTheWrongKind", R"({"role_assignments": [], "truncated": "yes"})", "application/json",
                   {}, "json: cannot unmarshal string into field AssignmentList.truncated of type bool"},
        AnswerCase{"BodyThatIsAList", R"([)" ASSIGNMENT("P1") R"(])", "application/json", {},
                   "json: cannot unmarshal array into value of type AssignmentList"},
        AnswerCase{"CutShortAfterABadElement", R"({"role_assignments": [5, )", "text/plain", {}, CutShort(26)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace listing_decode_test
