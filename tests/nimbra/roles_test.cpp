/*
 * Runs the role assignment call against a local HTTP server and checks what goes over the wire.
 * The shared fixture starts a server that answers 204 and a client pointed at it. One table feeds
 * option sets that must be rejected before a request leaves, another feeds valid ones and compares
 * the recorded request with the expected escaped path. Further tests swap the server's reply to
 * see how other status codes are reported, and check the path escaping function on its own.
 */
#include "nimbra/openstack/identity/v3/roles/requests.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "identity_fixture.h"
#include "nimbra/errors.h"
#include "nimbra/params.h"
#include "support/http/test_server.h"

namespace roles_test {
namespace {

namespace roles = nimbra::identity::v3::roles;
using test_support::HttpServer;
using test_support::Reply;

// All four arguments are strings, so swapping two still compiles; the order is user, group,
// project, domain, and an empty string means not given.
roles::AssignOpts Opts(std::string user, std::string group, std::string project, std::string domain) {
  return {std::move(user), std::move(group), std::move(project), std::move(domain)};
}

class AssignWire : public ::testing::Test {
 protected:
  // Must stay declared before the client, whose initializer reads the server's address; members
  // are initialized in declaration order.
  HttpServer server_{[](const auto&) { return Reply{204, "", ""}; }};
  std::shared_ptr<nimbra::ServiceClient> client_ = identity_fixture::ClientAt(server_.Url());
};

struct OptsCase {
  // Becomes part of the test's name, so it must be unique within the table and use only characters
  // GoogleTest accepts there.
  std::string name;
  roles::AssignOpts opts;
  std::string argument;  // ErrMissingInput's Argument
  std::string message;
};

class AssignOptsTable : public AssignWire, public ::testing::WithParamInterface<OptsCase> {};

// Checks the error's type, the argument pair it names and its text, then that the server saw no
// request at all.
TEST_P(AssignOptsTable, InvalidOptionsFailBeforeSending) {
  const OptsCase& c = GetParam();
  const auto err = roles::Assign(*client_, "R", c.opts).ExtractErr();
  const auto* missing = err.As<nimbra::ErrMissingInput>();
  // As yields a null pointer when the error is of another type, so the test has to stop here
  // before reading the argument.
  ASSERT_NE(missing, nullptr) << err.Message();
  EXPECT_EQ(missing->Argument, c.argument);
  EXPECT_EQ(err.Message(), c.message);
  EXPECT_TRUE(server_.Requests().empty());
}

const std::string kUserGroup = "Exactly one of UserID and GroupID must be provided";
const std::string kProjectDomain = "Exactly one of ProjectID and DomainID must be provided";

// Each pair must have exactly one member set, so both none and two are covered. With everything
// empty both pairs are wrong, and the user/group pair is the one reported. The last row uses a
// group as actor, so it passes that first check and fails on its two targets.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssignOptsTable,
    ::testing::Values(OptsCase{"NoActor", Opts("", "", "P", ""), "UserID/GroupID", kUserGroup},
                      OptsCase{"TwoActors", Opts("U", "G", "P", ""), "UserID/GroupID",
                               kUserGroup},
                      OptsCase{"ActorPairReportedFirst", {}, "UserID/GroupID", kUserGroup},
                      OptsCase{"NoTarget", Opts("U", "", "", ""), "ProjectID/DomainID", kProjectDomain},
                      OptsCase{"TwoTargets", Opts("", "G", "P", "D"),
                               "ProjectID/DomainID", kProjectDomain}),
    [](const auto& info) { return info.param.name; });

struct UrlCase {
  std::string name;
  roles::AssignOpts opts;
  std::string role;
  // Compared in its percent-encoded form, since decoding would hide whether a slash came from an
  // identifier.
  std::string target;
};

class AssignUrlTable : public AssignWire, public ::testing::WithParamInterface<UrlCase> {};

TEST_P(AssignUrlTable, OnePutWithoutBodyToTheEscapedPath) {
  const UrlCase& c = GetParam();
  const auto err = roles::Assign(*client_, c.role, c.opts).ExtractErr();
  ASSERT_FALSE(err) << err.Message();
  const auto requests = server_.Requests();
  // Guards the indexing below and also proves that the call was sent once.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].target, c.target);
  EXPECT_EQ(requests[0].body, "");
  EXPECT_FALSE(requests[0].HasHeader("Content-Type"));
  EXPECT_EQ(requests[0].Header("X-Auth-Token"), identity_fixture::kToken);
}

// Dots are escaped only when they make up a whole segment: ".." becomes %2E%2E, but "../../x"
// becomes ..%2F..%2Fx, where escaping the slashes is enough. Non-ASCII text is escaped byte by
// byte in UTF-8, so three Cyrillic letters give six escapes.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssignUrlTable,
    ::testing::Values(
        UrlCase{"UserOnProject", Opts("u-1", "", "0c1d2e3f405162738495a6b7c8d9eaf0", ""), "r_1",
                "/v3/projects/0c1d2e3f405162738495a6b7c8d9eaf0/users/u-1/roles/r_1"},
        UrlCase{"GroupOnDomain", Opts("", "G", "", "default"), "R", "/v3/domains/default/groups/G/roles/R"},
        // Escaped, these stay inside their own segments instead of addressing
        // another project, user or role.
        UrlCase{"SlashesAndDotsInIdentifiers", Opts("..", "", "P/users/evil", ""), "../../x",
                "/v3/projects/P%2Fusers%2Fevil/users/%2E%2E/roles/..%2F..%2Fx"},
        UrlCase{"QueryAndFragmentCharacters", Opts("u?admin=1", "", ".", ""), "r#x",
                "/v3/projects/%2E/users/u%3Fadmin%3D1/roles/r%23x"},
        UrlCase{"SpacesPercentAndUnicode", Opts("a b%", "", "Отд", ""), "r",
                "/v3/projects/%D0%9E%D1%82%D0%B4/users/a%20b%25/roles/r"}),
    [](const auto& info) { return info.param.name; });

