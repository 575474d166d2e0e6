#include "nimbra/internal/listing_read.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <utility>

#include <simdjson.h>

#include "core/text.h"
#include "nimbra/internal/json.h"

namespace nimbra::internal {
namespace {

namespace dom = simdjson::dom;
using identity::v3::projects::ExtraFilter;
using identity::v3::projects::Project;

// Elements nested deeper are left to the other readers, which bound the
// whole page at kMaxJSONDepth levels.
constexpr std::size_t kListedProjectDepth = 64;

// The project members DecodeProject reads into fields, by their exact names.
enum class listedField { kIsDomain, kDescription, kDomainID, kEnabled, kID, kName, kParentID, kCount };
struct listedName {
  std::string_view name;
  listedField field;
};
constexpr std::array<listedName, 7> kListedNames = {{{"id", listedField::kID},
                                                     {"name", listedField::kName},
                                                     {"domain_id", listedField::kDomainID},
                                                     {"parent_id", listedField::kParentID},
                                                     {"enabled", listedField::kEnabled},
                                                     {"description", listedField::kDescription},
                                                     {"is_domain", listedField::kIsDomain}}};
// Names the decoder matches, or leaves out of Extra, in any letter case.
constexpr std::array<std::string_view, 11> kCaseFoldedNames = {
    "is_domain", "description", "domain_id", "enabled", "id", "name", "parent_id",
    "isdomain",  "domainid",    "parentid",  "extra"};

// One parser per thread, reused from element to element and from page to
// page, its nesting bounded; null when that bound could not be set.
dom::parser* ListingParser() {
  thread_local dom::parser parser;
  if (parser.max_depth() != kListedProjectDepth &&
      parser.allocate(1 << 12, kListedProjectDepth) != simdjson::SUCCESS) {
    return nullptr;
  }
  return &parser;
}

// Whether an element's text may hold the number -0, which the library's
// reader makes a signed zero (0 is an unsigned one): a '-' then a '0' where
// a value begins. White space between is not looked through, so that any
// doubt leaves zeros to the other reader.
bool MayHoldNegativeZero(std::string_view element) {
  for (std::size_t at = element.find('-'); at != std::string_view::npos; at = element.find('-', at + 1)) {
    if (at + 1 < element.size() && element[at + 1] == '0') return true;
  }
  return false;
}

// The JSON value the library's parser builds of `value` (non-negative
// integers unsigned, as its reader makes them); false where that is not
// certain: a number with a fraction or an exponent, or a zero when the
// element may hold a -0.
bool BuildJSON(dom::element value, bool signedZeros, nlohmann::json& out) {
  switch (value.type()) {
    case dom::element_type::OBJECT:
      out = nlohmann::json::object();
      for (const auto [key, member] : dom::object(value)) {
        if (!BuildJSON(member, signedZeros, out[std::string(key)])) return false;
      }
      return true;
    case dom::element_type::ARRAY:
      out = nlohmann::json::array();
      for (const dom::element item : dom::array(value)) {
        if (!BuildJSON(item, signedZeros, out.emplace_back())) return false;
      }
      return true;
    case dom::element_type::INT64: {
      const std::int64_t n = value.get_int64().value_unsafe();
      if (n == 0 && signedZeros) return false;
      out = n >= 0 ? nlohmann::json(static_cast<std::uint64_t>(n)) : nlohmann::json(n);
      return true;
    }
    case dom::element_type::UINT64:
      out = value.get_uint64().value_unsafe();
      return true;
    case dom::element_type::STRING:
      out = std::string(value.get_string().value_unsafe());
      return true;
    case dom::element_type::BOOL:
      out = value.get_bool().value_unsafe();
      return true;
    case dom::element_type::NULL_VALUE:
      out = nullptr;
      return true;
    default:
      return false;
  }
}

// A declared member into its field as DecodeProject does: null leaves the
// field as it was.
bool StoreField(listedField field, dom::element value, Project& out) {
  if (value.is_null()) return true;
  bool* flag = field == listedField::kIsDomain ? &out.IsDomain : field == listedField::kEnabled ? &out.Enabled : nullptr;
  if (flag != nullptr) {
    if (!value.is_bool()) return false;
    *flag = value.get_bool().value_unsafe();
    return true;
  }
  if (!value.is_string()) return false;
  std::string* text = field == listedField::kDescription ? &out.Description
                      : field == listedField::kDomainID  ? &out.DomainID
                      : field == listedField::kID        ? &out.ID
                      : field == listedField::kName      ? &out.Name
                                                         : &out.ParentID;
  text->assign(value.get_string().value_unsafe());
  return true;
}

bool IsCaseFolded(std::string_view name) {
  for (const std::string_view folded : kCaseFoldedNames) {
    if (core::EqualFoldAscii(name, folded)) return true;
  }
  return false;
}

bool DecodeListedProject(dom::object object, bool signedZeros, const ExtraFilter& keep, Project& out) {
  std::bitset<static_cast<std::size_t>(listedField::kCount)> seen;
  for (const auto [key, value] : object) {
    const auto* declared = std::ranges::find(kListedNames, key, &listedName::name);
    if (declared != kListedNames.end()) {
      const auto at = static_cast<std::size_t>(declared->field);
      if (seen.test(at) || !StoreField(declared->field, value, out)) return false;
      seen.set(at);
      continue;
    }
    if (IsCaseFolded(key)) return false;
    if (keep && !keep(key)) continue;
    if (!BuildJSON(value, signedZeros, out.Extra[std::string(key)])) return false;
  }
  return true;
}

// The elements of the list whose '[' is text[at], each decoded and handed to
// `take` as it is read; the offset of its ']', or npos where the list is not one this
// reader reads.
std::size_t ReadListedProjects(std::string_view text, std::size_t at, const ExtraFilter& keep,
                               const std::function<void(Project&&)>& take) {
  dom::parser* parser = ListingParser();
  if (parser == nullptr) return std::string_view::npos;
  at = core::SkipJsonSpace(text, at + 1);
  if (at < text.size() && text[at] == ']') return at;
  for (;;) {
    if (at == text.size() || text[at] != '{') return std::string_view::npos;
    const std::size_t end = core::JsonContainerEnd(text, at);
    if (end == std::string_view::npos) return end;
    // The parser reads SIMDJSON_PADDING bytes past the element: the rest of
    // the text serves while it is that long, the last elements are copied.
    const bool padded = text.size() - end >= simdjson::SIMDJSON_PADDING;
    dom::object object;
    Project project;
    if (parser->parse(text.data() + at, end - at, !padded).get(object) != simdjson::SUCCESS ||
        !DecodeListedProject(object, MayHoldNegativeZero(text.substr(at, end - at)), keep, project)) {
      return std::string_view::npos;
    }
    take(std::move(project));
    at = core::SkipJsonSpace(text, end);
    if (at < text.size() && text[at] == ']') return at;
    if (at == text.size() || text[at] != ',') return std::string_view::npos;
    at = core::SkipJsonSpace(text, at + 1);
  }
}

// The offset just past the value at text[at], found by its first character
// only (the JSON reader judges it later); npos when the text ends first.
std::size_t ValueEnd(std::string_view text, std::size_t at) {
  if (at == text.size()) return std::string_view::npos;
  if (text[at] == '{' || text[at] == '[') return core::JsonContainerEnd(text, at);
  if (text[at] == '"') return core::JsonStringEnd(text, at);
  return text.find_first_of(",}] \t\r\n", at);
}

}  // namespace

bool ReadProjectPage(std::string_view text, const ExtraFilter& keep, const std::function<void(Project&&)>& take,
                     nlohmann::json& rest) {
  std::size_t at = core::SkipJsonSpace(text, 0);
  if (at == text.size() || text[at] != '{') return false;
  std::size_t open = std::string_view::npos;  // the list's '['
  std::size_t close = 0;                      // its ']'
  at = core::SkipJsonSpace(text, at + 1);
  while (at < text.size() && text[at] == '"') {
    const std::size_t keyEnd = core::JsonStringEnd(text, at);
    if (keyEnd == std::string_view::npos) break;
    const std::string_view name = text.substr(at + 1, keyEnd - at - 2);
    at = core::SkipJsonSpace(text, keyEnd);
    if (name.find('\\') != std::string_view::npos || at == text.size() || text[at] != ':') break;
    at = core::SkipJsonSpace(text, at + 1);
    if (name == "projects") {
      if (open != std::string_view::npos || at == text.size() || text[at] != '[') break;
      open = at;
      close = ReadListedProjects(text, at, keep, take);
      if (close == std::string_view::npos) break;
      at = close + 1;
    } else {
      at = ValueEnd(text, at);
      if (at == std::string_view::npos) break;
    }
    at = core::SkipJsonSpace(text, at);
    if (at == text.size() || text[at] != ',') {
      // The page's end, read with the rest of the page below.
      if (open == std::string_view::npos || close == std::string_view::npos) break;
      // The page without the list's elements, read as the other reader reads it.
      std::string without(text.substr(0, open + 1));
      without.append(text.substr(close));
      auto [value, err] = ParseJSON(without);
      if (err) break;
      rest = std::move(value);
      return true;
    }
    at = core::SkipJsonSpace(text, at + 1);
  }
  return false;
}

}  // namespace nimbra::internal
