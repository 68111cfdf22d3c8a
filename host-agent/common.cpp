#include "common.h"

#include <cstdio>
#include <cstdlib>

namespace vlhost {

std::string quote(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string q = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': q += "\\\""; break;
      case '\\': q += "\\\\"; break;
      case '\n': q += "\\n"; break;
      case '\r': q += "\\r"; break;
      case '\t': q += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          q += "\\x";
          q += hex[c >> 4];
          q += hex[c & 15];
        } else {
          q += static_cast<char>(c);
        }
    }
  }
  return q + "\"";
}

void out(const Json& v) {
  std::string line = encode(v, false);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void die(const std::string& code, const std::string& error) {
  Map m{{"code", code}, {"error", error}, {"ok", false}};
  out(Json(m));
  std::exit(1);
}

}  // namespace vlhost

namespace vlhost {
// Interim writer; replaced by the exact one.
std::string encode(const Json& v, bool) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }
}  // namespace vlhost
