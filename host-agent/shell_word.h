// Single-quoted shell words, both ways. Header-only and standard C++ only, so the
// test shims that write shell scripts use the same quoting as vlhost.
#pragma once

#include <string>
#include <string_view>

namespace vlhost {

// `s` as one single-quoted shell word: it's -> 'it'\''s'.
inline std::string singleQuoted(std::string_view s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// The value a single-quoted shell word stands for ('it'\''s' -> it's); text that
// is not one such word stays as it is.
inline std::string shellUnquote(std::string_view text) {
  if (text.size() < 2 || text.front() != '\'' || text.back() != '\'') return std::string(text);
  std::string_view in = text.substr(1, text.size() - 2);
  std::string o;
  for (size_t i = 0; i < in.size();) {
    if (in.compare(i, 4, "'\\''") == 0) {
      o += '\'';
      i += 4;
    } else {
      o += in[i++];
    }
  }
  return o;
}

}  // namespace vlhost
