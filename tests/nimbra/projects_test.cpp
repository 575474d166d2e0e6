/*
 * Decoding, list queries and request bodies are tested as plain functions over tables of cases,
 * while listing, creating, updating and finding run against an in-process HTTP server. A test on
 * the wire sets a handler that picks its answer from the request, makes the call through client_,
 * and then checks both the result and the requests the server recorded. That record grows until it
 * is cleared, so tests that count requests per case clear it first. Many checks hold two paths to
 * one result: text bodies to the dumped JSON value, CreateForID to Create, and UpdateErr to
 * Update.
 */
#include "nimbra/openstack/identity/v3/projects/requests.h"

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "identity_fixture.h"
#include "nimbra/errors.h"
#include "support/http/test_server.h"

namespace projects_test {
namespace {

namespace projects = nimbra::identity::v3::projects;
using json = nlohmann::json;
using projects::Project;
using test_support::HttpServer;
using test_support::Reply;

// JSON equality takes 7 and 7.0 for one value: the kinds of numbers are
// compared here, the expected integers as integers, the doubles as doubles.
void ExpectSameNumberKinds(const json& actual, const json& expected) {
  // Only integer against double is told apart; signed and unsigned integers count as the same
  // kind.
  if (expected.is_number()) {
    EXPECT_EQ(actual.is_number_float(), expected.is_number_float()) << actual.dump() << " for " << expected.dump();
  }
  // The loop ends on expected's iterator alone, so the equal sizes keep a from running past its
  // end. Differences in shape are reported by the equality check the caller makes before this one.
  // Objects iterate in the order of their names, so equal objects pair up member by member.
  if (expected.is_structured() && actual.is_structured() && actual.size() == expected.size()) {
    for (auto a = actual.begin(), e = expected.begin(); e != expected.end(); ++a, ++e) ExpectSameNumberKinds(*a, *e);
  }
}

struct DecodeCase {
  std::string name;
  std::string text;
  json extra;           // expected Extra as an object, when no error is expected
  std::string failure;  // a part of the error message, when one is expected
};

class DecodeProjectTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeProjectTable, DeclaredMembersIntoFieldsTheRestIntoExtra) {
  const DecodeCase& c = GetParam();
  Project p;
  const auto err = projects::DecodeProject(json::parse(c.text), p);
  // A failing case checks the message only; what the project holds after a failed decode is left
  // open.
  if (!c.failure.empty()) {
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Message(), ::testing::HasSubstr(c.failure));
    return;
  }
  ASSERT_FALSE(err) << err.Message();
  // These values come from DECLARED, which each successful case includes, so the cases differ only
  // in what should reach Extra.
  EXPECT_EQ(p.ID, "p1");
  EXPECT_EQ(p.Name, "Dept [42]");
  EXPECT_EQ(p.DomainID, "d1");
  EXPECT_TRUE(p.Enabled);
  EXPECT_FALSE(p.IsDomain);
  EXPECT_EQ(p.Description, "About");
  EXPECT_EQ(p.ParentID, "d1");
  // Comparing the whole object catches a member too many as well as one that is missing, such as a
  // declared member that was also copied into Extra.
  EXPECT_EQ(json(p.Extra), c.extra);
  ExpectSameNumberKinds(json(p.Extra), c.extra);
}

// A macro is needed because the compiler joins neighbouring string literals, which it cannot do
// with a variable. The braces are left out so that a case can add members after a comma.
#define DECLARED \
  R"("id": "p1", "name": "Dept [42]", "domain_id": "d1", "enabled": true, "is_domain": false, )" \
  R"("description": "About", "parent_id": "d1")"

// Whole numbers become integers at any depth: 4.2e1 turns into 42 and the nested -3.0 into -3,
// while 0.5 and 1e300 stay doubles. 18446744073709551615 is 2^64-1 and fits only an unsigned
// integer. An "extra" object replaces the collected members, so ParentPersNumber is lost in that
// case, but "extra": null counts as absent and they are collected. Case names become test names,
// so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeProjectTable,
    ::testing::Values(
        DecodeCase{"UndeclaredMembersAndLinks",
                   "{" DECLARED R"(, "PersNumber": 42, "links": {"self": "http://k/v3/projects/p1"}})",
                   {{"PersNumber", 42}, {"links", {{"self", "http://k/v3/projects/p1"}}}}, ""},
        DecodeCase{"IntegersStayExactBeyondTwoToThe53",
                   "{" DECLARED R"(, "PersNumber": 9007199254740993, "Big": 18446744073709551615, "Low": -9007199254740993})",
                   {{"PersNumber", 9007199254740993LL}, {"Big", 18446744073709551615ULL}, {"Low", -9007199254740993LL}},
                   ""},
        DecodeCase{"WholeNumbersBecomeIntegersOthersStayDoubles",
                   "{" DECLARED R"(, "Tags": [1, "a", {"n": -3.0}], "Whole": 4.2e1, "Half": 0.5, "Huge": 1e300})",
                   {{"Tags", {1, "a", {{"n", -3}}}}, {"Whole", 42}, {"Half", 0.5}, {"Huge", 1e300}}, ""},
        DecodeCase{"ExtraObjectWinsOverUndeclaredMembers",
                   "{" DECLARED R"(, "extra": {"PersNumber": 7.0, "Note": null}, "ParentPersNumber": 1})",
                   {{"PersNumber", 7}, {"Note", nullptr}}, ""},
        DecodeCase{"ExtraNullCollectsUndeclaredMembers", "{" DECLARED R"(, "extra": null, "PersNumber": 5})",
                   {{"PersNumber", 5}}, ""},
        DecodeCase{"OnlyDeclaredMembers", "{" DECLARED "}", json::object(), ""},
        DecodeCase{"ExtraNotAnObject", "{" DECLARED R"(, "extra": "x"})", {}, "extra"},
        DecodeCase{"DeclaredMemberOfWrongKind", R"({"id": "p1", "enabled": "yes"})", {}, "Project.enabled"},
        DecodeCase{"NotAnObject", R"(["p1"])", {}, "cannot unmarshal array"}),
    [](const auto& info) { return info.param.name; });
#undef DECLARED

// Builds a page straight from JSON text, with nothing but the body set, so the page's own methods
// can be tested without a request.
projects::ProjectPage PageOf(const std::string& text) {
  nimbra::pagination::PageResult result;
  result.Body = json::parse(text);
  return projects::ProjectPage(std::move(result));
}

TEST(ProjectPage, ExtractsProjectsAndTheNextLink) {
  const auto page = PageOf(R"({"projects": [{"id": "a", "PersNumber": 1}, {"id": "b"}],
                               "links": {"next": "http://k/v3/projects?marker=b", "previous": null}})");
  auto [list, err] = projects::ExtractProjects(page);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].ID, "a");
  // PersNumber arrives as 1 and is compared with 1.0; only the value counts here, as the decoding
  // table covers the kinds of numbers.
  EXPECT_EQ(json(list[0].Extra), (json{{"PersNumber", 1.0}}));
  EXPECT_EQ(list[1].ID, "b");
  EXPECT_TRUE(list[1].Extra.empty());
  const auto [empty, empty_err] = page.IsEmpty();
  EXPECT_FALSE(empty);
  EXPECT_FALSE(empty_err);
  // The link is handed back as the service wrote it, host and query included; the pager can follow
  // it without building a query again.
  EXPECT_EQ(page.NextPageURL().first, "http://k/v3/projects?marker=b");
}

TEST(ProjectPage, EmptyPagesAndMissingLinks) {
  // The second is what collecting an empty first page leaves behind.
  for (const char* text : {R"({"projects": [], "links": {"next": null}})", R"({"": null})"}) {
    // An absent "projects" member reads as an empty list, and an absent "links" as the last page.
    // Neither may be an error, or collecting a listing without any projects would fail.
    const auto page = PageOf(text);
    auto [list, err] = projects::ExtractProjects(page);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_TRUE(list.empty()) << text;
    const auto [empty, empty_err] = page.IsEmpty();
    EXPECT_TRUE(empty) << text;
    EXPECT_FALSE(empty_err);
    const auto [next, next_err] = page.NextPageURL();
    EXPECT_EQ(next, "") << text;
    EXPECT_FALSE(next_err) << next_err.Message();
  }
}

