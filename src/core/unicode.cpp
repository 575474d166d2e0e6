#include "core/unicode.h"

#include <fmt/core.h>
#include <utf8proc.h>

namespace core {

Rune DecodeRune(std::string_view text) {
  // ASCII and the two-byte forms (the Latin, Greek and Cyrillic letters of
  // most names) here, the longer ones by utf8proc.
  if (!text.empty()) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return Rune{lead, 1, true};
    const auto next = text.size() > 1 ? static_cast<unsigned char>(text[1]) : 0u;
    if (lead >= 0xC2 && lead <= 0xDF && (next & 0xC0) == 0x80) {
      return Rune{static_cast<char32_t>((lead & 0x1Fu) << 6 | (next & 0x3Fu)), 2, true};
    }
  }
  utf8proc_int32_t c = 0;
  const utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                              static_cast<utf8proc_ssize_t>(text.size()), &c);
  if (n <= 0) return Rune{};
  return Rune{static_cast<char32_t>(c), static_cast<std::size_t>(n), true};
}

void AppendRune(std::string& out, char32_t c) {
  // The one- and two-byte forms here, the Latin and Cyrillic letters of the
  // names among them.
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
    return;
  }
  if (c < 0x800) {
    const char pair[2] = {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(pair, 2);
    return;
  }
  utf8proc_uint8_t buffer[4];
  const utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

bool IsWhiteSpace(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

char32_t SimpleUpperCase(char32_t c) {
  // utf8proc maps U+00DF to U+1E9E, which the character data does not: there
  // sharp s has no simple upper-case form.
  if (c == 0xDF) return c;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
}

char32_t SimpleLowerCase(char32_t c) {
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

std::string LowerCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Rune rune = DecodeRune(text);
    if (rune.valid) AppendRune(out, SimpleLowerCase(rune.code));
    else out += text.front();
    text.remove_prefix(rune.size);
  }
  return out;
}

namespace {

// The short form of a C0 control, or nothing.
std::string_view ShortForm(char32_t c) {
  switch (c) {
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: return {};
  }
}

}  // namespace

std::string EscapeControls(std::string_view text, EscapeOptions options) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Rune rune = DecodeRune(text);
    const char32_t c = rune.code;
    if (!rune.valid) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text.front()));
    } else if (c < 0x20 || c == 0x7F) {
      const std::string_view shortForm = options.shortForms ? ShortForm(c) : std::string_view();
      if (shortForm.empty()) out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
      else out += shortForm;
    } else if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      out.append(text.substr(0, rune.size));
    }
    text.remove_prefix(rune.size);
  }
  return out;
}

}  // namespace core
