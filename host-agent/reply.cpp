// Reply lines on stdout.
#include <cstdio>
#include <cstdlib>

#include "reply.h"
#include "json.h"

namespace vlhost {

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