// A member that is there but of the wrong kind is an error, unlike a missing one: an object for
// the list, a number for an ID or a link, a text for "links". Reading these as absent would make a
// broken answer look like a short listing.
TEST(ProjectPage, MalformedPagesFail) {
  EXPECT_TRUE(projects::ExtractProjects(PageOf(R"({"projects": {"id": "a"}})")).second);
  EXPECT_TRUE(PageOf(R"({"projects": {"id": "a"}})").IsEmpty().second);
  EXPECT_TRUE(projects::ExtractProjects(PageOf(R"({"projects": [{"id": 5}]})")).second);
  EXPECT_TRUE(PageOf(R"({"projects": [], "links": {"next": 5}})").NextPageURL().second);
  EXPECT_TRUE(PageOf(R"({"projects": [], "links": "next"})").NextPageURL().second);

  // The body is a valid empty listing, but the page is not a ProjectPage. ExtractProjects goes by
  // the type of the page and so refuses it.
  nimbra::pagination::LinkedPageBase other;
  other.Body = json::parse(R"({"projects": []})");
  const auto err = projects::ExtractProjects(other).second;
  ASSERT_NE(err.As<nimbra::ErrUnexpectedType>(), nullptr) << err.Message();
}

struct QueryCase {
  std::string name;
  // Applied to fresh ListOpts, so whatever a case does not set stays unset and must not show up in
  // the query.
  std::function<void(projects::ListOpts&)> set;
  std::string query;        // when no error is expected
  std::string bad_filter;   // InvalidListFilter's FilterName, when expected
};

class ListQueryTable : public ::testing::TestWithParam<QueryCase> {};

TEST_P(ListQueryTable, FieldsAndFiltersSortedByName) {
  const QueryCase& c = GetParam();
  projects::ListOpts opts;
  c.set(opts);
  auto [query, err] = opts.ToProjectListQuery();
  if (c.bad_filter.empty()) {
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(query, c.query);
    return;
  }
  const auto* invalid = err.As<projects::InvalidListFilter>();
  ASSERT_NE(invalid, nullptr) << err.Message();
  EXPECT_EQ(invalid->FilterName, c.bad_filter);
  EXPECT_EQ(err.Message(),
            "Invalid filter name [" + c.bad_filter + "]: it must be in format of NAME__COMPARATOR");
  // An error comes with an empty query, so no half-built query is left for a caller to send.
  EXPECT_EQ(query, "");
}

// Fields and filters are sorted together by name, so "a__b" comes before "domain_id". Values are
// form-encoded: a space becomes "+", "&" becomes %26, and Cyrillic letters become their UTF-8
// bytes. A flag set to false is sent, while an unset one is not. A filter name needs "__" with
// something on both sides: "x___y" passes, as "_y" is left after the separator, while "tags_any"
// has a single underscore and fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListQueryTable,
    ::testing::Values(
        QueryCase{"Nothing", [](auto&) {}, "", ""},
        QueryCase{"TheSyncToolsOptions",
                  [](auto& o) { o.DomainID = "D", o.Enabled = true, o.IsDomain = false; },
                  "?domain_id=D&enabled=true&is_domain=false", ""},
        QueryCase{"EveryFieldEncoded",
                  [](auto& o) { o.Name = "Отдел & Co", o.ParentID = "p/1", o.Enabled = false; },
                  "?enabled=false&name=%D0%9E%D1%82%D0%B4%D0%B5%D0%BB+%26+Co&parent_id=p%2F1", ""},
        QueryCase{"FiltersAsParametersOfTheirOwn",
                  [](auto& o) {
                    o.DomainID = "D";
                    o.Filters = {{"name__contains", "dep t"}, {"a__b", "1"}, {"x___y", "2"}};
                  },
                  "?a__b=1&domain_id=D&name__contains=dep+t&x___y=2", ""},
        QueryCase{"FilterWithoutComparator", [](auto& o) { o.Filters = {{"name", "x"}}; }, "", "name"},
        QueryCase{"FilterWithoutName", [](auto& o) { o.Filters = {{"__contains", "x"}}; }, "", "__contains"},
        QueryCase{"FilterEndingInSeparator", [](auto& o) { o.Filters = {{"name__", "x"}}; }, "", "name__"},
        QueryCase{"OneBadFilterAmongGoodOnes",
                  [](auto& o) { o.Filters = {{"name__contains", "x"}, {"tags_any", "y"}}; }, "", "tags_any"}),
    [](const auto& info) { return info.param.name; });

struct BodyCase {
  std::string name;
  // Each case calls the builder it is about, so one table serves both create and update options.
  std::function<std::pair<json, core::Error>()> build;
  json body;
  std::string missing;  // ErrMissingInput's Argument, when expected
};

class ProjectBodyTable : public ::testing::TestWithParam<BodyCase> {};

TEST_P(ProjectBodyTable, ProjectObjectWithExtraMembers) {
  const BodyCase& c = GetParam();
  auto [body, err] = c.build();
  // An empty missing means that the body is expected to build; otherwise the error has to name the
  // absent option and the body is not looked at.
  if (c.missing.empty()) {
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(body, c.body);
    return;
  }
  const auto* missing = err.As<nimbra::ErrMissingInput>();
  ASSERT_NE(missing, nullptr) << err.Message();
  EXPECT_EQ(missing->Argument, c.missing);
  EXPECT_EQ(err.Message(), "Missing input for argument [" + c.missing + "]");
}

// The common starting point of the body, text and wire tests. Each call returns a new value, so a
// case can change its own. ParentID stays unset, and cases that need it add it; a member added
// here changes the expected bodies below.
projects::CreateOpts SyncCreate() {
  projects::CreateOpts o;
  o.DomainID = "D";
  o.Enabled = true;
  o.IsDomain = false;
  o.Name = "Dept [42]";
  o.Description = "Department";
  o.Extra = {{"PersNumber", 42}, {"ParentPersNumber", 7}};
  return o;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectBodyTable,
    ::testing::Values(
        BodyCase{"CreateAsTheSyncToolSendsIt", [] { return SyncCreate().ToProjectCreateMap(); },
                 {{"project",
                   {{"description", "Department"}, {"domain_id", "D"}, {"enabled", true}, {"is_domain", false},
                    {"name", "Dept [42]"}, {"PersNumber", 42}, {"ParentPersNumber", 7}}}},
                 ""},
        BodyCase{"ExtraReplacesDeclaredMember",
                 [] {
                   auto o = SyncCreate();
                   // This replaces the whole Extra, so the two numbers of SyncCreate are gone from
                   // the expected body. A null in Extra is sent as null and not treated as leaving
                   // the member out.
                   o.Extra = {{"name", "other"}, {"enabled", nullptr}};
                   return o.ToProjectCreateMap();
                 },
                 {{"project",
                   {{"description", "Department"}, {"domain_id", "D"}, {"enabled", nullptr}, {"is_domain", false},
                    {"name", "other"}}}},
                 ""},
        BodyCase{"CreateWithOnlyAName",
                 [] {
                   // Flags and texts that were never set must not appear in the body, or the
                   // request would state values the caller did not choose.
                   projects::CreateOpts o;
                   o.Name = "n";
                   return o.ToProjectCreateMap();
                 },
                 {{"project", {{"name", "n"}}}}, ""},
        BodyCase{"CreateWithoutName",
                 [] {
                   auto o = SyncCreate();
                   o.Name.clear();
                   return o.ToProjectCreateMap();
                 },
                 {}, "Name"},
        BodyCase{"UpdateLeavesEmptyNameOut",
                 [] {
                   projects::UpdateOpts o;
                   // An update needs no name: leaving it empty drops the member and raises no
                   // error, so the project keeps its name. Enabled is set to false and must still
                   // be sent, as that differs from not being set.
                   o.Description = "d";
                   o.Enabled = false;
                   o.Extra = {{"ParentPersNumber", 3}};
                   return o.ToProjectUpdateMap();
                 },
                 {{"project", {{"description", "d"}, {"enabled", false}, {"ParentPersNumber", 3}}}}, ""},
        BodyCase{"UpdateOfNothing", [] { return projects::UpdateOpts().ToProjectUpdateMap(); },
                 {{"project", json::object()}}, ""}),
    [](const auto& info) { return info.param.name; });

