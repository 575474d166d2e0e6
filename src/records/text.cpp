/*
 * Escapes text for HTML in one pass, so the ampersand of a reference just written is not escaped
 * again, and trims text in place.
 */
#include "records/text.h"

#include "core/text.h"

namespace records {

std::string HtmlEscape(std::string_view text) {
  std::string out;
  // A lower bound, since a replaced character takes more room.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void TrimSpaces(std::string& text) { text = core::Trim(text, " "); }

}  // namespace records
