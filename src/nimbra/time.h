// Timestamps of the identity answers: RFC 3339 text and the v2.0 "expires" form.
//
// libstdc++ 12 has no std::chrono::parse, so the two fixed forms are read by
// hand here. Pure functions; thread-safe.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace nimbra {

// An instant with nanosecond precision, UTC.
using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

namespace internal {

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)". Fails with a plain
// error quoting the text when it is not of that form or its year lies outside
// 1678 to 2261 (what a Timestamp holds).
std::pair<Timestamp, core::Error> ParseRFC3339(std::string_view text);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction]Z" (UTC only). Fails like ParseRFC3339.
std::pair<Timestamp, core::Error> ParseUTCZ(std::string_view text);

// "2024-05-01T12:00:00.5Z": UTC, the fraction only as long as it needs to be.
std::string FormatRFC3339(Timestamp t);

}  // namespace internal
}  // namespace nimbra
