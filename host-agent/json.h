// JSON values, the writer in our peers' exact byte form, and the one nesting
// limit for every JSON text read.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vlhost {

// The zero time as our peers write it in JSON (an unset timestamp).
inline constexpr const char* kZeroTime = "0001-01-01T00:00:00Z";

// Values keep insertion order. A record (struct-like) is built in its field
// order; a map is built as `Map`, whose keys come out in ascending byte order.
using Json = nlohmann::ordered_json;
using Map = std::map<std::string, Json>;

// ---- JSON writing ---------------------------------------------------------
// Compact JSON in the exact byte form of our peers: escapes ", \, control
// characters, U+2028/U+2029; invalid UTF-8 becomes U+FFFD; with escapeHTML
// also <, > and & as \u003c, \u003e, \u0026. No trailing newline.
std::string encode(const Json& v, bool escapeHTML = true);
// A JSON text to embed verbatim; the writers compact it (and escape it like the
// rest of the output). Text that is not valid JSON is written as null.
Json rawJson(std::string_view text);

// ---- JSON nesting ---------------------------------------------------------
// One nesting limit for every JSON text from outside (agent and socket lines,
// other programs' output, files others may write): 64 levels of arrays and
// objects, as the C interface has it. Deeper text is refused before anything
// walks it, so no reader, copy or writer can run out of stack on it.
inline constexpr size_t kMaxJsonDepth = 64;
// Our own records and files hold such a value a few levels down (state.json's
// "pending", an input record's "line"), so they are read and written with room
// for twice the limit; the writer puts null for anything nested deeper still.
inline constexpr size_t kMaxOwnJsonDepth = 2 * kMaxJsonDepth;
// True when no array or object in `text` is nested deeper than `limit` (text in
// strings does not count; the text need not be valid JSON).
bool jsonDepthWithin(std::string_view text, size_t limit = kMaxJsonDepth);
// J::parse without exceptions: discarded for invalid text and for text nested
// deeper than `limit`.
template <class J = Json>
J parseJson(std::string_view text, size_t limit = kMaxJsonDepth) {
  if (!jsonDepthWithin(text, limit)) return J(J::value_t::discarded);
  return J::parse(text, nullptr, false);
}

}  // namespace vlhost
