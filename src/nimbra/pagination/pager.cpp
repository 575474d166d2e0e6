/*
 * Walks a listing by fetching a page, giving it to a handler and following the link it names.
 * EachPage is the loop; AllPages fetches the first page to learn the kind of body, then runs
 * EachPage with a handler that collects into one body of that kind. Both keep their progress in
 * local variables, so walks share only the pager's settings.
 */
#include "nimbra/pagination/pager.h"

#include <set>

#include "http/url.h"
#include "nimbra/errors.h"

namespace nimbra::pagination {
namespace {

core::Error UnexpectedType(std::string expected, const nimbra::Body& body) {
  auto err = std::make_shared<ErrUnexpectedType>();
  err->Expected = std::move(expected);
  err->Actual = BodyKindName(body);
  return core::Error(std::move(err));
}

}  // namespace

const core::Error& ErrPageNotAvailable() {
  static const core::Error err = core::NewError("The requested page does not exist.");
  return err;
}

std::pair<std::shared_ptr<Page>, core::Error> Pager::fetchNextPage(const std::string& url) const {
  auto [response, err] = Request(*client, Headers, url);
  if (err) return {nullptr, err};
  if (readPage) return readPage(std::move(*response));
  auto [result, result_err] = PageResultFrom(*response);
  if (result_err) return {nullptr, result_err};
  return {createPage(std::move(result)), core::Error()};
}

core::Error Pager::EachPage(const std::function<std::pair<bool, core::Error>(const Page&)>& handler) const {
  if (Err) return Err;
  std::string url = initialURL;
  std::set<std::string> fetched;
  while (true) {
    // The starting URL is recorded too, so a page that links to itself, or a cycle A, B, A, ends
    // in an error after each page was handled once. URLs are compared as exact text.
    fetched.insert(url);
    auto [page, err] = fetchNextPage(url);
    if (err) return err;
    auto [empty, empty_err] = page->IsEmpty();
    if (empty_err) return empty_err;
    // An empty page ends the walk before the handler sees it, even if it names a next page.
    if (empty) return {};
    auto [more, handler_err] = handler(*page);
    if (handler_err) return handler_err;
    if (!more) return {};
    auto [next, next_err] = page->NextPageURL();
    if (next_err) return next_err;
    if (next.empty()) return {};
    // A link back to a fetched page would walk for ever; one to another peer
    // would carry the token there, maybe over plain HTTP.
    if (fetched.contains(next)) {
      return core::Errorf("nimbra: the next link {} repeats a page already fetched in this listing",
                          http::Redacted(next, false));
    }
    if (!http::SameOrigin(next, url)) {
      return core::Errorf("nimbra: the next link {} leads to another scheme, host or port than the page {}; not followed",
                          http::Redacted(next, false), http::Redacted(url, false));
    }
    url = std::move(next);
  }
}

std::pair<std::shared_ptr<Page>, core::Error> Pager::AllPages() const {
  if (Err) return {nullptr, Err};
  // This page only decides how to merge. EachPage starts again from the initial URL, so collecting
  // three pages, the last without a next link, takes four page requests.
  auto [first, err] = fetchNextPage(initialURL);
  if (err) return {nullptr, err};

  nimbra::Body merged;
  const auto* json = std::get_if<nlohmann::json>(&first->GetBody());
  if (json != nullptr && json->is_object()) {
    std::string key;
    auto items = nlohmann::json::array();
    err = EachPage([&](const Page& page) -> std::pair<bool, core::Error> {
      const auto* body = std::get_if<nlohmann::json>(&page.GetBody());
      if (body == nullptr || !body->is_object()) return {false, UnexpectedType("JSON object", page.GetBody())};
      for (const auto& [name, value] : body->items()) {
        if (name.ends_with("links") || !value.is_array()) continue;
        // The last list seen names the merged member: {"a":[1]} and then {"a":[2]} give
        // {"a":[1,2]}.
        key = name;
        items.insert(items.end(), value.begin(), value.end());
      }
      return {true, core::Error()};
    });
    // With no item collected the member's value is null, not an empty list.
    merged = nlohmann::json{{key, items.empty() ? nlohmann::json() : std::move(items)}};
  } else if (json != nullptr && json->is_array()) {
    auto items = nlohmann::json::array();
    err = EachPage([&](const Page& page) -> std::pair<bool, core::Error> {
      const auto* list = std::get_if<nlohmann::json>(&page.GetBody());
      if (list == nullptr || !list->is_array()) return {false, UnexpectedType("JSON list", page.GetBody())};
      items.insert(items.end(), list->begin(), list->end());
      return {true, core::Error()};
    });
    merged = std::move(items);
  } else if (std::holds_alternative<RawBytes>(first->GetBody())) {
    std::string bytes;
    bool first_page = true;
    err = EachPage([&](const Page& page) -> std::pair<bool, core::Error> {
      const auto* raw = std::get_if<RawBytes>(&page.GetBody());
      if (raw == nullptr) return {false, UnexpectedType("byte string", page.GetBody())};
      // A flag decides, not whether bytes is empty, because a page without bytes still counts: the
      // pages "" and "b" give a line feed and then "b".
      if (!first_page) bytes += '\n';
      bytes += raw->bytes;
      first_page = false;
      return {true, core::Error()};
    });
    merged = RawBytes{std::move(bytes)};
  } else {
    return {nullptr, UnexpectedType("JSON object/byte string/JSON list", first->GetBody())};
  }
  // One check serves all three merges; after a failed walk the part collected so far is dropped.
  if (err) return {nullptr, err};

  PageResult all;
  all.Body = std::move(merged);
  // The merged page's headers are the pager's own extra request headers, not those of an answer,
  // and its URL stays empty.
  for (const auto& [name, value] : Headers) all.Header.Add(name, value);
  return {createPage(std::move(all)), core::Error()};
}

}  // namespace nimbra::pagination
