// unitDirectory: the client of the organisation's unit directory web service.
//
// GetUnits fetches the whole unit list with one GET of
// https://HOST/api/1/units.json, HOST being the one given to SetHost or else
// the one built in, sending the API key as the query parameter "api_key", and
// computes the unit tree; EachUnit hands the units over one at a time instead. Requests go over the shared http transport (TLS
// always verified, connect and stall time-outs). The key is a secret: no error
// message shows it, neither in the address nor in an echoed answer.
//
// Thread safety: SetApiKey, SetCAFile and SetHost are called once, before any request;
// afterwards GetUnits and getItems may run on any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "records/unit.h"

namespace unitDirectory {

// Replaces the API key that every later request sends.
void SetApiKey(std::string newApiKey);

// Replaces the PEM bundle of the authorities that verify the directory (in
// place of CURL_CA_BUNDLE and the system's); empty: those.
void SetCAFile(std::string newCAFile);

// Replaces the host (host or host:port) that GetUnits asks; an empty one
// leaves it to the built-in host.
void SetHost(std::string newHost);

// The host this build was made for (the UNIT_DIRECTORY_HOST setting); empty
// when it was made for none.
std::string_view BuiltInHost();

// The units of the directory with their tree computed. On failure returns the
// error with whatever the list held then (callers ignore it). The status of
// the answer comes first: one that is not 2xx fails, whatever its body.
// Fails without a request ("no unit directory host: ...") when neither
// SetHost nor the build gave a host.
// Throws core::Fatal "Not full units list. ..." when a parent is missing.
std::pair<records::Units, core::Error> GetUnits();

// GetUnits without the list: each unit is handed to `each` as soon as it is
// decoded, so that the list is never held (the unit passed is reused for the
// next; `each` may move from it). Asks, fails and throws as GetUnits does,
// with the same messages; the check of the parents is made once every unit
// was handed over, and no tree is computed.
core::Error EachUnit(const std::function<void(records::Unit&)>& each);

// One GET of `url`, its query re-encoded with "api_key" added, the body
// decoded into `items`. Fails with the transport's error (which names the
// address without its query), for a status other than 2xx with "the unit
// directory answered 403 Forbidden: <body>", or with "Cannot parse: <body>:
// \"<decoder message>\"", the texts shown on one line, cut to 1 KiB with the size said, and with
// the API key masked in every form (http::ShownText).
core::Error getItems(records::Units& items, std::string_view url);

namespace internal {
// GetUnits from another units address (tests aim it at a local server).
std::pair<records::Units, core::Error> getUnitsFrom(std::string_view url);
// EachUnit from another units address.
core::Error eachUnitFrom(std::string_view url, const std::function<void(records::Unit&)>& each);
}  // namespace internal

}  // namespace unitDirectory
