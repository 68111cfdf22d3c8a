// What this build of vlhost is: its version and the platform it was built for.
#pragma once

namespace vlhost {

inline constexpr const char* kVersion = "0.6.1";

// The platform this binary was built for, in the names the app uses.
#if defined(__APPLE__)
inline constexpr const char* kOS = "darwin";
#else
inline constexpr const char* kOS = "linux";
#endif
#if defined(__aarch64__)
inline constexpr const char* kArch = "arm64";
#else
inline constexpr const char* kArch = "amd64";
#endif

}  // namespace vlhost