// The text a create or update sends is what its JSON value writes; a builder
// of its own that offers only the value gets that value written out.
TEST(ProjectBodyText, IsTheJSONValueWrittenOut) {
  // Only the map function is overridden, so ToProjectCreateText is the inherited one and has to
  // fall back to writing out the map.
  struct MapOnly : projects::CreateOptsBuilder {
    std::pair<json, core::Error> ToProjectCreateMap() const override {
      return {json{{"project", {{"name", "n"}, {"Extra", {1, 2.5}}}}}, core::Error()};
    }
  };
  auto update = projects::UpdateOpts();
  update.Name = "Лаб \"1\"";
  update.IsDomain = false;
  // "description" has no declared value to replace here, as Description was not set, and null is
  // written as a value. Both paths have to agree on such mixtures.
  update.Extra = {{"ParentPersNumber", nullptr}, {"description", "over"}, {"PersNumber", 42}};
  auto broken = SyncCreate();
  // The byte 0xC3 opens a two-byte sequence, but "(" cannot continue one, so the text is not
  // UTF-8.
  broken.Description = "\xc3(";
  EXPECT_EQ(SyncCreate().ToProjectCreateText().first, SyncCreate().ToProjectCreateMap().first.dump());
  EXPECT_EQ(update.ToProjectUpdateText().first, update.ToProjectUpdateMap().first.dump());
  // Members are written in byte order of their names, and upper case sorts before lower case,
  // which puts "Extra" ahead of "name".
  EXPECT_EQ(MapOnly().ToProjectCreateText().first, R"({"project":{"Extra":[1,2.5],"name":"n"}})");
  EXPECT_EQ(broken.ToProjectCreateText().second.Message(), "nimbra: the JSON request body holds text that is not UTF-8");
  EXPECT_EQ(projects::CreateOpts().ToProjectCreateText().second.Message(), "Missing input for argument [Name]");
}

// The text is written without the JSON value, member by member: for each
// case it is what the value writes, or the error its writing meets.
struct TextCase {
  std::string name;
  std::function<projects::CreateOpts()> create;
};

// The JSON value's text, or the error of BuildRequestBodyText for it.
std::string WrittenOrError(std::pair<json, core::Error> map) {
  if (map.second) return "error: " + map.second.Message();
  try {
    // nlohmann's dump throws on text that is not UTF-8. The text builders return an error instead,
    // so the exception is turned into the same message and the two can be compared.
    return map.first.dump();
  } catch (const json::exception&) {
    return "error: nimbra: the JSON request body holds text that is not UTF-8";
  }
}

// Uses the same "error: " prefix as WrittenOrError, so a single string comparison covers both
// outcomes, and a text on one side never equals an error on the other.
std::string TextOrError(std::pair<std::string, core::Error> text) {
  return text.second ? "error: " + text.second.Message() : text.first;
}

// Lets one case serve create and update. The members are copied one by one, so an option that both
// types gain must be added here, or the update half of the table will not exercise it.
projects::UpdateOpts AsUpdate(const projects::CreateOpts& c) {
  projects::UpdateOpts u;
  u.DomainID = c.DomainID;
  u.Enabled = c.Enabled;
  u.IsDomain = c.IsDomain;
  u.Name = c.Name;
  u.ParentID = c.ParentID;
  u.Description = c.Description;
  u.Extra = c.Extra;
  return u;
}

class ProjectTextTable : public ::testing::TestWithParam<TextCase> {};

// Neither side is compared with a fixed text: the JSON value is the reference. A create without a
// name has to give the same missing-input error on both sides, while the update made from it has
// to give the same text.
TEST_P(ProjectTextTable, IsWhatTheJSONValueWrites) {
  const projects::CreateOpts create = GetParam().create();
  EXPECT_EQ(TextOrError(create.ToProjectCreateText()), WrittenOrError(create.ToProjectCreateMap()));
  const projects::UpdateOpts update = AsUpdate(create);
  EXPECT_EQ(TextOrError(update.ToProjectUpdateText()), WrittenOrError(update.ToProjectUpdateMap()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectTextTable,
    ::testing::Values(
        TextCase{"AsTheSyncToolSendsIt", SyncCreate},
        TextCase{"EveryMemberAndFlagsFalse",
                 [] {
                   auto o = SyncCreate();
                   o.ParentID = "P";
                   o.Enabled = false;
                   o.IsDomain = true;
                   return o;
                 }},
        TextCase{"OnlyAName",
                 [] {
                   projects::CreateOpts o;
                   o.Name = "n";
                   return o;
                 }},
        TextCase{"NoNameIsMissingForACreateOnly",
                 [] {
                   auto o = SyncCreate();
                   o.Name.clear();
                   return o;
                 }},
        TextCase{"NothingAtAll", [] { return projects::CreateOpts(); }},
        TextCase{"ExtraBeforeBetweenAndAfterTheDeclared",
                 [] {
                   auto o = SyncCreate();
                   o.ParentID = "P";
                   // Each name aims at a gap in the order of the declared members: "" and "A" sort
                   // before them all, "description_x" falls between "description" and "domain_id",
                   // "e" before "enabled", "is_domainz" after "is_domain", "name0" between "name"
                   // and "parent_id", and "q", "zz" and the non-ASCII name after the last. Writing
                   // member by member has to merge them just as the sorted JSON object does.
                   o.Extra = {{"", 0},         {"A", 1},        {"description_x", "x"}, {"e", true},
                              {"is_domainz", 2}, {"name0", 3.5}, {"q", json::array({1, "a"})}, {"zz", nullptr},
                              {"\xc3\xa9t\xc3\xa9", 4}};
                   return o;
                 }},
        TextCase{"ExtraOverDeclaredMembersSetOrNot",
                 [] {
                   auto o = SyncCreate();
                   // Three of these replace members that SyncCreate sets, and "parent_id" takes
                   // the place of one it does not set. In both situations the member must be
                   // written once, in its sorted place, with the value from Extra.
                   o.Extra = {{"description", "over"}, {"enabled", nullptr}, {"name", 5}, {"parent_id", "p"}};
                   return o;
                 }},
        TextCase{"EscapesAndNonASCIIText",
                 [] {
                   auto o = SyncCreate();
                   // Quote, backslash, tab and the control character 0x01 need escapes, while
                   // 0x7F, "/" and the Cyrillic letters are written as they are.
                   o.Name = "Лаб \"1\"\\ \t\x01\x7f/";
                   o.Description = "line\nnext\r\b\f";
                   // Names of extra members pass through the escaping too, not just their values.
                   o.Extra = {{"key\"\n", "v\x1f"}};
                   return o;
                 }},
        TextCase{"TextNotUTF8InADeclaredMember",
                 [] {
                   auto o = SyncCreate();
                   o.DomainID = "\xc3(";
                   return o;
                 }},
        TextCase{"TextNotUTF8InAnExtraName",
                 [] {
                   auto o = SyncCreate();
                   // The byte 0xFF occurs nowhere in UTF-8, so the name itself makes the text
                   // unwritable, although its value is fine.
                   o.Extra = {{"\xff", 1}};
                   return o;
                 }},
        TextCase{"TextNotUTF8InAnExtraValue",
                 [] {
                   auto o = SyncCreate();
                   // These three bytes would encode the surrogate U+D800, which UTF-8 forbids
                   // although the bytes have the form of a sequence. A check of lead and
                   // continuation bytes alone would let them through.
                   o.Extra = {{"PersNumber", "\xed\xa0\x80"}};
                   return o;
                 }}),
    [](const auto& info) { return info.param.name; });

// The in-process identity service: answers by path, records the requests.
class ProjectsWire : public ::testing::Test {
 protected:
  // Members are constructed in the order of their declaration, and client_ asks server_ for its
  // URL, so the server has to stay first.
  HttpServer server_;
  std::shared_ptr<nimbra::ServiceClient> client_ = identity_fixture::ClientAt(server_.Url());
};

TEST_F(ProjectsWire, ListWalksEveryPageWithTheQuery) {
  // The link leaves out the enabled and is_domain filters of the first request. The last assertion
  // on targets thereby shows that the walk follows the link as given and does not rebuild it from
  // the options.
  const std::string second = server_.Url() + "v3/projects?domain_id=D&marker=b";
  server_.SetHandler([&](const test_support::RecordedRequest& r) {
    if (r.target == "/v3/projects?domain_id=D&marker=b") {
      return Reply{200, R"({"projects": [{"id": "c", "extra": {"PersNumber": 3}}], "links": {"next": null}})"};
    }
    return Reply{200, R"({"projects": [{"id": "a", "PersNumber": 1}, {"id": "b", "PersNumber": 2}],
                          "links": {"next": ")" + second + R"("}})"};
  });
  projects::ListOpts opts;
  opts.DomainID = "D";
  opts.Enabled = true;
  opts.IsDomain = false;
  auto [page, err] = projects::List(client_, &opts).AllPages();
  ASSERT_FALSE(err) << err.Message();
  auto [list, extract_err] = projects::ExtractProjects(*page);
  ASSERT_FALSE(extract_err) << extract_err.Message();
  ASSERT_EQ(list.size(), 3u);
  // IDs "a" to "c" carry PersNumber 1 to 3 across two pages, which shows that collecting keeps the
  // order of pages and of projects. The third gets its number from an "extra" object, the others
  // from plain members.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(list[i].ID, std::string(1, static_cast<char>('a' + i)));
    EXPECT_EQ(json(list[i].Extra), (json{{"PersNumber", i + 1.0}}));
  }
  const auto requests = server_.Requests();
  std::vector<std::string> targets;
  for (const auto& r : requests) targets.push_back(r.method + " " + r.target);
  const std::string first = "GET /v3/projects?domain_id=D&enabled=true&is_domain=false";
  // Collecting fetches the first page once to learn its kind, then walks.
  EXPECT_THAT(targets, ::testing::ElementsAre(first, first, "GET /v3/projects?domain_id=D&marker=b"));
  EXPECT_EQ(requests[0].Header("X-Auth-Token"), identity_fixture::kToken);
}

