// The launch presets that come with the program: never stored or synced, listed before the
// user's own in every chip row.
#pragma once

#include <QList>

#include "store/LaunchOptions.h"

namespace vl::app {

// The 16 built-in presets, in the order the chip rows show them.
const QList<LaunchPreset>& builtInPresets();

}  // namespace vl::app
