#pragma once
namespace vl {
// The core's own version, answered by vl_version.
inline constexpr const char* kCoreVersion = "0.1.0";
}  // namespace vl
