// Answers kept for a while: <home>/.vlhost/cache/<name>.json, each with its "at".
#pragma once

#include <cstdint>
#include <string>

#include "json.h"

namespace vlhost {

std::string cachePath(const std::string& name);
// True only when the cache exists, parses, has a numeric "at" no older than maxAge.
bool readCache(const std::string& name, int64_t maxAgeSec, Json& into);
// Silent on failure; the caller puts "at" into value.
void writeCache(const std::string& name, const Json& value);

}  // namespace vlhost
