// The project and role assignment listings decode each answer element by
// element as it is parsed, never holding its whole tree: what they give, and
// how they fail, is what reading the whole tree gave. Answers a real peer
// does not send (repeated members, elements of the wrong kind, a list under
// another letter case, text that is no JSON) are where the two could part.
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "identity_fixture.h"
#include "nimbra/internal/json.h"
#include "nimbra/internal/listing_read.h"
#include "nimbra/openstack/identity/v3/projects/requests.h"
#include "nimbra/openstack/identity/v3/roles/assignments.h"
#include "support/http/test_server.h"

namespace listing_decode_test {
namespace {

namespace projects = nimbra::identity::v3::projects;
namespace roles = nimbra::identity::v3::roles;
using test_support::HttpServer;
using test_support::Reply;

// Crafted answers are run through the listing calls, and each case states the exact items or the
// exact error message that must come out. ProjectAnswers and AssignmentAnswers serve a body from
// an in-process server and call ListAll and ListAssignments on it. FastPageReader needs no server:
// it gives the same text to ReadProjectPage and to ParseJSONList with DecodeProject, then compares
// the projects and the remaining members. Where the fast reader is expected to decline, the test
// checks only that it does so and leaves its output value alone.
struct AnswerCase {
  const char* name;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::string> listed = {};  // project ids, or assignments as "ROLE USER on PROJECT"
  std::string error = "";                // the whole message when the listing fails
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AnswerCase. Failures then show the case's name and not its whole content.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

// The parser's text for a body that ends where a value should begin.
std::string CutShort(int column) {
  // The column is one past the last character. `{"projects": [{"id": 1}, {"id": ` has 32
  // characters, so its end is reported at column 33.
  return "[json.exception.parse_error.101] parse error at line 1, column " + std::to_string(column) +
         ": syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal";
}

class ProjectAnswers : public testing::TestWithParam<AnswerCase> {};

TEST_P(ProjectAnswers, ReadAsTheirTreeReadsThem) {
  const AnswerCase& c = GetParam();
  // The same body answers every request; none of these bodies carries a link to a next page.
  HttpServer server([&](const auto&) { return Reply{200, c.body, c.contentType}; });
  auto [list, err] = projects::ListAll(identity_fixture::ClientAt(server.Url()), {});
  // Compared for the successful cases too, so an unexpected failure shows its message.
  EXPECT_EQ(err.Message(), c.error);
  std::vector<std::string> ids;
  for (const auto& project : list) ids.push_back(project.ID);
  // Also checked after an error: in MemberOfTheWrongKind the good project "a" comes before the bad
  // one, yet the list must be empty, not partly filled.
  EXPECT_EQ(ids, c.listed);
}

// Three rules run through these cases. The last of repeated lists decides: "a" then "b" gives only
// "b", and a last list that is 5 is an error although the first was good. Only a top-level member
// spelled exactly "projects" is the listing. A syntax error outranks a bad element: in
// CutShortAfterABadElement the id 1 has the wrong kind, but the message is about the cut at column
// 33.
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

// A page read by the fast reader gives what ParseJSONList and DecodeProject
// give, value for value (an unsigned number stays unsigned), with Extra
// filtered as ListEach filters it; the rest are left to those two.
struct PageCase {
  const char* name;
  std::string body;
  // False means the reader must decline, not that the body is invalid: some declined bodies are
  // good JSON that the slower readers accept.
  bool fast;               // the fast reader reads it
  bool planFilter = true;  // Extra filtered to the members the plan reads; else all kept
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

// Equal and of the same kinds throughout.
bool SameJSON(const nlohmann::json& a, const nlohmann::json& b) {
  // The types are compared first because nlohmann::json treats 1, 1u and 1.0 as equal.
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_object()) {
    // One end check serves both iterators since the sizes are equal. nlohmann::json keeps object
    // members sorted by key, so equal objects line up whatever order their text had.
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
      if (ia.key() != ib.key() || !SameJSON(*ia, *ib)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!SameJSON(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

nlohmann::json AsJSON(const projects::Project& p) {
  nlohmann::json extra = nlohmann::json::object();
  for (const auto& [name, value] : p.Extra) extra[name] = value;
  return {{"id", p.ID},          {"name", p.Name},         {"description", p.Description}, {"domain_id", p.DomainID},
          {"enabled", p.Enabled}, {"is_domain", p.IsDomain}, {"parent_id", p.ParentID},     {"extra", extra}};
}

class FastPageReader : public testing::TestWithParam<PageCase> {};

TEST_P(FastPageReader, ReadsAsTheOtherReadersDo) {
  const PageCase& c = GetParam();
  const projects::ExtraFilter planReads = [](std::string_view member) {
    return member == "PersNumber" || member == "ParentPersNumber" || member == "tags";
  };
  // A null filter keeps every extra member, which is why the slow side tests `keep` before
  // erasing.
  const projects::ExtraFilter keep = c.planFilter ? planReads : nullptr;
  std::vector<projects::Project> slow;
  // The first callback drops what was gathered so far, so that a list can replace an earlier one
  // and not add to it.
  auto [read, err] = nimbra::internal::ParseJSONList(
      c.body, "projects", [&] { slow.clear(); },
      [&](const nlohmann::json& item) {
        projects::Project project;
        if (auto decode_err = projects::DecodeProject(item, project)) return decode_err;
        if (keep) std::erase_if(project.Extra, [&](const auto& member) { return !keep(member.first); });
        slow.push_back(std::move(project));
        return core::Error();
      });
  std::vector<projects::Project> fast;
  // A marker value that shows whether a declining reader wrote to its output.
  nlohmann::json rest = "untouched";
  const auto take = [&fast](projects::Project&& p) { fast.push_back(std::move(p)); };
  ASSERT_EQ(nimbra::internal::ReadProjectPage(c.body, keep, take, rest), c.fast);
  if (!c.fast) {
    EXPECT_EQ(rest, "untouched");
    return;
  }
  // Checked only for pages the fast reader took, as the declined ones include broken JSON on which
  // the slow reader fails as well.
  ASSERT_FALSE(err) << err.Message();
  ASSERT_TRUE(read.found);
  ASSERT_FALSE(read.elementErr) << read.elementErr.Message();
  EXPECT_TRUE(SameJSON(rest, read.rest)) << rest.dump() << " / " << read.rest.dump();
  // Fatal, because the loop below indexes both vectors by the size of one.
  ASSERT_EQ(fast.size(), slow.size());
  for (std::size_t i = 0; i < slow.size(); ++i) {
    EXPECT_TRUE(SameJSON(AsJSON(fast[i]), AsJSON(slow[i]))) << AsJSON(fast[i]).dump() << " / " << AsJSON(slow[i]).dump();
  }
}

// A project as the identity service lists it, `members` added.
std::string Listed(std::string_view id, std::string_view members = "") {
  return std::string(R"({"id": ")") + std::string(id) +
         R"(", "name": "ИТ [1]", "domain_id": "d", "enabled": true, "description": null, "is_domain": false,
             "parent_id": "d", "tags": ["synced", "x\u0041"], "options": {}, "links": {"self": "http://k/p"},
             "PersNumber": 100001, "ParentPersNumber": null)" +
         std::string(members) + "}";
}

INSTANTIATE_TEST_SUITE_P(
    Pages, FastPageReader,
    testing::Values(
        PageCase{"AsTheServiceListsThem",
                 R"({"links": {"next": null, "self": "http://k/projects", "previous": null}, "projects": [)" +
                     Listed("a") + ",\n" + Listed("b", R"(, "ParentPersNumber": 0, "Other": [1.5, -1e2])") +
                     R"(], "truncated": false})",
                 true},
        PageCase{"EveryMemberKept", R"({"projects": [)" + Listed("a", R"(, "big": 18446744073709551615, "neg": -3,
                     "deep": [[[{"k": [true, null, "v"]}]]], "k\u0065y": "\"q\"")") + "]}",
                 true, false},
        PageCase{"EmptyList", R"({"projects": [ ], "links": {"next": "http://k/projects?marker=x"}})", true},
        PageCase{"ListFirstRestAfter", R"({"projects": [{"id": "a"}], "links": {"next": "n"}, "links": {"next": 5}})",
                 true},
        PageCase{"ZeroWhereMinusZeroMayBe", R"({"projects": [)" + Listed("a", R"(, "ParentPersNumber": 0, "x": "a-0")") + "]}",
                 false},
        PageCase{"MinusZeroUnkept", R"({"projects": [)" + Listed("a", R"(, "x": -0)") + "]}", true},
        PageCase{"FractionKept", R"({"projects": [)" + Listed("a", R"(, "PersNumber": 1.0)") + "]}", false},
        PageCase{"FractionUnkept", R"({"projects": [)" + Listed("a", R"(, "other": 1.0e3)") + "]}", true},
        PageCase{"DeclaredMemberInAnotherCase", R"({"projects": [)" + Listed("a", R"(, "Name": "x")") + "]}", false},
        PageCase{"LowerCasedFieldName", R"({"projects": [)" + Listed("a", R"(, "parentid": "x")") + "]}", false},
        PageCase{"ExtraMember", R"({"projects": [)" + Listed("a", R"(, "extra": {"PersNumber": 1})") + "]}", false},
        PageCase{"RepeatedDeclaredMember", R"({"projects": [)" + Listed("a", R"(, "name": null)") + "]}", false},
        PageCase{"DeclaredMemberOfTheWrongKind", R"({"projects": [)" + Listed("a", R"(, "enabled": "yes")") + "]}",
                 false},
        PageCase{"NestedTooDeep", R"({"projects": [)" + Listed("a", ", \"d\": " + std::string(70, '[') +
                                                                      std::string(70, ']')) + "]}",
                 false},
        PageCase{"ElementThatIsNoObject", R"({"projects": [{"id": "a"}, null]})", false},
        PageCase{"RepeatedList", R"({"projects": [{"id": "a"}], "projects": [{"id": "b"}]})", false},
        PageCase{"EscapedListName", R"({"pro\u006aects": [{"id": "a"}]})", false},
        PageCase{"NoList", R"({"links": {}})", false},
        PageCase{"ListOfTheWrongKind", R"({"projects": null})", false},
        PageCase{"BadElement", R"({"projects": [{"id": "a",}]})", false},
        PageCase{"BadRest", R"({"projects": [{"id": "a"}], "links": {,}})", false},
        PageCase{"TrailingText", R"({"projects": [{"id": "a"}]} x)", false},
        PageCase{"ControlCharacterInAnElement", "{\"projects\": [{\"id\": \"a\tb\"}]}", false},
        PageCase{"NoObject", R"([{"id": "a"}])", false}),
    [](const auto& info) { return std::string(info.param.name); });

class AssignmentAnswers : public testing::TestWithParam<AnswerCase> {};

TEST_P(AssignmentAnswers, ReadAsTheirTreeReadsThem) {
  const AnswerCase& c = GetParam();
  HttpServer server([&](const auto&) { return Reply{200, c.body, c.contentType}; });
  // The temporary shared pointer lives until the end of this full expression, so the client
  // outlasts the call that takes it by reference.
  auto [list, err] = roles::ListAssignments(*identity_fixture::ClientAt(server.Url()), {});
  EXPECT_EQ(err.Message(), c.error);
  std::vector<std::string> listed;
  for (const auto& a : list.Assignments) listed.push_back(a.RoleID + " " + a.UserID + " on " + a.ProjectID);
  EXPECT_EQ(listed, c.listed);
}

// A macro because adjacent string literals are joined at compile time, so `project` must itself be
// a literal. ASSIGNMENT("P1") between two raw strings makes one body, listed by the test as "R U
// on P1".
#define ASSIGNMENT(project) R"({"role": {"id": "R"}, "user": {"id": "U"}, "scope": {"project": {"id": ")" project R"("}}})"

// Unlike the project listing, this one accepts its list under another letter case:
// "Role_Assignments" gives "R U on P1". The last body is cut after 25 characters, hence column 26,
// and again the syntax error outranks the bad element 5.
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
