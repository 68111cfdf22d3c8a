// Answers kept for a while in <home>/.vlhost/cache/<name>.json.
#include "atomic_write.h"
#include "file_read.h"
#include "json.h"
#include "paths.h"
#include "system.h"

namespace vlhost {

std::string cachePath(const std::string& name) {
  return joinPath(joinPath(vlhostDir(), "cache"), name + ".json");
}

bool readCache(const std::string& name, int64_t maxAgeSec, Json& into) {
  if (homeDir().empty()) return false;
  auto text = readFile(cachePath(name));
  if (!text) return false;
  Json v = Json::parse(*text, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return false;
  auto at = v.find("at");
  if (at == v.end() || !at->is_number()) return false;
  double age = static_cast<double>(nowUnix()) - at->get<double>();
  if (age > static_cast<double>(maxAgeSec)) return false;
  into = std::move(v);
  return true;
}

void writeCache(const std::string& name, const Json& value) {
  if (homeDir().empty()) return;
  if (!makeDirs(joinPath(vlhostDir(), "cache"))) return;
  writeFileAtomic(cachePath(name), encode(value, true));
}

}  // namespace vlhost
