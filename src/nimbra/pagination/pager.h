// Pager: walks the pages of one list request.
//
// EachPage hands each page to a callback; AllPages collects every page into
// one page of the same kind. A pager keeps no state between walks (each starts
// again from the initial URL) and may be walked from several threads at once
// when its service client may.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "core/error.h"
#include "nimbra/pagination/http.h"
#include "nimbra/service_client.h"

namespace nimbra::pagination {

// "The requested page does not exist."; returned by no operation here.
const core::Error& ErrPageNotAvailable();

// What every page kind offers.
class Page {
 public:
  virtual ~Page() = default;
  virtual const nimbra::Body& GetBody() const = 0;
  // Whether the page holds no item; a page kind that cannot tell fails.
  virtual std::pair<bool, core::Error> IsEmpty() const = 0;
  // The next page's URL, "" when there is none.
  virtual std::pair<std::string, core::Error> NextPageURL() const = 0;
};

// Wraps a fetched result into the list's page kind.
using PageCreator = std::function<std::shared_ptr<Page>(PageResult)>;

// Reads a fetched answer into the list's page kind, in place of
// PageResultFrom and the page creator: a list may read its answers its own
// way, for instance without ever holding a page's whole JSON tree.
using PageReader = std::function<std::pair<std::shared_ptr<Page>, core::Error>(http::Response)>;

class Pager {
 public:
  Pager(std::shared_ptr<ServiceClient> client, std::string initialURL, PageCreator createPage)
      : client(std::move(client)), initialURL(std::move(initialURL)), createPage(std::move(createPage)) {}

  // A failure found while the pager was built; every walk returns it.
  core::Error Err;
  // Extra headers for every page request.
  std::map<std::string, std::string> Headers;

  // Calls `handler` with each non-empty page in turn until it answers false,
  // there is no next page, or an error (returned unchanged) occurs. A next
  // link is not followed, and the walk fails naming it, when it repeats a URL
  // fetched in this walk or names another scheme, host or port than the page
  // it came from (the token would go there).
  core::Error EachPage(const std::function<std::pair<bool, core::Error>(const Page&)>& handler) const;

  // One page of the first page's kind holding every page's items: the lists
  // of object bodies merged under one member, lists appended, raw bytes
  // joined by line feeds. Fails with the walk's errors, or ErrUnexpectedType
  // for a body of another kind.
  std::pair<std::shared_ptr<Page>, core::Error> AllPages() const;

  // A pager with the same client and initial URL and the given creator;
  // Err and Headers are not carried over.
  Pager WithPageCreator(PageCreator creator) const { return Pager(client, initialURL, std::move(creator)); }

  // A pager with the same client, initial URL, Err and Headers whose pages
  // are read from their answers by `reader`.
  Pager WithPageReader(PageReader reader) const {
    Pager pager = *this;
    pager.readPage = std::move(reader);
    return pager;
  }

 private:
  std::pair<std::shared_ptr<Page>, core::Error> fetchNextPage(const std::string& url) const;

  std::shared_ptr<ServiceClient> client;
  std::string initialURL;
  PageCreator createPage;
  PageReader readPage;  // when set, in place of PageResultFrom and createPage
};

}  // namespace nimbra::pagination
