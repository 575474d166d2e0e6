// Page requests and their results.
//
// PageResult: the Result of one page request and the URL that produced it.
// Functions here are as thread-safe as the service client they are given.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "core/error.h"
#include "http/http.h"
#include "nimbra/results.h"
#include "nimbra/service_client.h"

namespace nimbra::pagination {

struct PageResult : Result {
  std::string URL;
};

// The Result of an answer: a body whose "Content-Type" begins with
// "application/json" parsed as JSON (a parse error is returned), any other
// body kept as raw bytes; the answer's headers; the request's URL.
std::pair<PageResult, core::Error> PageResultFrom(const http::Response& response);

// GETs one page with `headers` added, accepting 200, 204 and 300; the body is
// left to the caller.
RequestOutcome Request(ServiceClient& client, const std::map<std::string, std::string>& headers,
                       const std::string& url);

}  // namespace nimbra::pagination
