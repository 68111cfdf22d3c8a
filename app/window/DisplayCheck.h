// Start-up without a usable display: one line naming the reason and status 1, never a
// hang or Qt's abort.
#pragma once

#include <QString>

namespace vl::app {

// Why no window can be shown before the application object is made: no display is named
// (DISPLAY and WAYLAND_DISPLAY unset) and no platform is chosen (QT_QPA_PLATFORM unset).
// Empty when there is a display to try.
QString missingDisplay();

// Around the application object's construction: messages are held back meanwhile; when
// the platform cannot start, one line naming the reason goes to stderr and the process
// ends with status 1. Releasing passes the held messages on.
void holdPlatformMessages();
void releasePlatformMessages();

}  // namespace vl::app