TEST_F(ProjectsWire, ListWithoutOptionsHasNoQueryAndBadOptionsSendNothing) {
  server_.SetHandler([](const auto&) { return Reply{200, R"({"projects": []})"}; });
  auto [page, err] = projects::List(client_).AllPages();
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(projects::ExtractProjects(*page).first.empty());
  ASSERT_FALSE(server_.Requests().empty());
  EXPECT_EQ(server_.Requests()[0].target, "/v3/projects");

  // Forgets the first listing, so that the final check speaks of the bad options alone.
  server_.ClearRequests();
  projects::ListOpts opts;
  opts.Filters = {{"name", "x"}};
  // List returns no error itself. The pager keeps it and gives it out from AllPages and EachPage,
  // so a caller has to look at the result of the walk.
  const auto pager = projects::List(client_, &opts);
  EXPECT_NE(pager.AllPages().second.As<projects::InvalidListFilter>(), nullptr);
  EXPECT_NE(pager.EachPage([](const auto&) { return std::pair(true, core::Error()); }).As<projects::InvalidListFilter>(),
            nullptr);
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(ProjectsWire, CreatePostsTheBodyAndExtractsTheAnswer) {
  server_.SetHandler([](const auto&) {
    return Reply{201, R"({"project": {"id": "new", "name": "Dept [42]", "PersNumber": 42, "ParentPersNumber": 7,
                                      "links": {"self": "x"}}})"};
  });
  auto result = projects::Create(*client_, SyncCreate());
  auto [project, err] = result.Extract();
  ASSERT_FALSE(err) << err.Message();
  ASSERT_TRUE(project.has_value());
  EXPECT_EQ(project->ID, "new");
  EXPECT_EQ(json(project->Extra),
            (json{{"PersNumber", 42.0}, {"ParentPersNumber", 7.0}, {"links", {{"self", "x"}}}}));
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v3/projects");
  // Byte for byte what the JSON value of the options writes.
  EXPECT_EQ(requests[0].body, SyncCreate().ToProjectCreateMap().first.dump());
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
}

TEST_F(ProjectsWire, UpdatePatchesTheEscapedIdAndAcceptsOnly200) {
  struct Case {
    std::string id;
    std::string target;
  };
  // An ID must stay one path segment. "/" becomes %2F, and a space becomes %20, not the "+" used
  // in queries. The dots of ".." need escaping too, though dots are normally left alone in a path:
  // as a segment, ".." would mean the parent and the request would go to another resource.
  for (const auto& c : {Case{"0123abcdef", "/v3/projects/0123abcdef"},
                        Case{"../domains/x", "/v3/projects/..%2Fdomains%2Fx"}, Case{"..", "/v3/projects/%2E%2E"},
                        Case{"a b?c#d", "/v3/projects/a%20b%3Fc%23d"}}) {
    // The count of one request below is per case, so the earlier cases have to be forgotten.
    server_.ClearRequests();
    server_.SetHandler([](const auto&) { return Reply{200, R"({"project": {"id": "x", "PersNumber": 1}})"}; });
    projects::UpdateOpts opts;
    opts.Description = "d";
    auto [project, err] = projects::Update(*client_, c.id, opts).Extract();
    ASSERT_FALSE(err) << err.Message();
    ASSERT_TRUE(project.has_value());
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "PATCH");
    EXPECT_EQ(requests[0].target, c.target);
    EXPECT_EQ(requests[0].body, R"({"project":{"description":"d"}})");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  }

  // 204 is a success in HTTP terms but brings no project to decode, so Update lists 200 as its one
  // expected code and reports anything else.
  server_.SetHandler([](const auto&) { return Reply{204, "", ""}; });
  const auto err = projects::Update(*client_, "p", projects::UpdateOpts()).Extract().second;
  const auto* unexpected = err.As<nimbra::ErrUnexpectedResponseCode>();
  ASSERT_NE(unexpected, nullptr) << err.Message();
  EXPECT_EQ(unexpected->Actual, 204);
  EXPECT_EQ(unexpected->Expected, std::vector<int>{200});
}