// Even a 200 is a failure here, and the error carries the status received, the accepted list and
// the method.
TEST_F(AssignWire, OnlyNoContentIsSuccess) {
  server_.SetHandler([](const auto&) { return Reply{200, "{}"}; });
  auto err = roles::Assign(*client_, "R", Opts("U", "", "P", "")).ExtractErr();
  const auto* unexpected = err.As<nimbra::ErrUnexpectedResponseCode>();
  ASSERT_NE(unexpected, nullptr) << err.Message();
  EXPECT_EQ(unexpected->Actual, 200);
  EXPECT_EQ(unexpected->Expected, std::vector<int>{204});
  EXPECT_EQ(unexpected->Method, "PUT");

  // A 404 arrives as its own error type with a fixed message; the JSON in the reply does not show
  // up in it.
  server_.SetHandler([](const auto&) { return Reply{404, R"({"error": {"code": 404}})"}; });
  err = roles::Assign(*client_, "R", Opts("U", "", "P", "")).ExtractErr();
  ASSERT_NE(err.As<nimbra::ErrDefault404>(), nullptr) << err.Message();
  EXPECT_EQ(err.Message(), "Resource not found");
}

// Input is taken as raw text, so an already escaped "%2F" is escaped again to "%252F"; callers
// must not escape beforehand. Three dots pass unchanged because only "." and ".." have a special
// meaning as path segments.
TEST(PathEscape, KeepsUnreservedIdentifiersAndEscapesTheRest) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : {Case{"0123456789abcdefABCDEF-_.~", "0123456789abcdefABCDEF-_.~"}, Case{"", ""},
                        Case{".", "%2E"}, Case{"..", "%2E%2E"}, Case{"...", "..."}, Case{"a/b", "a%2Fb"},
                        Case{"a+b c", "a%2Bb%20c"}, Case{"%2F", "%252F"}, Case{";:@&=", "%3B%3A%40%26%3D"}}) {
    EXPECT_EQ(nimbra::PathEscape(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace roles_test
