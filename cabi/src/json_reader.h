#pragma once
// Reads the request records. Key names match without regard to ASCII letter
// case, unknown members are ignored, a member given twice keeps its last
// value, and null leaves a field as it is (a jump server or an environment
// given as null is dropped). Error texts name only a byte offset or one of our
// own field names, never bytes of the input.
#include <string>
#include <string_view>

#include "vlcore/records.h"

namespace vl::cabi {

// Deepest nesting of objects and arrays accepted in a request.
inline constexpr size_t kMaxJsonDepth = 64;

// Each returns an empty text on success, else the reader's message.
std::string readConfig(std::string_view json, Config& out);
std::string readShellOptions(std::string_view json, ShellOptions& out);
std::string readTailnetConfig(std::string_view json, TailnetConfig& out);

}  // namespace vl::cabi
