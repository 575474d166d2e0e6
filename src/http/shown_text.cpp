#include "http/shown_text.h"

#include <algorithm>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/text.h"
#include "core/unicode.h"
#include "http/url.h"

namespace http {
namespace {

// The text with the hexadecimal digits of every %XX and \uXXXX escape in
// lower case. The length is kept, so a place in the folded text is the same
// place in the text: finding folded forms in it finds an escape whatever the
// case of its digits, even mixed within one echo.
std::string Folded(std::string_view text) {
  std::string out(text);
  auto lower = [&out](size_t from, size_t count) {
    for (size_t i = from; i < std::min(out.size(), from + count); ++i) {
      out[i] = core::AsciiLower(out[i]);
    }
  };
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '%') {
      lower(i + 1, 2);
    } else if (out[i] == '\\' && i + 1 < out.size() && out[i + 1] == 'u') {
      lower(i + 2, 4);
    }
  }
  return out;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string JsonEscaped(const std::string& secret, bool ascii) {
  const std::string quoted =
      nlohmann::json(secret).dump(-1, ' ', ascii, nlohmann::json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

std::string HtmlEscaped(const std::string& secret, std::string_view apostrophe) {
  std::string out;
  for (const char c : secret) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += apostrophe; break;
      default: out += c;
    }
  }
  return out;
}

// Every form of every secret, folded, longest first.
std::vector<std::string> Forms(const std::vector<std::string>& secrets) {
  std::vector<std::string> forms;
  for (const auto& secret : secrets) {
    if (secret.empty()) continue;
    const std::string query = QueryEscape(secret);  // space as "+"
    for (const std::string& form : {secret, query, ReplaceAll(query, "+", "%20"), JsonEscaped(secret, false),
                                    JsonEscaped(secret, true), HtmlEscaped(secret, "&#39;"),
                                    HtmlEscaped(secret, "&#x27;")}) {
      forms.push_back(Folded(form));
    }
  }
  std::ranges::sort(forms, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  return forms;
}

// The masked text of `text`'s bytes before `limit`, a secret starting before
// it masked whole; and how many bytes of `text` that covers.
std::pair<std::string, size_t> MaskedPrefix(std::string_view text, const std::vector<std::string>& secrets,
                                            size_t limit) {
  const std::vector<std::string> forms = Forms(secrets);
  limit = std::min(limit, text.size());
  // Where each form starts before the limit, found with find (fast over a
  // long text), which never looks past the last place such a start can end.
  const std::string folded = Folded(text.substr(0, forms.empty() ? limit : limit + forms.front().size() - 1));
  std::vector<std::pair<size_t, size_t>> found;  // start, length
  for (const auto& form : forms) {
    const std::string_view window = std::string_view(folded).substr(0, limit + form.size() - 1);
    for (auto at = window.find(form); at != std::string_view::npos; at = window.find(form, at + 1)) {
      found.emplace_back(at, form.size());
    }
  }
  // By start, the longest first at one start.
  std::ranges::sort(found, [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second > b.second;
  });
  std::string out;
  size_t done = 0;
  for (const auto& [start, length] : found) {
    if (start < done) continue;  // inside a masked one
    out.append(text.substr(done, start - done));
    out += "xxxxx";
    done = start + length;
  }
  if (done < limit) {
    out.append(text.substr(done, limit - done));
    done = limit;
  }
  return {std::move(out), done};
}

// The limit moved back to the start of the UTF-8 character it falls in.
size_t CharBoundary(std::string_view text, size_t limit) {
  if (limit >= text.size()) return text.size();
  for (int back = 0; back < 3 && limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80; ++back) {
    --limit;
  }
  return limit;
}

}  // namespace

std::string MaskSecrets(std::string_view text, const std::vector<std::string>& secrets) {
  return MaskedPrefix(text, secrets, text.size()).first;
}

std::string ShownText(std::string_view text, const std::vector<std::string>& secrets) {
  auto [shown, covered] = MaskedPrefix(text, secrets, CharBoundary(text, kShownBytes));
  std::string out = core::EscapeControls(shown, {.shortForms = true});
  if (covered < text.size()) out += fmt::format("… ({} bytes in all)", text.size());
  return out;
}

}  // namespace http
