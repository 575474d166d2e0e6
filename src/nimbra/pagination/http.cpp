/*
 * Sends the GET for one page of a listing and turns the answer into a PageResult; a pager calls
 * Request first and hands the response to PageResultFrom.
 */
#include "nimbra/pagination/http.h"

#include "nimbra/internal/json.h"

namespace nimbra::pagination {

std::pair<PageResult, core::Error> PageResultFrom(const http::Response& response) {
  PageResult page;
  page.URL = response.url;
  page.Header = response.headers;
  // A prefix test, so a value with parameters such as "application/json; charset=utf-8" is parsed
  // as well.
  if (response.headers.Get("Content-Type").starts_with("application/json")) {
    auto [value, err] = internal::ParseJSON(response.body);
    if (err) return {PageResult{}, err};
    page.Body = std::move(value);
  } else {
    page.Body = RawBytes{response.body};
  }
  return {std::move(page), core::Error()};
}

RequestOutcome Request(ServiceClient& client, const std::map<std::string, std::string>& headers,
                       const std::string& url) {
  RequestOpts options;
  options.MoreHeaders = headers;
  options.OkCodes = std::vector<int>{200, 204, 300};
  return client.Get(url, nullptr, &options);
}

}  // namespace nimbra::pagination