// Pages of `limit` projects with next links, as newer releases serve them;
// a page marked truncated without a next link is the service's cap.
TEST_F(ProjectsWire, ListAllAsksForPagesAndRefusesATruncatedListing) {
  const struct {
    std::string name;
    int pages;                 // of 500 projects, then one of 3
    bool last_truncated;       // the last page says "truncated": true
    bool truncated_with_next;  // every other page says so too, with its next link
  } cases[] = {
      {"OnePage", 0, false, false},
      {"ThreePagesByNextLinks", 2, false, true},
      {"CutAfterTwoPages", 2, true, false},
      {"CutOnTheFirstPage", 0, true, false},
  };
  for (const auto& c : cases) {
    server_.ClearRequests();
    server_.SetHandler([&](const test_support::RecordedRequest& r) {
      const auto at = r.target.find("marker=");
      // The marker is the page number here: "marker=" is seven characters long, so the digits
      // start at at + 7, and a request without a marker is page 0.
      const int n = at == std::string::npos ? 0 : std::stoi(r.target.substr(at + 7));
      const int size = n < c.pages ? 500 : 3;
      json page = {{"projects", json::array()}, {"links", {{"next", nullptr}}}};
      // An ID joins page and index, such as "1-499", so no two pages share one. A repeated ID
      // would be dropped and upset the counts.
      for (int i = 0; i < size; ++i) page["projects"].push_back({{"id", std::to_string(n) + "-" + std::to_string(i)}});
      if (n < c.pages) {
        page["links"]["next"] = server_.Url() + "v3/projects?domain_id=D&limit=500&marker=" + std::to_string(n + 1);
        // Truncated together with a next link just means that more follows, and the walk must go
        // on. Truncated on a page without a link means that the rest cannot be had.
        if (c.truncated_with_next) page["truncated"] = true;
      } else if (c.last_truncated) {
        page["truncated"] = true;
      }
      return Reply{200, page.dump()};
    });
    projects::ListOpts opts;
    opts.DomainID = "D";
    auto [list, err] = projects::ListAll(client_, opts);
    const auto requests = server_.Requests();
    // ListAll fetches each page once: two full pages and the last make three requests. AllPages,
    // in contrast, asks for the first page twice.
    ASSERT_EQ(requests.size(), static_cast<size_t>(c.pages + 1)) << c.name;
    EXPECT_EQ(requests[0].target, "/v3/projects?domain_id=D&limit=500") << c.name;
    // With two full pages this is 500 * 2 + 3 = 1003, the number the truncation error has to
    // report as well.
    const size_t listed = 500 * c.pages + 3;
    if (c.last_truncated) {
      const auto* cut = err.As<projects::ErrTruncatedListing>();
      ASSERT_NE(cut, nullptr) << c.name << ": " << err.Message();
      EXPECT_EQ(cut->Listed, listed) << c.name;
      EXPECT_THAT(err.Message(), ::testing::HasSubstr("after " + std::to_string(listed) + " projects")) << c.name;
      // A cut listing gives no projects at all, so a caller cannot take a part for the whole.
      EXPECT_TRUE(list.empty()) << c.name;
      continue;
    }
    ASSERT_FALSE(err) << c.name << ": " << err.Message();
    ASSERT_EQ(list.size(), listed) << c.name;
    EXPECT_EQ(list.back().ID, std::to_string(c.pages) + "-2") << c.name;
  }
}

// Keystone releases from 2025 cap a listing sent without a limit at 1,000
// projects, marked truncated and without a next link; with a limit they page.
TEST_F(ProjectsWire, ListAllPagesWhereAnUnlimitedListingIsCapped) {
  server_.SetHandler([&](const test_support::RecordedRequest& r) {
    const bool limited = r.target.find("limit=") != std::string::npos;
    const bool second = r.target.find("marker=") != std::string::npos;
    // With a limit the pages hold 500 and 700 projects, which gives the 1200 expected below.
    // Without one the answer would be 1000 projects marked truncated, and ListAll would fail. The
    // second page is longer than the limit asked for, and that has to be accepted.
    const int size = !limited ? 1000 : second ? 700 : 500;
    json page = {{"projects", json::array()}, {"links", {{"next", nullptr}}}};
    // The letters keep the IDs of the two pages apart; equal ones would be merged and lower the
    // total.
    for (int i = 0; i < size; ++i) page["projects"].push_back({{"id", (second ? "b" : "a") + std::to_string(i)}});
    if (!limited) page["truncated"] = true;
    if (limited && !second) page["links"]["next"] = server_.Url() + "v3/projects?limit=500&marker=x";
    return Reply{200, page.dump()};
  });
  auto [list, err] = projects::ListAll(client_, {});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(list.size(), 1200u);
}

// A peer whose pages bring nothing new would keep the walk going for ever:
// a page adding no project not already listed (by id), or a next link seen
// before, ends it with an error naming the link. Projects listed twice are
// kept once.
TEST_F(ProjectsWire, ListAllEndsAWalkThatListsNothingNew) {
  // In the first case page 1 brings a and b again, so the walk ends after two requests. In the
  // second, page 2 links back to page 1, which is noticed before a fourth request is sent. In the
  // third, b comes on both pages and c twice on one, yet the list is a, b, c: a page may repeat
  // projects as long as it adds at least one.
  const struct {
    std::string name;
    std::function<json(int)> page;  // page n: its projects' ids and its next page (-1: none)
    std::string failure;            // "" for success
    std::vector<std::string> ids;
    size_t requests;
  } cases[] = {
      {"PagesRepeatTheSameProjects", [](int n) { return json{{"ids", {"a", "b"}}, {"next", n + 1}}; },
       "the page " + server_.Url() + "v3/projects?limit=500&marker=1 lists no project not already listed", {}, 2},
      {"NextLinkBackToAnEarlierPage", [](int n) { return json{{"ids", {std::to_string(n)}}, {"next", n == 2 ? 1 : n + 1}}; },
       "the next link " + server_.Url() + "v3/projects?limit=500&marker=1 repeats a page already fetched", {}, 3},
      {"OverlappingPagesKeepEachProjectOnce",
       [](int n) { return n == 0 ? json{{"ids", {"a", "b"}}, {"next", 1}} : json{{"ids", {"b", "c", "c"}}, {"next", -1}}; },
       "", {"a", "b", "c"}, 2},
  };
  for (const auto& c : cases) {
    server_.ClearRequests();
    server_.SetHandler([&](const test_support::RecordedRequest& r) {
      const auto at = r.target.find("marker=");
      const int n = at == std::string::npos ? 0 : std::stoi(r.target.substr(at + 7));
      // Ends, should the walk get this far, with a page of its own.
      const json wanted = n < 50 ? c.page(n) : json{{"ids", {std::to_string(n)}}, {"next", -1}};
      json page = {{"projects", json::array()}, {"links", {{"next", nullptr}}}};
      for (const auto& id : wanted["ids"]) page["projects"].push_back({{"id", id}});
      // A next of -1 leaves the link null, which ends the walk in the normal way.
      if (const int next = wanted["next"]; next >= 0) {
        page["links"]["next"] = server_.Url() + "v3/projects?limit=500&marker=" + std::to_string(next);
      }
      return Reply{200, page.dump()};
    });
    auto [list, err] = projects::ListAll(client_, {});
    // Checked ahead of the error, as the number of requests shows where the walk stopped, even if
    // the message is right.
    EXPECT_EQ(server_.Requests().size(), c.requests) << c.name;
    if (!c.failure.empty()) {
      ASSERT_TRUE(err) << c.name;
      EXPECT_THAT(err.Message(), ::testing::HasSubstr(c.failure)) << c.name;
      // The projects gathered before the failure are not returned, just as with a truncated
      // listing.
      EXPECT_TRUE(list.empty()) << c.name;
      continue;
    }
    ASSERT_FALSE(err) << c.name << ": " << err.Message();
    std::vector<std::string> ids;
    for (const auto& project : list) ids.push_back(project.ID);
    EXPECT_EQ(ids, c.ids) << c.name;
  }
}

// ListEach hands over each project as its page is read, with only the
// Extra members asked for: "links" and the rest are dropped, from the
// members of the object and from an "extra" object alike.
TEST_F(ProjectsWire, ListEachKeepsOnlyTheExtraMembersAskedFor) {
  const std::string second = server_.Url() + "v3/projects?limit=500&marker=b";
  server_.SetHandler([&](const test_support::RecordedRequest& r) {
    if (r.target.find("marker=b") != std::string::npos) {
      return Reply{200, R"({"projects": [{"id": "c", "extra": {"PersNumber": 3, "Other": 1}}], "links": {"next": null}})"};
    }
    return Reply{200, R"({"projects": [{"id": "a", "name": "A", "PersNumber": 1, "tags": ["t"], "links": {"self": "x"}},
                                       {"id": "b", "ParentPersNumber": null, "Other": {"deep": [1]}}],
                          "links": {"next": ")" + second + R"("}})"};
  });
  std::vector<json> taken;
  // Asked about extra members by name: "tags" and the two numbers pass. ID and name are declared
  // fields and arrive whatever this function says.
  const auto keep = [](std::string_view member) { return member != "links" && member != "Other"; };
  struct : projects::ListSink {
    // A member function of a local class cannot use the local variables around it, so the sink
    // reaches the vector through this pointer, which is set before the listing starts.
    std::vector<json>* taken;
    std::vector<size_t> parts;
    void Take(std::vector<Project>& part) override {
      parts.push_back(part.size());
      for (const Project& p : part) taken->push_back({{"id", p.ID}, {"name", p.Name}, {"extra", p.Extra}});
    }
    // Parts are taken back only when a page is read a second time after some of it was handed
    // over. With two projects and one on these pages, no part is handed over before its page has
    // been read to the end.
    void DropAfter(size_t) override { ADD_FAILURE() << "no page is longer than a part"; }
  } sink;
  sink.taken = &taken;
  const auto err = projects::ListEach(client_, {}, keep, sink);
  ASSERT_FALSE(err) << err.Message();
  // A missing name becomes an empty text, and a ParentPersNumber of null is kept as null. The
  // predicate removes members by name, never by value.
  EXPECT_EQ(json(taken), json::parse(R"([{"id": "a", "name": "A", "extra": {"PersNumber": 1, "tags": ["t"]}},
                                        {"id": "b", "name": "", "extra": {"ParentPersNumber": null}},
                                        {"id": "c", "name": "", "extra": {"PersNumber": 3}}])"));
  // One part per page: two projects, then one. Parts are not filled up across page borders.
  EXPECT_EQ(sink.parts, (std::vector<size_t>{2, 1}));
}

