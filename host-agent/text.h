// Text: quoting and error wording as our peers write them, white space,
// splitting, and UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vlhost {

// Double-quoted text with backslash escapes, as in "unknown command %q".
std::string quote(std::string_view s);

// The system's message for an errno value, in lower case ("no such file or directory").
std::string errText(int err);
// "<op> <path>: <errText>", e.g. "open /x/env: permission denied".
std::string pathError(std::string_view op, std::string_view path, int err);

// White space removed at both ends (ASCII and the Unicode spaces).
std::string trim(std::string_view s);
// Split at runs of white space (ASCII and the Unicode spaces); no empty fields.
std::vector<std::string> fields(std::string_view s);
// The lines of `text` without their "\n"; a last line without one counts too.
std::vector<std::string> splitLines(std::string_view text);
// Every field between `sep`s, empty ones included ("" gives one empty field).
std::vector<std::string> splitOn(std::string_view s, char sep);
// A-Z turned into a-z; every other byte stays.
std::string lowerAscii(std::string s);
// Every run of bytes that is not valid UTF-8 replaced by one "?".
std::string sanitizeUTF8(std::string_view s);

// One UTF-8 sequence at s[i] (i < s.size()): its code point and length, or cp -1
// and len 1 when invalid (overlong forms, surrogates and code points past U+10FFFF
// are invalid).
struct Rune {
  int32_t cp;
  size_t len;
};
Rune decodeRune(std::string_view s, size_t i);
// The white space of trim and fields: ASCII and the Unicode spaces.
bool isSpaceRune(int32_t r);
// True when every byte of `s` belongs to a valid UTF-8 sequence.
bool utf8Valid(std::string_view s);
// The UTF-8 form of a code point (up to U+10FFFF) appended to `out`.
void appendUTF8(std::string& out, char32_t cp);

}  // namespace vlhost
