// core unicode: the characters of UTF-8 text, their white space property,
// their simple case mappings and the escaping of control characters for
// display. This is the one wrapper of utf8proc; no other
// module includes it. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace core {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// The character at the start of UTF-8 text.
struct Rune {
  char32_t code = kReplacementCharacter;
  std::size_t size = 1;  // bytes it takes; 1 for an invalid byte
  bool valid = false;    // false: the first byte starts no valid UTF-8 sequence
};

// The first character of a non-empty `text`; an invalid sequence gives
// U+FFFD, one byte long, not valid.
Rune DecodeRune(std::string_view text);

// Appends the UTF-8 encoding of `c`.
void AppendRune(std::string& out, char32_t c);

// The Unicode White_Space property: tab to carriage return, U+0085 and the
// categories Zs, Zl and Zp.
bool IsWhiteSpace(char32_t c);

// False when no white space character's UTF-8 encoding starts with `byte`
// (ASCII's do, and those of U+0085 and U+00A0, U+1680, U+2000 to U+3000), so
// that a scan for white space may pass such a byte by without decoding it.
constexpr bool MayStartWhiteSpace(unsigned char byte) {
  return byte < 0x80 || byte == 0xC2 || byte == 0xE1 || byte == 0xE2 || byte == 0xE3;
}

// The simple one-to-one case mappings of the Unicode character data; a
// character without one maps to itself (so U+00DF, sharp s, stays as it is in
// upper case).
char32_t SimpleUpperCase(char32_t c);
char32_t SimpleLowerCase(char32_t c);

// `text` with every character in its simple lower-case form; bytes that are
// not valid UTF-8 are kept as they are.
std::string LowerCase(std::string_view text);

struct EscapeOptions {
  // Line feed, carriage return and tab as \n, \r and \t instead of \x0a,
  // \x0d and \x09.
  bool shortForms = false;
};

// `text` with its control characters made visible, so that it prints as one
// line that cannot drive a terminal: C0 controls and DEL as \xNN, C1 controls
// (U+0080 to U+009F) as \u00NN, the line and paragraph separators U+2028 and
// U+2029 as \u2028 and \u2029, and every byte that starts no valid UTF-8
// sequence as \xNN (hexadecimal digits in lower case). Everything else,
// backslashes included, stays as it is: the result is valid UTF-8 free of
// controls, so escaping it again changes nothing.
std::string EscapeControls(std::string_view text, EscapeOptions options = {});

}  // namespace core
