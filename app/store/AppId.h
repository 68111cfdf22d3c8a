// The app's reverse-DNS id: the desktop-file id, and the prefix of its keyring services.
#pragma once

namespace vl::app {

inline constexpr const char* kAppId = "org.velmora.Velmora";

}  // namespace vl::app
