/*
 * Checks how option records become JSON request bodies and query strings, and how the undeclared
 * members of a JSON answer are picked out. Each record type describes its members in a static
 * Fields() table; the builders take names, omission and validation from its attributes, and its
 * order decides which error comes first. Body tests mostly start from Valid() and change a little,
 * while query tests fill a ListQuery. Where text is written directly, the JSON library's dump() is
 * the measure for both the bytes and the failures.
 */
#include "nimbra/params.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

namespace params_test {
namespace {

using nimbra::ErrMissingInput;
using nimbra::Field;
using nimbra::RecordInfo;
using json = nlohmann::json;

// A nested record with a required member, to see nested validation.
struct Inner {
  std::string Code;
  std::string Note;
  static const RecordInfo& Fields() {
    // Built on the first call and shared afterwards. Code has no omitempty, so an empty Code is
    // still written as "code": "", while an empty Note is left out.
    static const RecordInfo info{"Inner", {Field<&Inner::Code>("Code", {.json = "code", .required = "true"}),
                                           Field<&Inner::Note>("Note", {.json = "note,omitempty"})}};
    return info;
  }
};

// Covers every attribute: the pairs UserID/GroupID (xor) and Email/Phone (or),
// a required name, omitempty members, a reference to a bool, a nested record
// by value and by reference, and a never-written field.
struct Opts {
  std::string UserID;
  std::string GroupID;
  std::string Name;
  std::string Email;
  std::string Phone;
  std::optional<bool> Enabled;
  std::optional<Inner> Ref;
  // Held by value, it is written even when all zero, but validated only when some member of it is
  // set.
  Inner Value;
  std::string Hidden;
  // Has no attributes in the table, so it is written under its C++ name, and also when it is 0.
  int Count = 0;
  std::vector<std::string> Tags;
  static const RecordInfo& Fields() {
    // Validation follows this order. UserID and GroupID name each other, but only Email names its
    // partner, which is enough: with both empty, the check on Email fails and reports
    // "Email/Phone".
    static const RecordInfo info{
        "Opts",
        {Field<&Opts::UserID>("UserID", {.json = "user_id,omitempty", .xor_ = "GroupID"}),
         Field<&Opts::GroupID>("GroupID", {.json = "group_id,omitempty", .xor_ = "UserID"}),
         Field<&Opts::Name>("Name", {.json = "name", .required = "true"}),
         Field<&Opts::Email>("Email", {.json = "email,omitempty", .or_ = "Phone"}),
         Field<&Opts::Phone>("Phone", {.json = "phone,omitempty"}),
         Field<&Opts::Enabled>("Enabled", {.json = "enabled,omitempty"}),
         Field<&Opts::Ref>("Ref", {.json = "ref,omitempty"}),
         Field<&Opts::Value>("Value", {.json = "value"}),
         Field<&Opts::Hidden>("Hidden", {.json = "-", .required = "true"}),
         Field<&Opts::Count>("Count"),
         Field<&Opts::Tags>("Tags", {.json = "tags,omitempty"})}};
    return info;
  }
};

// Sets one of the xor pair, one of the or pair and the required members, so a case can break a
// rule with a small change. Clearing Value.Code alone breaks nothing, because an all-zero Value is
// not validated; a case for it must also set Note.
Opts Valid() {
  Opts o;
  o.UserID = "u1";
  o.Name = "n";
  o.Email = "e@x";
  o.Value.Code = "c";
  o.Hidden = "h";
  return o;
}

// An empty argument marks a case that must succeed, and only then is body compared. Otherwise
// argument and message are compared and body is unused.
struct BodyCase {
  std::string name;
  std::function<void(Opts&)> change;
  std::string parent;
  json body;              // when no error is expected
  std::string argument;   // ErrMissingInput's Argument, when one is
  std::string message;
};

class BuildRequestBodyTable : public ::testing::TestWithParam<BodyCase> {};

TEST_P(BuildRequestBodyTable, ValidatesInDeclarationOrderAndEncodesByJsonAttributes) {
  const BodyCase& c = GetParam();
  Opts o = Valid();
  c.change(o);
  auto [body, err] = nimbra::BuildRequestBody(o, c.parent);
  // The text form sends the same bytes and fails alike.
  auto [text, text_err] = nimbra::BuildRequestBodyText(o, c.parent);
  if (c.argument.empty()) {
    ASSERT_FALSE(err) << err.Message();
    ASSERT_FALSE(text_err) << text_err.Message();
    EXPECT_EQ(body, c.body);
    EXPECT_EQ(text, body.dump());
    return;
  }
  for (const auto& e : {err, text_err}) {
    ASSERT_TRUE(e);
    const auto* missing = e.As<ErrMissingInput>();
    ASSERT_NE(missing, nullptr) << e.Message();
    EXPECT_EQ(missing->Argument, c.argument);
    EXPECT_EQ(e.Message(), c.message);
  }
}


// GroupID, Phone, Enabled, Ref, Tags and Value.Note are absent through omitempty and Hidden
// through the name "-". Count stays as 0 because nothing tells the builder to omit it.
const json kValidBody = {{"user_id", "u1"}, {"name", "n"}, {"email", "e@x"}, {"value", {{"code", "c"}}}, {"Count", 0}};

// FirstFieldDecides breaks two rules and gets UserID's error, as UserID stands before Name in the
// table. An all-zero Inner passes by value and is written as {"code": ""}, yet a Value or Ref with
// only Note set fails, and the argument is plain "Code" without the outer member's name. An
// optional holding false counts as set and is written. The last lambda turns case names into test
// names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildRequestBodyTable,
    ::testing::Values(
        BodyCase{"Valid", [](Opts&) {}, "", kValidBody, "", ""},
        BodyCase{"ParentWraps", [](Opts&) {}, "project", {{"project", kValidBody}}, "", ""},
        BodyCase{"BothOfXorPair", [](Opts& o) { o.GroupID = "g"; }, "", {}, "UserID/GroupID",
                 "Exactly one of UserID and GroupID must be provided"},
        BodyCase{"NeitherOfXorPair", [](Opts& o) { o.UserID.clear(); }, "", {}, "UserID/GroupID",
                 "Exactly one of UserID and GroupID must be provided"},
        BodyCase{"RequiredNameEmpty", [](Opts& o) { o.Name.clear(); }, "", {}, "Name", "Missing input for argument [Name]"},
        BodyCase{"FirstFieldDecides", [](Opts& o) { o.Name.clear(), o.GroupID = "g"; }, "", {}, "UserID/GroupID",
                 "Exactly one of UserID and GroupID must be provided"},
        BodyCase{"NeitherOfOrPair", [](Opts& o) { o.Email.clear(); }, "", {}, "Email/Phone",
                 "At least one of Email and Phone must be provided"},
        BodyCase{"OrPartnerSuffices", [](Opts& o) { o.Email.clear(), o.Phone = "1"; }, "",
                 {{"user_id", "u1"}, {"name", "n"}, {"phone", "1"}, {"value", {{"code", "c"}}}, {"Count", 0}}, "", ""},
        BodyCase{"ReferenceToFalseIsWrittenDespiteOmitempty", [](Opts& o) { o.Enabled = false; }, "",
                 [] { json b = kValidBody; b["enabled"] = false; return b; }(), "", ""},
        BodyCase{"NestedValueValidated", [](Opts& o) { o.Value.Code.clear(), o.Value.Note = "x"; }, "", {}, "Code",
                 "Missing input for argument [Code]"},
        BodyCase{"ZeroNestedValueNotValidated", [](Opts& o) { o.Value = Inner{}; }, "",
                 [] { json b = kValidBody; b["value"] = {{"code", ""}}; return b; }(), "", ""},
        BodyCase{"NestedReferenceValidated", [](Opts& o) { o.Ref = Inner{"", "only a note"}; }, "", {}, "Code",
                 "Missing input for argument [Code]"},
        BodyCase{"NeverWrittenStillRequired", [](Opts& o) { o.Hidden.clear(); }, "", {}, "Hidden",
                 "Missing input for argument [Hidden]"},
        BodyCase{"ListWrittenWhenSet", [](Opts& o) { o.Tags = {"a", "b"}; }, "",
                 [] { json b = kValidBody; b["tags"] = {"a", "b"}; return b; }(), "", ""}),
    [](const auto& info) { return info.param.name; });

// Extra members go into the record's object, over its own of the same name,
// in the order the JSON library writes an object: by name, capitals first.
TEST(BuildRequestBodyText, ExtraMembersAreWrittenOverTheRecordsInNameOrder) {
  const nimbra::ExtraMembers extra = {
      {"name", "replaced"}, {"Zeta", 1}, {"alpha", nullptr}, {"nested", {{"b", {1.5, -2, true}}, {"a", "é\n"}}}};
  auto [text, err] = nimbra::BuildRequestBodyText(Valid(), "project", extra);
  ASSERT_FALSE(err) << err.Message();
  json expected = {{"project", kValidBody}};
  for (const auto& [name, value] : extra) expected["project"][name] = value;
  EXPECT_EQ(text, expected.dump());
  // The literal pins the exact bytes: "Zeta" before "alpha", a single "name" with the extra value,
  // é left as it is, and the line feed written as a backslash and an n.
  EXPECT_EQ(text,
            R"({"project":{"Count":0,"Zeta":1,"alpha":null,"email":"e@x","name":"replaced",)"
            R"("nested":{"a":"é\n","b":[1.5,-2,true]},"user_id":"u1","value":{"code":"c"}}})");
}

TEST(BuildRequestBodyText, TextThatIsNotUTF8FailsWithoutQuotingIt) {
  Opts in_field = Valid();
  // The byte 0xff never occurs in UTF-8. The extra name below ends in 0xc3, which opens a two-byte
  // sequence that is never completed.
  in_field.Name = "pass\xffword";
  const nimbra::ExtraMembers in_name = {{"k\xc3", 1}};
  const nimbra::ExtraMembers in_value = {{"k", {{"x", "\xed\xa0\x80"}}}};  // a surrogate
  for (const auto& [opts, extra] : {std::pair{in_field, nimbra::ExtraMembers{}}, std::pair{Valid(), in_name},
                                    std::pair{Valid(), in_value}}) {
    const auto [text, err] = nimbra::BuildRequestBodyText(opts, "project", extra);
    EXPECT_EQ(err.Message(), "nimbra: the JSON request body holds text that is not UTF-8");
    // On failure the text is empty, not the part written before the bad byte.
    EXPECT_EQ(text, "");
  }
}

// AppendJSON writes what dump() writes, and fails where dump() throws: over
// values of every kind and over random bytes (controls, quotes, well-formed
// and broken UTF-8 of every length).
TEST(AppendJSON, WritesWhatDumpWrites) {
  std::vector<json> values = {nullptr, true, false, 0, -1, std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::uint64_t>::max(), 0.1, 1e300, -0.0, "", "\x7f\x01\x1f\"\\/",
                              json::array(), json::object(), {{"k", {1, "v", nullptr}}}};
  // The fixed seed gives the same texts on each run, so a failure can be repeated and the counts
  // at the end do not vary.
  std::mt19937 random(20240611);
  // The NUL too: the 13 characters before the literal's end.
  const std::string alphabet = std::string("ab\"\\\b\f\n\r\t\x01\x1f\x7f\0", 13) +
                               "\x80\xbf\xc0\xc2\xdf\xe0\xa0\xed\x9f\xef\xf0\x90\xf4\x8f\xf5\xff";
  for (int i = 0; i < 20000; ++i) {
    // Lengths run from 0 to 7, so about one text in eight is empty and therefore valid, and the
    // longer ones have room for a whole four-byte sequence.
    std::string text(random() % 8, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    values.push_back(text);
  }
  int invalid = 0;
  for (const json& value : values) {
    std::string dumped;
    bool dump_ok = true;
    // By default dump() throws on text that is not UTF-8; that exception is the reference for
    // AppendJSON returning false.
    try {
      dumped = value.dump();
    } catch (const json::exception&) {
      dump_ok = false;
      ++invalid;
    }
    // Starting with some text shows that AppendJSON adds to the string and does not overwrite it.
    std::string appended = "prefix";
    // The message dumps with the replace handler, as the default one would throw again on invalid
    // text.
    ASSERT_EQ(nimbra::AppendJSON(appended, value), dump_ok) << value.dump(-1, ' ', true, json::error_handler_t::replace);
    if (dump_ok) {
      EXPECT_EQ(appended, "prefix" + dumped);
    }
  }
  // Both sides of the rule were seen.
  EXPECT_GT(invalid, 1000);
  // The fixed values all dump, so invalid counts random texts only. Of the 20000, more than 1000
  // must be broken and more than 1000 sound, or one branch would hardly have been tested.
  EXPECT_LT(invalid, 19000);
}

TEST(BuildRequestBody, RefusesWhatIsNoRecord) {
  // The pointer's type leads to a record but there is none to read, so it is refused like 42. A
  // pointer to a live record, as further down, is followed.
  const Opts* null_opts = nullptr;
  const Opts valid = Valid();
  for (const auto& err : {nimbra::BuildRequestBody(42, "").second, nimbra::BuildRequestBody(null_opts, "").second,
                          nimbra::BuildQueryString(std::string("x")).second}) {
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "Options type is not a struct.");
    EXPECT_EQ(err.As<ErrMissingInput>(), nullptr);
  }
  auto [body, err] = nimbra::BuildRequestBody(&valid, "");
  ASSERT_FALSE(err);
  EXPECT_EQ(body, kValidBody);
}

// A list-filter record in the shape the project list uses.
struct ListQuery {
  std::string DomainID;
  std::optional<bool> Enabled;
  std::optional<bool> IsDomain;
  std::string Name;
  // A double gives no parameter although the table names one, and neither do a nested record or a
  // plain int. The 64-bit Big does, except when it is zero.
  double Ratio = 0;
  Inner Nested;
  int Small = 0;
  std::int64_t Big = 0;
  std::vector<std::string> Tags;
  std::vector<std::int64_t> Ids;
  std::map<std::string, std::string> Filters;
  std::string NotQuery;
  std::string Must;
  static const RecordInfo& Fields() {
    // Name stands before DomainID here while domain_id comes first in the query, so the sorting
    // cannot come from this table.
    static const RecordInfo info{"ListQuery",
                                 {Field<&ListQuery::Name>("Name", {.q = "name"}),
                                  Field<&ListQuery::IsDomain>("IsDomain", {.q = "is_domain"}),
                                  Field<&ListQuery::Enabled>("Enabled", {.q = "enabled"}),
                                  Field<&ListQuery::DomainID>("DomainID", {.q = "domain_id"}),
                                  Field<&ListQuery::Ratio>("Ratio", {.q = "ratio"}),
                                  Field<&ListQuery::Nested>("Nested", {.q = "nested"}),
                                  Field<&ListQuery::Small>("Small", {.q = "small"}),
                                  Field<&ListQuery::Big>("Big", {.q = "big,omitempty"}),
                                  Field<&ListQuery::Tags>("Tags", {.q = "tag"}),
                                  Field<&ListQuery::Ids>("Ids", {.q = "id"}),
                                  Field<&ListQuery::Filters>("Filters", {.q = "f"}),
                                  Field<&ListQuery::NotQuery>("NotQuery"),
                                  Field<&ListQuery::Must>("Must", {.required = "true", .q = "must_have"})}};
    return info;
  }
};

// An optional holding false gives is_domain=false, an unset one nothing. A list repeats its name
// for each value in list order, so {3, 1} gives id=3&id=1. A map becomes one parameter with the
// text {'a':'1', 'b':'2'}, which is then escaped: a space turns into + and é into its two bytes
// %C3%A9.
TEST(BuildQueryString, ParametersSortedByNameWithKindRules) {
  const struct {
    std::string name;
    std::function<void(ListQuery&)> change;
    std::string query;
  } cases[] = {
      {"ProjectListShape",
       [](ListQuery& q) { q.DomainID = "d 1", q.Enabled = true, q.IsDomain = false; },
       "?domain_id=d+1&enabled=true&is_domain=false&must_have=m"},
      {"FloatsRecordsAndNarrowIntegersAddNothing",
       [](ListQuery& q) { q.Ratio = 1.5, q.Nested.Code = "c", q.Small = 3; }, "?must_have=m"},
      {"WideIntegerListsAndRepeats",
       [](ListQuery& q) { q.Big = -7, q.Ids = {3, 1}, q.Tags = {"b&c", "a/é"}; },
       "?big=-7&id=3&id=1&must_have=m&tag=b%26c&tag=a%2F%C3%A9"},
      {"MapInBraceForm", [](ListQuery& q) { q.Filters = {{"a", "1"}, {"b", "2"}}; },
       "?f=%7B%27a%27%3A%271%27%2C+%27b%27%3A%272%27%7D&must_have=m"},
      {"FieldWithoutQIsNoParameter", [](ListQuery& q) { q.NotQuery = "x"; }, "?must_have=m"},
  };
  for (const auto& c : cases) {
    ListQuery q;
    // Must is required, so it is set before the case's change, and must_have=m stands in each
    // expected query.
    q.Must = "m";
    c.change(q);
    auto [url, err] = nimbra::BuildQueryString(q);
    ASSERT_FALSE(err) << c.name << ": " << err.Message();
    EXPECT_EQ(url.String(), c.query) << c.name;
  }
}

TEST(BuildQueryString, RequiredParameterMissingNamesTheField) {
  auto [url, err] = nimbra::BuildQueryString(ListQuery{});
  ASSERT_TRUE(err);
  // The message has the member name Must, not the parameter name must_have.
  EXPECT_EQ(err.Message(), "Required query parameter [Must] not set.");
  EXPECT_EQ(url.String(), "");
}

TEST(QueryURL, EmptyQueryIsEmptyText) {
  nimbra::QueryURL q;
  EXPECT_EQ(q.String(), "");
  q.Add("z", "1");
  q.Add("a", "x y~-_.");
  q.Add("z", "0");
  // Names are sorted, but values of one name keep the order of the Add calls, so z gives 1 before
  // 0.
  EXPECT_EQ(q.String(), "?a=x+y~-_.&z=1&z=0");
}

// The record of a project answer, as the project list declares it.
struct ProjectShape {
  bool IsDomain = false;
  std::string Description, DomainID;
  bool Enabled = false;
  std::string ID, Name, ParentID;
  std::map<std::string, json> Extra;
  static const RecordInfo& Fields() {
    static const RecordInfo info{"Project",
                                 {Field<&ProjectShape::IsDomain>("IsDomain", {.json = "is_domain"}),
                                  Field<&ProjectShape::Description>("Description", {.json = "description"}),
                                  Field<&ProjectShape::DomainID>("DomainID", {.json = "domain_id"}),
                                  Field<&ProjectShape::Enabled>("Enabled", {.json = "enabled"}),
                                  Field<&ProjectShape::ID>("ID", {.json = "id"}),
                                  Field<&ProjectShape::Name>("Name", {.json = "name"}),
                                  Field<&ProjectShape::ParentID>("ParentID", {.json = "parent_id"}),
                                  Field<&ProjectShape::Extra>("Extra", {.json = "-"})}};
    return info;
  }
};

TEST(RemainingKeys, KeepsEveryUndeclaredMember) {
  const json object = {{"isdomain", 1},  {"is_domain", false}, {"description", ""}, {"domainid", 1},
                       {"domain_id", "d"}, {"enabled", true},   {"id", "i"},         {"name", "n"},
                       {"parentid", 1},  {"parent_id", "p"},   {"extra", {}},       {"links", {{"self", "u"}}},
                       {"PersNumber", 42}, {"Name", "upper case stays"}};
  // A key is dropped when it equals a JSON name or a member's C++ name in lower case: is_domain
  // and isdomain both go, and so does extra, although its JSON name is "-". Case counts, so "Name"
  // stays while "name" goes.
  EXPECT_EQ(nimbra::RemainingKeys<ProjectShape>(object),
            (json{{"links", {{"self", "u"}}}, {"PersNumber", 42}, {"Name", "upper case stays"}}));
  const json declared_only = {{"id", "i"}, {"name", "n"}};
  // With nothing left over the result must still be an object; a default-made json is null and
  // would fail is_object().
  const json rest = nimbra::RemainingKeys<ProjectShape>(declared_only);
  EXPECT_TRUE(rest.is_object());
  EXPECT_TRUE(rest.empty());
}

TEST(NormalizeURL, AppendsOneSlashWhenMissing) {
  EXPECT_EQ(nimbra::NormalizeURL("http://h/v3"), "http://h/v3/");
  EXPECT_EQ(nimbra::NormalizeURL("http://h/v3/"), "http://h/v3/");
  // The empty string has no closing slash either, so it gains one.
  EXPECT_EQ(nimbra::NormalizeURL(""), "/");
}

}  // namespace
}  // namespace params_test