// A sink that keeps the ids it is given, and what it was told.
struct IDSink : projects::ListSink {
  std::vector<std::string> ids;
  std::vector<std::string> told;  // "take N", "drop after N"
  void Take(std::vector<Project>& part) override {
    told.push_back("take " + std::to_string(part.size()));
    for (const Project& p : part) ids.push_back(p.ID);
  }
  // kept counts from the start of the whole listing, not of the current page, so cutting the
  // vector to that length removes just what was taken back.
  void DropAfter(size_t kept) override {
    told.push_back("drop after " + std::to_string(kept));
    ids.resize(kept);
  }
};

// A page longer than a part is handed over in parts of kListPart as it is
// read, in the listing's order; a project listed again in a later part is
// dropped there. A page the fast reader gives up on after handing parts
// over is taken back and read again whole by the other reader.
TEST_F(ProjectsWire, ListEachHandsALongPageOverInParts) {
  const size_t part = projects::kListPart;
  // Two full parts and three more projects, so the last part starts within this page. With the
  // extra project added below, the page holds 2 * 1024 + 4 = 2052 entries.
  const size_t listed = 2 * part + 3;
  for (const bool fallsBack : {false, true}) {
    json page = {{"projects", json::array()}, {"links", {{"next", nullptr}}}};
    for (size_t i = 0; i < listed; ++i) page["projects"].push_back({{"id", std::to_string(i)}});
    // In the third part: listed in the first; else a member the fast reader
    // leaves to the other one.
    page["projects"].push_back(fallsBack ? json{{"id", "last"}, {"Name", "x"}} : json{{"id", "0"}});
    server_.SetHandler([&](const test_support::RecordedRequest&) { return Reply{200, page.dump()}; });
    IDSink sink;
    const auto err = projects::ListEach(client_, {}, nullptr, sink);
    ASSERT_FALSE(err) << err.Message();
    std::vector<std::string> want;
    for (size_t i = 0; i < listed; ++i) want.push_back(std::to_string(i));
    if (fallsBack) want.push_back("last");
    EXPECT_EQ(sink.ids, want) << fallsBack;
    // Without the fallback the repeated "0" is dropped and the last part shrinks from 4 to 3.
    // These texts spell out the value of kListPart, so changing the constant means changing them.
    const std::vector<std::string> wholeRead = {"take 1024", "take 1024", fallsBack ? "take 4" : "take 3"};
    // The fast reader hands over two parts and then gives up. As this is the first page, nothing
    // before it is worth keeping, hence "drop after 0", and the other reader then starts again
    // from the first project.
    std::vector<std::string> told = {"take 1024", "take 1024", "drop after 0"};
    told.insert(told.end(), wholeRead.begin(), wholeRead.end());
    EXPECT_EQ(sink.told, fallsBack ? told : wholeRead);
  }
}

// ListEach fails as ListAll does: on a member of the wrong kind, on a page
// that adds no project not listed before, and on a listing the service
// marked truncated. The projects of the pages read before it were handed
// over; the caller drops them.
TEST_F(ProjectsWire, ListEachFailsAsListAllDoes) {
  const struct {
    std::string name;
    std::string second;  // the second page's projects
    bool truncated;      // the second page says "truncated": true
    std::string failure;
  } cases[] = {
      {"MemberOfTheWrongKind", R"([{"id": "c", "enabled": "yes"}])", false,
       "json: cannot unmarshal string into field Project.enabled of type bool"},
      {"PageWithNothingNew", R"([{"id": "a"}, {"id": "b"}])", false,
       "the page " + server_.Url() + "v3/projects?limit=500&marker=2 lists no project not already listed"},
      {"TruncatedListing", R"([{"id": "c"}])", true,
       "the identity service cut the project listing short after 3 projects"},
  };
  for (const auto& c : cases) {
    server_.SetHandler([&](const test_support::RecordedRequest& r) {
      if (r.target.find("marker=2") != std::string::npos) {
        // The raw text leaves the outer object open, so that the "truncated" member can be added
        // before the closing brace.
        return Reply{200, R"({"projects": )" + c.second + R"(, "links": {"next": null})" +
                              (c.truncated ? R"(, "truncated": true})" : "}")};
      }
      return Reply{200, R"({"projects": [{"id": "a"}, {"id": "b"}], "links": {"next": ")" + server_.Url() +
                            R"(v3/projects?limit=500&marker=2"}})"};
    });
    IDSink sink;
    const auto err = projects::ListEach(client_, {}, nullptr, sink);
    const std::vector<std::string>& taken = sink.ids;
    ASSERT_TRUE(err) << c.name;
    EXPECT_THAT(err.Message(), ::testing::HasSubstr(c.failure)) << c.name;
    // The first page was read without trouble, so a reached the sink before the second page
    // failed. Unlike ListAll, which returns an empty list on failure, ListEach leaves such
    // projects with the sink.
    EXPECT_EQ(taken.front(), "a") << c.name;
    // Only the truncated listing has an error type of its own here, so callers can tell it from a
    // malformed or repeating answer. Its count of 3 is the two projects of the first page and one
    // of the second.
    EXPECT_EQ(err.As<projects::ErrTruncatedListing>() != nullptr, c.truncated) << c.name;
  }
}

// A project's lookup by name finds it enabled or not, and nothing for a name
// that is not taken.
TEST_F(ProjectsWire, FindByNameAsksTheDomainForTheName) {
  server_.SetHandler([&](const test_support::RecordedRequest& r) {
    if (r.target.find("name=Taken") == std::string::npos) return Reply{200, R"({"projects": []})"};
    return Reply{200, R"({"projects": [{"id": "p1", "name": "Taken", "enabled": false, "PersNumber": 7}],
                          "links": {"next": null}})"};
  });
  auto [found, err] = projects::FindByName(client_, "D 1", "Taken");
  ASSERT_FALSE(err) << err.Message();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->ID, "p1");
  EXPECT_FALSE(found->Enabled);
  EXPECT_EQ(json(found->Extra), (json{{"PersNumber", 7}}));
  // The query has no "enabled" filter, and that is why a disabled project is found. The space in
  // the domain ID becomes "+", and the limit of 500 is the one ListAll sends.
  EXPECT_EQ(server_.Requests().back().target, "/v3/projects?domain_id=D+1&limit=500&name=Taken");

  // A free name is an ordinary result: no error and no project. A caller has to check the error
  // first, as a failed lookup like the one below is no proof that the name is free.
  auto [none, none_err] = projects::FindByName(client_, "D 1", "Free");
  EXPECT_FALSE(none_err);
  EXPECT_FALSE(none.has_value());

  server_.SetHandler([](const auto&) { return Reply{500, "down"}; });
  EXPECT_NE(projects::FindByName(client_, "D", "Taken").second.As<nimbra::ErrDefault500>(), nullptr);
}

