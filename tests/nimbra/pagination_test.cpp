/*
 * Runs pagers against a local HTTP server and checks both ways of reading linked pages: one by one
 * through EachPage, and merged into one page through AllPages. Pages makes a handler that picks
 * its reply by the number in the request target, ClientOf points a client at the server, and
 * ItemsPager joins client, first URL and page kind. Next links carry the server's own address, so
 * tests with links start the server first and set its handler afterwards. Recorded requests show
 * how far a walk went. The last tests fill results and pages by hand and send nothing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nimbra/errors.h"
#include "nimbra/pagination/linked.h"
#include "nimbra/pagination/pager.h"
#include "support/http/test_server.h"

namespace pagination_test {
namespace {

using nimbra::pagination::LinkedPageBase;
using nimbra::pagination::Page;
using nimbra::pagination::PageResult;
using nimbra::pagination::Pager;
using test_support::HttpServer;
using test_support::RecordedRequest;
using test_support::Reply;
using json = nlohmann::json;

// A linked page whose items are the "projects" list, as the project page reads it.
class ItemsPage : public LinkedPageBase {
 public:
  using LinkedPageBase::LinkedPageBase;
  // Raw text bodies make get_if return null. That case, a body that is no object, and a "projects"
  // member that is missing or no list all count as empty without an error.
  std::pair<bool, core::Error> IsEmpty() const override {
    const auto* body = std::get_if<json>(&Body);
    if (body == nullptr || !body->is_object()) return {true, core::Error()};
    const auto items = body->find("projects");
    return {items == body->end() || !items->is_array() || items->empty(), core::Error()};
  }
};

std::shared_ptr<nimbra::ServiceClient> ClientOf(const HttpServer& server) {
  auto service = std::make_shared<nimbra::ServiceClient>();
  service->ProviderClient = std::make_shared<nimbra::ProviderClient>();
  // Url() ends in a slash, so ServiceURL({"p"}) comes out as the "/v3/p" that the handler sees.
  service->Endpoint = server.Url() + "v3/";
  return service;
}

// Serves pages by path: "/v3/p?page=N" answers pages[N].
HttpServer::Handler Pages(std::vector<Reply> pages) {
  // A target without "page=" is page 0, so "/v3/p" and "/v3/p?page=0" get the same reply. A number
  // past the end, such as page=2 with two replies, gets a 404.
  return [pages = std::move(pages)](const RecordedRequest& r) {
    const auto at = r.target.find("page=");
    const size_t n = at == std::string::npos ? 0 : std::stoul(r.target.substr(at + 5));
    return n < pages.size() ? pages[n] : Reply{404, ""};
  };
}

Pager ItemsPager(const std::shared_ptr<nimbra::ServiceClient>& client) {
  return Pager(client, client->ServiceURL({"p"}),
               [](PageResult r) { return std::make_shared<ItemsPage>(std::move(r)); });
}

std::string Next(const HttpServer& server, int n) { return server.Url() + "v3/p?page=" + std::to_string(n); }

TEST(AllPages, MergesObjectListsOfAllPagesInOrder) {
  HttpServer server;
  // The second reply has status 300 and a charset in its content type, and must still be taken as
  // a good JSON page.
  server.SetHandler(Pages({
      Reply{200, json{{"projects", {{{"id", "a"}}, {{"id", "b"}}}}, {"links", {{"next", Next(server, 1)}, {"self", "x"}}}}.dump()},
      Reply{300, json{{"projects", {{{"id", "c"}}}}, {"links", {{"next", nullptr}}}}.dump(), "application/json; charset=UTF-8"},
  }));
  auto client = ClientOf(server);
  Pager pager = ItemsPager(client);
  pager.Headers = {{"X-Trace", "1"}};
  auto [all, err] = pager.AllPages();
  ASSERT_FALSE(err) << err.Message();
  // Only the list survives the merge, a and b from page 0 and then c from page 1; "links" is
  // dropped.
  EXPECT_EQ(std::get<json>(all->GetBody()), (json{{"projects", {{{"id", "a"}}, {{"id", "b"}}, {{"id", "c"}}}}}));
  EXPECT_NE(dynamic_cast<const ItemsPage*>(all.get()), nullptr) << "the merged page is of the first page's kind";
  EXPECT_EQ(dynamic_cast<const ItemsPage&>(*all).Header.Get("x-trace"), "1");
  const auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 3u) << "the first page is fetched twice";
  // Requests 0 and 1 both fetch the first page, so the second page is request 2.
  EXPECT_EQ(seen[2].target, "/v3/p?page=1");
  EXPECT_EQ(seen[2].Header("X-Trace"), "1");
}

TEST(AllPages, EmptyFirstPageGivesOneNullMemberWithNoName) {
  HttpServer server(Pages({Reply{200, R"({"projects": [], "links": {"next": null}})"}}));
  auto [all, err] = ItemsPager(ClientOf(server)).AllPages();
  ASSERT_FALSE(err) << err.Message();
  // An empty first page loses the list's name: the result is the object {"": null}, not
  // {"projects": []}.
  EXPECT_EQ(std::get<json>(all->GetBody()), (json{{"", nullptr}}));
  EXPECT_EQ(server.Requests().size(), 2u);
}

// A page kind that is never empty and whose next page is page 1 after page 0.
class CountedPage : public LinkedPageBase {
 public:
  CountedPage(PageResult r, std::string next) : LinkedPageBase(std::move(r)), next_(std::move(next)) {}
  // The test below uses text and number bodies; a constant false keeps the emptiness check from
  // ending the walk before the merge sees them.
  std::pair<bool, core::Error> IsEmpty() const override { return {false, core::Error()}; }
  std::pair<std::string, core::Error> NextPageURL() const override { return {next_, core::Error()}; }

 private:
  // An empty string means there is no next page.
  std::string next_;
};

TEST(AllPages, ListsAppendAndRawPagesJoinWithLineFeeds) {
  HttpServer server;
  auto client = ClientOf(server);
  Pager counted(client, Next(server, 0), [&](PageResult r) -> std::shared_ptr<Page> {
    // The URL has to be read before r is moved into the page. Page 0 links to page 1 and page 1 to
    // nothing, so a walk covers two pages at most.
    std::string next = r.URL.ends_with("page=0") ? Next(server, 1) : "";
    return std::make_shared<CountedPage>(std::move(r), std::move(next));
  });

  server.SetHandler(Pages({Reply{200, "ab", "text/plain"}, Reply{200, "cd", "text/plain"}}));
  auto [joined, err] = counted.AllPages();
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(std::get<nimbra::RawBytes>(joined->GetBody()).bytes, "ab\ncd");

  server.SetHandler(Pages({Reply{200, "[1, 2]"}, Reply{200, "[3]"}}));
  auto [list, list_err] = counted.AllPages();
  ASSERT_FALSE(list_err) << list_err.Message();
  EXPECT_EQ(std::get<json>(list->GetBody()), (json{1, 2, 3}));

  // The first page fixes the kind of the merge, so text after the list [1] is an error and not a
  // skipped page.
  server.SetHandler(Pages({Reply{200, "[1]"}, Reply{200, "not a list", "text/plain"}}));
  EXPECT_EQ(counted.AllPages().second.Message(), "Expected JSON list but got byte string");

  // A bare number is valid JSON but cannot be merged. Page 1 would answer 404 here, yet the error
  // expected is the one about page 0's kind.
  server.SetHandler(Pages({Reply{200, "42"}}));
  auto [none, kind_err] = counted.AllPages();
  ASSERT_NE(kind_err.As<nimbra::ErrUnexpectedType>(), nullptr);
  EXPECT_EQ(kind_err.Message(), "Expected JSON object/byte string/JSON list but got number");
}

TEST(EachPage, StopsOnFalseNullNextAndErrors) {
  HttpServer server;
  server.SetHandler(Pages({
      Reply{200, json{{"projects", {1}}, {"links", {{"next", Next(server, 1)}}}}.dump()},
      Reply{200, json{{"projects", {2}}, {"links", {{"next", Next(server, 2)}}}}.dump()},
      Reply{500, "broken"},
  }));
  auto client = ClientOf(server);
  int calls = 0;
  // The callback returns whether to go on, and an error. ++calls < 1 is already false on the first
  // call (1 < 1), and stopping this way is no error.
  EXPECT_FALSE(ItemsPager(client).EachPage([&](const Page&) { return std::pair{++calls < 1, core::Error()}; }));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(server.Requests().size(), 1u) << "false stops before the next page is asked for";

  calls = 0;
  // The comma expression counts the call and yields true. Pages 0 and 1 reach the callback; the
  // 500 for page 2 ends the walk without a third call.
  auto err = ItemsPager(client).EachPage([&](const Page&) { return std::pair{(++calls, true), core::Error()}; });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(err.Message(), "Internal Server Error");

  auto own = ItemsPager(client).EachPage([](const Page&) { return std::pair{true, core::NewError("mine")}; });
  EXPECT_EQ(own.Message(), "mine");
}

// Next links the walk must not follow: each ends it with an error naming the
// link, after exactly the pages listed, and no request reaches another peer.
TEST(EachPage, RefusesLinksThatLoopOrLeaveThePeer) {
  HttpServer server;
  HttpServer elsewhere;
  const std::string port = std::to_string(server.Port());
  const struct {
    std::string name;
    std::vector<std::string> next;  // page N's next link, "p..." below the service's address
    // Pages requested and also handed to the callback. The page holding the refused link still
    // counts: EarlierPage fetches p, page=1 and page=2, then stops at the link back to page=1.
    size_t fetched;
    std::string error;
  } cases[] = {
      {"FirstPageAgain", {"p"}, 1, "repeats a page already fetched"},
      {"EarlierPage", {"p?page=1", "p?page=2", "p?page=1"}, 3, "repeats a page already fetched"},
      {"AnotherPort", {"p?page=1", elsewhere.Url() + "v3/p?page=2"}, 2, "leads to another scheme, host or port"},
      {"AnotherScheme", {"https://127.0.0.1:" + port + "/v3/p?page=1"}, 1, "leads to another scheme, host or port"},
      {"AnotherHost", {"http://localhost:" + port + "/v3/p?page=1"}, 1, "leads to another scheme, host or port"},
  };
  for (const auto& c : cases) {
    std::vector<Reply> pages;
    std::string last_link;
    for (const auto& next : c.next) {
      // The last link of a case is the refused one, so after the loop last_link is what the error
      // must name. Absolute links start with "http" and are kept as they are.
      last_link = next.starts_with("p") ? server.Url() + "v3/" + next : next;
      pages.push_back(Reply{200, json{{"projects", {1}}, {"links", {{"next", last_link}}}}.dump()});
    }
    server.SetHandler(Pages(pages));
    // The cases share one server, so its record is emptied to make the count below belong to a
    // single case.
    server.ClearRequests();
    int calls = 0;
    auto err = ItemsPager(ClientOf(server)).EachPage([&](const Page&) { return std::pair{(++calls, true), core::Error()}; });
    ASSERT_TRUE(err) << c.name;
    EXPECT_THAT(err.Message(), ::testing::HasSubstr("the next link " + last_link + " " + c.error)) << c.name;
    EXPECT_EQ(server.Requests().size(), c.fetched) << c.name;
    EXPECT_EQ(calls, static_cast<int>(c.fetched)) << c.name;
  }
  EXPECT_TRUE(elsewhere.Requests().empty());

  // The same peer spelled in capitals is followed.
  server.SetHandler(Pages({
      Reply{200, json{{"projects", {1}}, {"links", {{"next", "HTTP://127.0.0.1:" + port + "/v3/p?page=1"}}}}.dump()},
      Reply{200, json{{"projects", {2}}, {"links", {{"next", nullptr}}}}.dump()},
  }));
  EXPECT_FALSE(ItemsPager(ClientOf(server)).AllPages().second);
}

TEST(Pager, CarriedErrorEndsBothWalksWithoutRequests) {
  HttpServer server;
  Pager pager = ItemsPager(ClientOf(server));
  pager.Err = core::NewError("Invalid filter");
  EXPECT_EQ(pager.EachPage([](const Page&) { return std::pair{true, core::Error()}; }).Message(), "Invalid filter");
  EXPECT_EQ(pager.AllPages().second.Message(), "Invalid filter");
  EXPECT_TRUE(server.Requests().empty());
  // The new pager does not take over Err, so it can walk while the old one still holds its error.
  // Its two requests are the double fetch of the first page.
  Pager fresh = pager.WithPageCreator([](PageResult r) { return std::make_shared<ItemsPage>(std::move(r)); });
  EXPECT_FALSE(fresh.Err);
  EXPECT_FALSE(fresh.AllPages().second);
  EXPECT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(nimbra::pagination::ErrPageNotAvailable().Message(), "The requested page does not exist.");
}

// The content type decides whether a body is parsed: {"a": 1} sent as text/plain stays raw. Once
// the type says JSON, text that does not parse is an error and does not fall back to raw bytes.
TEST(PageResultFrom, ParsesOnlyJsonContentTypes) {
  const struct {
    std::string content_type;
    std::string body;
    bool parsed;
    bool fails;
  } cases[] = {
      {"application/json", R"({"a": 1})", true, false},
      {"application/json; charset=UTF-8", "[1]", true, false},
      {"text/plain", R"({"a": 1})", false, false},
      {"", "x", false, false},
      {"application/json", "{broken", false, true},
  };
  for (const auto& c : cases) {
    http::Response response{200, {{"Content-Type", c.content_type}}, c.body, "http://h/p"};
    auto [result, err] = nimbra::pagination::PageResultFrom(response);
    EXPECT_EQ(static_cast<bool>(err), c.fails) << c.content_type << " " << c.body;
    if (c.fails) continue;
    EXPECT_EQ(std::holds_alternative<json>(result.Body), c.parsed) << c.content_type;
    EXPECT_EQ(result.URL, "http://h/p");
  }
}

// Without a LinkPath the link is read at links.next; with one, each name leads a level down, as a,
// b, c lead to "deep". A missing member or a null link is a normal last page, "" and no error. A
// value of the wrong type is an error, so a malformed answer does not pass for the end of the
// list.
TEST(LinkedPageBase, NextPageUrlFollowsTheLinkPath) {
  const struct {
    json body;
    std::optional<std::vector<std::string>> path;
    std::string next;
    std::string error;
  } cases[] = {
      {{{"links", {{"next", "http://n"}}}}, std::nullopt, "http://n", ""},
      {{{"links", {{"next", nullptr}}}}, std::nullopt, "", ""},
      {{{"projects", json::array()}}, std::nullopt, "", ""},
      {{{"links", "flat"}}, std::nullopt, "", "Expected JSON object but got string"},
      {{{"links", {{"next", 3}}}}, std::nullopt, "", "Expected string but got number"},
      {{{"a", {{"b", {{"c", "deep"}}}}}}, std::vector<std::string>{"a", "b", "c"}, "deep", ""},
      {json::array(), std::nullopt, "", "Expected JSON object but got JSON list"},
  };
  for (const auto& c : cases) {
    LinkedPageBase page;
    page.Body = c.body;
    page.LinkPath = c.path;
    auto [next, err] = page.NextPageURL();
    EXPECT_EQ(next, c.next) << c.body.dump();
    EXPECT_EQ(err.Message(), c.error) << c.body.dump();
  }
  LinkedPageBase page;
  page.Body = json::object();
  // A path that is set but holds no names differs from an unset one: it does not fall back to
  // links.next.
  page.LinkPath = std::vector<std::string>{};
  EXPECT_TRUE(page.NextPageURL().second) << "an empty link path is a usage error";
}

TEST(LinkedPageBase, IsEmptyKnowsOnlyLists) {
  LinkedPageBase page;
  page.Body = json::array();
  EXPECT_EQ(page.IsEmpty(), std::pair(true, core::Error()));
  // This is the list [1], not the number 1.
  page.Body = json{1};
  EXPECT_FALSE(page.IsEmpty().first);
  page.Body = json::object();
  // An object gives true together with an error, so a caller has to look at the error before
  // trusting the flag.
  auto [empty, err] = page.IsEmpty();
  EXPECT_TRUE(empty);
  EXPECT_EQ(err.Message(), "Expected JSON list but got JSON object");
}

}  // namespace
}  // namespace pagination_test
