// Shared by the C interface tests: a reply text of the entry points, read as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "vl_core.h"

namespace vltest {

// Parses the reply and frees it; `raw` receives the text itself.
inline nlohmann::json call(char* reply, std::string* raw = nullptr) {
  std::string s = reply ? reply : "";
  vl_free(reply);
  if (raw) *raw = s;
  return nlohmann::json::parse(s);
}

}  // namespace vltest