TEST_F(ProjectsWire, FailuresOfCreate) {
  server_.SetHandler([](const auto&) { return Reply{409, R"({"error": {"message": "Conflict"}})"}; });
  auto err = projects::Create(*client_, SyncCreate()).Extract().second;
  const auto* unexpected = err.As<nimbra::ErrDefault409>();
  ASSERT_NE(unexpected, nullptr) << err.Message();
  EXPECT_EQ(unexpected->Actual, 409);
  // Create takes 201 and 202 for success, so those two are listed as expected next to the actual
  // 409.
  EXPECT_EQ(unexpected->Expected, (std::vector<int>{201, 202}));

  server_.SetHandler([](const auto&) { return Reply{403, R"({"error": "no"})"}; });
  EXPECT_NE(projects::Create(*client_, SyncCreate()).Extract().second.As<nimbra::ErrDefault403>(), nullptr);

  // The options are checked while the body is built, before anything is sent, so the record has to
  // stay empty.
  server_.ClearRequests();
  auto nameless = SyncCreate();
  nameless.Name.clear();
  EXPECT_NE(projects::Create(*client_, nameless).Extract().second.As<nimbra::ErrMissingInput>(), nullptr);
  EXPECT_TRUE(server_.Requests().empty());

  server_.SetHandler([](const auto&) { return Reply{201, R"({"other": 1})"}; });
  // A successful answer without a "project" member gives neither an error nor a project. Callers
  // must therefore test the optional even when there is no error.
  auto [absent, absent_err] = projects::Create(*client_, SyncCreate()).Extract();
  EXPECT_FALSE(absent_err);
  EXPECT_FALSE(absent.has_value());
}

// A listing and a creation answer whose project holds `arrays` lists nested
// in one another, inside three levels of the answer: the listing's object,
// list and project; the creation's object, project and member "Deep", a list.
struct DepthCase {
  std::string name;
  size_t arrays;
  bool refused;
};

// ProjectsWire already derives from testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in Test a second time.
class NestedAnswers : public ProjectsWire, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(NestedAnswers, DeeperThan512LevelsAreRefusedWithoutCrashing) {
  const DepthCase& c = GetParam();
  // With arrays = 2 this gives "[[7]]". The text is built directly because it has to reach depths
  // the parser is meant to refuse.
  const std::string deep = std::string(c.arrays, '[') + "7" + std::string(c.arrays, ']');
  server_.SetHandler([&](const test_support::RecordedRequest& r) {
    // The creation has no list of projects around its project, so "Deep" gets a list of its own.
    // That puts both answers at three levels before the nested arrays begin.
    if (r.method == "POST") return Reply{201, R"({"project": {"id": "n", "Deep": [)" + deep + "]}}"};
    return Reply{200, R"({"projects": [{"id": "a", "Deep": )" + deep + "}]}"};
  });
  auto [page, list_err] = projects::List(client_).AllPages();
  auto [created, create_err] = projects::Create(*client_, SyncCreate()).Extract();
  if (c.refused) {
    EXPECT_THAT(list_err.Message(), ::testing::HasSubstr("JSON nested deeper than 512 levels"));
    EXPECT_THAT(create_err.Message(), ::testing::HasSubstr("JSON nested deeper than 512 levels"));
    return;
  }
  ASSERT_FALSE(list_err) << list_err.Message();
  auto [listed, extract_err] = projects::ExtractProjects(*page);
  ASSERT_FALSE(extract_err) << extract_err.Message();
  ASSERT_EQ(listed.size(), 1u);
  ASSERT_FALSE(create_err) << create_err.Message();
  // For the creation at(0) first steps through the additional list, so both pointers start at the
  // outermost of the nested arrays.
  for (const json* value : {&listed[0].Extra.at("Deep"), &created->Extra.at("Deep").at(0)}) {
    // Going down by pointer copies nothing. After c.arrays steps the 7 must be reached, which
    // shows that no level was lost at the bound.
    for (size_t i = 0; i < c.arrays; ++i) value = &value->at(0);
    EXPECT_EQ(*value, json(7));
  }
}

