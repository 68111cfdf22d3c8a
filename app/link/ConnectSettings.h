// What the connect flow and the sign-in actions share: the core's settings of a saved
// server and the words a refused sign-in carries.
#pragma once

#include "bridge/Records.h"
#include "store/Host.h"

namespace vl::app {

inline constexpr int64_t kConnectTimeoutSec = 15;
// What a refused sign-in carries in its description.
inline constexpr const char* kRefusedSignIn = "unable to authenticate";

// The record's settings with no jump server and no credentials; never a password.
ConnectConfig settingsOf(const Host& host);

}  // namespace vl::app
