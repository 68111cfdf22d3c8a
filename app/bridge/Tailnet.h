// The built-in tailnet node, from the app's side: its state folder, start and status.
// Stopping is a direct vl_tailnet_stop() by its users.
#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include "bridge/Records.h"

namespace vl::app::Tailnet {

// "Velmora/tailnet" in the user's data folder (~/.local/share/Velmora/tailnet), created
// on first use, of mode 0700 (an existing one is set to it). Never fails; the same on every
// call.
QString stateDirectory();

// May throw VLError (the core's "bad_config", "tailnet_failed"). Starting twice is harmless.
QCoro::Task<void> start(Config config);

// May throw VLError; a reply without a status is "bad_reply".
QCoro::Task<TailnetStatus> status();

}  // namespace vl::app::Tailnet