// Three levels and 509 arrays make exactly 512, which is accepted; 510 make 513 and are refused.
// At 100,000 levels a parser that called itself for each one could exhaust the stack, so the depth
// has to be limited while reading and not afterwards.
INSTANTIATE_TEST_SUITE_P(Cases, NestedAnswers,
                         ::testing::Values(DepthCase{"AtTheBound", 509, false}, DepthCase{"OneLevelMore", 510, true},
                                           DepthCase{"HundredThousandLevels", 100000, true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace projects_test

namespace projects_test {
namespace {

// Create answers, and whether ReadCreatedID reads the "id" of each itself
// (`id`) or leaves the answer to the decoders.
struct AnswerCase {
  std::string name;
  std::string body;
  // False does not mean that the answer is bad: the ID may still come from the decoders, in which
  // case id below is not empty.
  bool read;
  std::string id;  // read, or what Extract gives
};

// The object, its project and the list "Deep" are three levels, so 509 arrays reach the bound of
// 512 and 510 go past it.
std::string Nested(size_t arrays) {
  return R"({"project": {"id": "deep", "Deep": [)" + std::string(arrays, '[') + "7" + std::string(arrays, ']') +
         "]}}";
}

// The rows fall into three groups. With read true the quick reader finds the ID itself. With read
// false and an ID it steps aside and the decoder supplies it: member names in another case,
// escapes in the ID, exponents, or repeated members, where the last wins ("a" then "b" gives "b").
// With read false and no ID there is nothing to give, because the text is broken, a kind is wrong
// or the ID is absent. The test of UpdateErr goes through these rows too.
const AnswerCase kAnswers[] = {
    {"AsKeystoneAnswers",
     R"({"project": {"is_domain": false, "description": "", "domain_id": "d", "enabled": true, "id": "n1",
         "name": "N", "parent_id": "d", "tags": [], "options": {}, "links": {"self": "x"}, "PersNumber": 4,
         "ParentPersNumber": null}})",
     true, "n1"},
    {"NullDeclaredMembers", R"({"project": {"id": "n2", "description": null, "enabled": null, "extra": null}})", true,
     "n2"},
    {"ExtraObject", R"({"project": {"extra": {"id": "not this"}, "id": "n3"}})", true, "n3"},
    {"IdsElsewhere", R"({"links": {"id": "x"}, "project": {"tags": [{"id": "y"}], "id": "n4", "o": {"id": "z"}}})",
     true, "n4"},
    {"AtTheDepthBound", Nested(509), true, "deep"},
    {"ExactAndOtherCase", R"({"project": {"ID": "upper", "id": "n5"}})", false, "n5"},
    {"OnlyOtherCase", R"({"project": {"Id": "n6"}})", false, "n6"},
    {"ProjectInOtherCase", R"({"Project": {"id": "n7"}})", false, "n7"},
    {"BooleanAsText", R"({"project": {"id": "n8", "enabled": "yes"}})", false, ""},
    {"NumberId", R"({"project": {"id": 8}})", false, ""},
    {"ExtraList", R"({"project": {"id": "n9", "extra": [1]}})", false, ""},
    {"NullId", R"({"project": {"id": null}})", false, ""},
    {"NoId", R"({"project": {"name": "N"}})", false, ""},
    {"NullProject", R"({"project": null})", false, ""},
    {"TextProject", R"({"project": "p"})", false, ""},
    {"NoProject", R"({"other": 1})", false, ""},
    {"AList", R"([{"project": {"id": "n"}}])", false, ""},
    {"RepeatedId", R"({"project": {"id": "a", "id": "b"}})", false, "b"},
    {"RepeatedProject", R"({"project": {"id": "a"}, "project": {"id": "b"}})", false, "b"},
    {"OneLevelTooDeep", Nested(510), false, ""},
    {"CutShort", R"({"project": {"id": "n")", false, ""},
    {"TrailingText", R"({"project": {"id": "n"}} x)", false, ""},
    {"NotUTF8", "{\"project\": {\"id\": \"n\", \"name\": \"\xc3(\"}}", false, ""},
    {"Empty", "", false, ""},
    {"WhiteSpaceAndEscapesElsewhere",
     " \t\r\n{ \"project\" : { \"name\" : \"a\\\"b\\\\c\\/\\b\\f\\n\\r\\t\\u00e9\\u20AC\" , \"id\":\"n10\" } } \n",
     true, "n10"},
    {"TextOutsideASCII", R"({"project": {"name": "ОТД2 [1001] – 😀", "id": "n11"}})", true, "n11"},
    {"Numbers", R"({"project": {"id": "n12", "a": [0, -0, 12, -3.25, 0.5, 18446744073709551616]}})", true, "n12"},
    {"Literals", R"({"project": {"id": "n13", "a": [true, false, null, {}, [], ""]}})", true, "n13"},
    {"EscapedId", R"({"project": {"id": "n\u0031"}})", false, "n1"},
    {"EscapedMemberName", R"({"project": {"\u0069d": "n14"}})", false, "n14"},
    {"SurrogatePair", R"({"project": {"id": "n15", "name": "\ud83d\ude00"}})", false, "n15"},
    {"LoneSurrogate", R"({"project": {"id": "n16", "name": "\ud800"}})", false, ""},
    {"Exponent", R"({"project": {"id": "n17", "a": 1e5}})", false, "n17"},
    {"ExponentOutOfRange", R"({"project": {"id": "n18", "a": 1e999}})", false, ""},
    {"LongNumber", R"({"project": {"id": "n19", "a": 1)" + std::string(400, '0') + "}}", false, ""},
    {"LeadingZero", R"({"project": {"id": "n", "a": 01}})", false, ""},
    {"BareFraction", R"({"project": {"id": "n", "a": 1.}})", false, ""},
    {"BadEscape", R"({"project": {"id": "n", "a": "\x"}})", false, ""},
    {"ControlCharacter", "{\"project\": {\"id\": \"n\", \"a\": \"\x01\"}}", false, ""},
    {"Overlong", "{\"project\": {\"id\": \"n\", \"a\": \"\xc0\x80\"}}", false, ""},
    {"EncodedSurrogate", "{\"project\": {\"id\": \"n\", \"a\": \"\xed\xa0\x80\"}}", false, ""},
    {"AboveUnicode", "{\"project\": {\"id\": \"n\", \"a\": \"\xf4\x90\x80\x80\"}}", false, ""},
    {"CutSequence", "{\"project\": {\"id\": \"n\", \"a\": \"\xe2\x82\"}}", false, ""},
    {"ByteOrderMark", "\xef\xbb\xbf{\"project\": {\"id\": \"n20\"}}", false, "n20"},
    {"Comment", R"({"project": {"id": "n"} /* c */})", false, ""},
    {"MissingComma", R"({"project": {"id": "n" "name": "x"}})", false, ""},
    {"TrailingComma", R"({"project": {"id": "n",}})", false, ""},
    {"ALiteral", "true", false, ""},
};

class CreateAnswers : public ProjectsWire, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(CreateAnswers, ReadForTheIdAsExtractReadsThem) {
  const AnswerCase& c = GetParam();
  // A marker value, so the test can see that a reader which steps aside leaves its output argument
  // alone.
  std::string id = "untouched";
  EXPECT_EQ(projects::ReadCreatedID(c.body, id), c.read);
  EXPECT_EQ(id, c.read ? c.id : "untouched");
  // What is read for an id is JSON the decoder takes.
  if (c.read) {
    EXPECT_TRUE(projects::IsDecodableJSON(c.body));
  }

  server_.SetHandler([&](const auto&) { return Reply{201, c.body}; });
  const auto full = projects::Create(*client_, SyncCreate());
  const auto [project, extract_err] = full.Extract();
  const projects::CreatedID lean = projects::CreateForID(*client_, SyncCreate());
  EXPECT_EQ(lean.Err.Message(), full.Err.Message());
  // Extract passes on the error of the call itself, while CreatedID keeps the two apart: Err for
  // the call and its answer, ExtractErr for the decoding. So when the call failed, ExtractErr has
  // to be empty.
  EXPECT_EQ(lean.ExtractErr.Message(), full.Err ? "" : extract_err.Message());
  EXPECT_EQ(lean.ID, project ? project->ID : "");
  // Agreement with Create is not enough, as both could be wrong together; the table's own ID
  // settles it.
  EXPECT_EQ(lean.ID, c.id);
  const auto requests = server_.Requests();
  // One request from each function, with the same body and target. CreateForID must not send a
  // second create when it hands an answer over to the decoders.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].body, requests[0].body);
  EXPECT_EQ(requests[1].target, requests[0].target);
}

INSTANTIATE_TEST_SUITE_P(Cases, CreateAnswers, ::testing::ValuesIn(kAnswers),
                         [](const auto& info) { return info.param.name; });

TEST_F(ProjectsWire, CreateForIDFailsAsCreate) {
  server_.SetHandler([](const auto&) { return Reply{409, R"({"error": {"message": "Conflict"}})"}; });
  const auto taken = projects::CreateForID(*client_, SyncCreate());
  EXPECT_NE(taken.Err.As<nimbra::ErrDefault409>(), nullptr) << taken.Err.Message();
  EXPECT_EQ(taken.Err.Message(), projects::Create(*client_, SyncCreate()).Err.Message());

  server_.ClearRequests();
  auto nameless = SyncCreate();
  nameless.Name.clear();
  // The missing name is reported in Err and stops the call before a request, as it does for
  // Create.
  EXPECT_NE(projects::CreateForID(*client_, nameless).Err.As<nimbra::ErrMissingInput>(), nullptr);
  EXPECT_TRUE(server_.Requests().empty());
}

// Update answers: UpdateErr refuses what Update refuses, with its message.
TEST_F(ProjectsWire, UpdateErrChecksTheAnswerAsUpdateDecodesIt) {
  struct Case {
    int status;
    std::string body;
    bool refused;
  };
  // UpdateErr does not look at the members: "enabled" of the wrong kind passes, and so does a bare
  // null, as both are valid JSON. Text that is cut short, empty, followed by more, or nested to
  // 513 levels is refused. With 204 and 404 the status alone decides.
  for (const auto& c : {Case{200, R"({"project": {"id": "x", "enabled": "not read"}})", false},
                        Case{200, "null", false}, Case{200, Nested(509), false}, Case{200, Nested(510), true},
                        Case{200, R"({"project": )", true}, Case{200, "", true}, Case{200, "[1] 2", true},
                        Case{204, "", true}, Case{404, R"({"error": {}})", true}}) {
    server_.SetHandler([&](const auto&) { return Reply{c.status, c.body}; });
    projects::UpdateOpts opts;
    opts.Description = "d";
    const core::Error lean = projects::UpdateErr(*client_, "a/b", opts);
    // Taken from Err and not from Extract, because Extract would also report members of the wrong
    // kind, which UpdateErr leaves unread.
    const core::Error full = projects::Update(*client_, "a/b", opts).Err;
    EXPECT_EQ(static_cast<bool>(lean), c.refused) << c.body.substr(0, 40) << ": " << lean.Message();
    EXPECT_EQ(lean.Message(), full.Message());
  }
  // Reuses the create answers with status 200, so each oddity of JSON listed there is also held
  // against Update. Only the messages are compared, as refusal is not recorded per row for
  // updates.
  for (const AnswerCase& c : kAnswers) {
    server_.SetHandler([&](const auto&) { return Reply{200, c.body}; });
    EXPECT_EQ(projects::UpdateErr(*client_, "p", projects::UpdateOpts()).Message(),
              projects::Update(*client_, "p", projects::UpdateOpts()).Err.Message())
        << c.name;
  }
  // The record was never cleared in this test, so its first two entries belong to the first case:
  // UpdateErr's request and then Update's, which have to carry the same body.
  const auto requests = server_.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "PATCH");
  EXPECT_EQ(requests[0].target, "/v3/projects/a%2Fb");
  EXPECT_EQ(requests[0].body, requests[1].body);
}

}  // namespace
}  // namespace projects_test
