// The GUI thread's queue: work posted here runs on the application's thread, in the order
// in which it was posted.
#pragma once

#include <functional>

namespace vl::app {

// Posts `work` to the GUI thread and returns at once, also when called on that thread.
void postToMain(std::function<void()> work);

}  // namespace vl::app
