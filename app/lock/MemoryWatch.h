// The memory watch: every 60 s it reads the process's footprint and, while that is above
// 1,200,000,000 bytes, posts "vl.memory.trim" on the notification bus, so that long chats are
// cut. The footprint is the anonymous memory in RAM plus what of it is swapped out.
#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "store/Clock.h"

namespace vl::app {

class MemoryWatch {
 public:
  static constexpr int64_t kTrimThreshold = 1'200'000'000;  // bytes, decimal
  static constexpr std::chrono::seconds kInterval{60};

  // Reads the footprint in bytes, or nothing when it cannot.
  using Source = std::function<std::optional<int64_t>()>;

  // Checks on `clock`; `post` sends the notification. All on the thread that starts it.
  MemoryWatch(Clock& clock, Source source, std::function<void()> post);

  // Starts the repeating check, the first one kInterval from now; once running, nothing.
  void start();
  bool running() const { return wait_ != nullptr; }
  // One check: posts when the footprint is above the threshold; a failed read posts nothing.
  void check();

 private:
  void schedule();

  Clock& clock_;
  Source source_;
  std::function<void()> post_;
  std::unique_ptr<ClockWait> wait_;
};

// RssAnon plus VmSwap of a /proc status file, in bytes; nothing when RssAnon is missing or
// the file cannot be read (a missing VmSwap counts as none swapped).
std::optional<int64_t> readMemoryFootprint(const QString& statusPath = QStringLiteral("/proc/self/status"));

// The app's watch: the boot clock, this process's footprint, the bus's memoryTrim. Call on
// the GUI thread; a second call adds no second timer.
void startMemoryWatch();
// One check of the app's watch.
void checkMemoryFootprint();

}  // namespace vl::app
