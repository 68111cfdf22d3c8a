#pragma once
// The reply writer: compact JSON, top-level members in ascending byte order of
// their keys, nested records in field order, <, >, &, U+2028 and U+2029
// escaped, invalid UTF-8 replaced by U+FFFD, no trailing newline.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vlcore/records.h"

namespace vl::cabi {

// Appends `s` as a JSON string literal (quotes included).
void writeJsonString(std::string& out, std::string_view s);

class Reply {
 public:
  using Value = std::variant<bool, int64_t, std::string, HostKeyInfo, TailnetStatus>;

  static Reply success() { return Reply(true); }
  // {"code":…,"error":…,"ok":false}, plus whatever is added afterwards.
  static Reply failure(std::string_view code, std::string_view error);

  Reply& add(std::string key, Value v);

  std::string json() const;
  // The JSON as a NUL-terminated malloc'd text for the caller to vl_free.
  // Nullptr only when memory runs out.
  char* release() const;

 private:
  explicit Reply(bool ok);
  std::vector<std::pair<std::string, Value>> members_;
};

// Copies a text into a fresh malloc'd NUL-terminated buffer (nullptr when out of memory).
char* heapText(std::string_view s);

}  // namespace vl::cabi
