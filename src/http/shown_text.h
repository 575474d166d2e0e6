// Texts from the other side, as error messages may show them.
//
// An answer's body or a decoder's message about it can be huge, span lines,
// carry terminal control characters or echo a secret the request sent.
// MaskSecrets hides every form of the secrets; ShownText also cuts the text
// to one line of at most 1 KiB. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace http {

// How much of a text a message shows.
inline constexpr std::size_t kShownBytes = 1024;

// The text with each secret replaced by "xxxxx" in every form a request may
// have carried it or a server may echo it: as it is; percent-encoded, with
// upper- or lower-case hexadecimal digits and a space as "+" or "%20";
// JSON-escaped, non-ASCII characters as they are or as \uXXXX; HTML-escaped.
// Empty secrets are ignored. Where forms overlap, the longer one is masked.
std::string MaskSecrets(std::string_view text, const std::vector<std::string>& secrets);

// MaskSecrets of the text's first kShownBytes bytes (never splitting a UTF-8
// character; a secret starting there is masked whole), followed by
// "… (N bytes in all)" when the text is longer, with its control characters
// escaped as core::EscapeControls does with short forms (\n, \r, \t, \xNN,
// \uNNNN; invalid UTF-8 bytes as \xNN), so the result is one line of
// printable text.
std::string ShownText(std::string_view text, const std::vector<std::string>& secrets = {});

}  // namespace http
