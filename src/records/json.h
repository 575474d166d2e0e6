// JSON forms of the records, read from and written through their field tables.
//
// Encoding writes one object per record with every persisted field in table
// order under its JSON key; an absent field is null, calendar values are
// their text forms, invalid UTF-8 in a text is replaced by U+FFFD.
//
// Decoding is streamed (no document is built) and follows these rules: keys
// match JSON keys without regard to ASCII letter case; unknown keys are
// ignored; fields without a key keep their value; null makes a nullable field
// absent and leaves a plain one unchanged, except a plain calendar field,
// which fails as the text null does; integer fields take JSON integers in the
// int64 range only, real fields any number in range, texts strings, truth
// values booleans, calendar fields the text forms. A value of the wrong type
// fails the whole decode. A list is a JSON array of objects, and the JSON
// null as a whole is an empty list; anything else fails. Errors carry the
// decoder's message (syntax errors the JSON parser's text). All functions
// are reentrant.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "records/formular.h"
#include "records/person.h"
#include "records/timesheet_row.h"
#include "records/unit.h"

namespace records {

// Decodes one record into `out`, keeping the fields the text has no key for.
core::Error DecodeJson(std::string_view json, Unit& out);
core::Error DecodeJson(std::string_view json, Person& out);
core::Error DecodeJson(std::string_view json, Formular& out);
core::Error DecodeJson(std::string_view json, TimesheetRow& out);

// Decodes a list into `out`, which is emptied first. On failure `out` holds
// the records decoded before the fault; callers treat it as garbage.
core::Error DecodeJson(std::string_view json, Units& out);
core::Error DecodeJson(std::string_view json, People& out);
core::Error DecodeJson(std::string_view json, Formulars& out);

// Decodes a list of units as DecodeJson does, but hands each unit to `each`
// as soon as its object closes instead of keeping it, so that a long list is
// read with one unit in memory; the unit passed is reused for the next one
// (`each` may move from it). Fails as DecodeJson does, with the same
// messages; `each` has then seen the units before the fault. The list is
// read by a fast reader first (internal/units_read.h), which leaves to the
// streamed decoder whatever it is not sure of; every value and message is
// the streamed decoder's.
core::Error DecodeJsonEach(std::string_view json, const std::function<void(Unit&)>& each);

// Compact JSON text of a record or a list.
std::string EncodeJson(const Unit& unit);
std::string EncodeJson(const Units& units);
std::string EncodeJson(const Person& person);
std::string EncodeJson(const People& people);
std::string EncodeJson(const Formular& formular);
std::string EncodeJson(const Formulars& formulars);
std::string EncodeJson(const TimesheetRow& row);

// nlohmann hooks, so records can be placed in an ordered_json value.
void to_json(nlohmann::ordered_json& json, const Unit& unit);
void to_json(nlohmann::ordered_json& json, const Person& person);
void to_json(nlohmann::ordered_json& json, const Formular& formular);
void to_json(nlohmann::ordered_json& json, const TimesheetRow& row);

}  // namespace records
