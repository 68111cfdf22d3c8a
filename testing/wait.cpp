/*
 * Blocks the calling thread while it polls a condition against a steady-clock deadline.
 */
#include "wait.h"

#include <thread>

namespace vltest {

bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    // Checks once more, as the condition may have come true since the loop's test.
    if (std::chrono::steady_clock::now() > end) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace vltest
