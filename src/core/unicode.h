// core unicode: the characters of UTF-8 text, their white space property and
// their simple case mappings. This is the one wrapper of utf8proc; no other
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

// The simple one-to-one case mappings of the Unicode character data; a
// character without one maps to itself (so U+00DF, sharp s, stays as it is in
// upper case).
char32_t SimpleUpperCase(char32_t c);
char32_t SimpleLowerCase(char32_t c);

// `text` with every character in its simple lower-case form; bytes that are
// not valid UTF-8 are kept as they are.
std::string LowerCase(std::string_view text);

}  // namespace core
