// core text helpers: ASCII letter case and trimming, for the names, keys and
// keywords every module compares or writes. Letters outside A-Z and a-z are
// left alone (no locale is consulted). Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace core {

constexpr bool IsAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr char AsciiLower(char c) { return IsAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char AsciiUpper(char c) { return IsAsciiLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

// `text` with every ASCII letter in lower (upper) case.
std::string AsciiLowerCase(std::string_view text);
std::string AsciiUpperCase(std::string_view text);

// True when `a` and `b` differ at most in the case of ASCII letters.
bool EqualFoldAscii(std::string_view a, std::string_view b);

// `text` without the leading and trailing characters found in `chars`; a
// view into `text`.
std::string_view Trim(std::string_view text, std::string_view chars = " \t\r\n");

// JSON text cut into values by following only strings and nesting, for
// readers that hand the pieces to a JSON reader, which judges them; npos when
// the text ends first. The offset just past the string whose opening quote is
// text[at]; the offset just past the object or array that opens at text[at]
// (a '{' or '[', its brackets not matched by kind); the first offset from
// `at` that holds no JSON white space.
std::size_t JsonStringEnd(std::string_view text, std::size_t at);
std::size_t JsonContainerEnd(std::string_view text, std::size_t at);
std::size_t SkipJsonSpace(std::string_view text, std::size_t at);

}  // namespace core
