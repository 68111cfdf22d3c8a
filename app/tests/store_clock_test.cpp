// The injectable clock: manual time fires waits in due order, cancels for good, and drives
// coroutine waits; the system and boot clocks' waits fire on the event loop.
#include <gtest/gtest.h>
#include <time.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "store/Clock.h"

using namespace std::chrono_literals;
using vl::app::ClockWait;
using vl::app::ManualClock;

TEST(ManualClockTest, FiresDueWaitsInOrderWithTheirOwnTime) {
  ManualClock clock;
  const auto t0 = clock.now();
  std::vector<std::string> fired;
  auto late = clock.after(300ms, [&] { fired.push_back("late@" + std::to_string((clock.now() - t0) / 1ms)); });
  auto early = clock.after(100ms, [&] { fired.push_back("early@" + std::to_string((clock.now() - t0) / 1ms)); });
  auto tie = clock.after(100ms, [&] { fired.push_back("tie"); });
  std::unique_ptr<ClockWait> chained;
  auto chain = clock.after(150ms, [&] {
    // A wait made while firing, due within the same step, fires in it too.
    chained = clock.after(50ms, [&] { fired.push_back("chained@" + std::to_string((clock.now() - t0) / 1ms)); });
  });
  auto cancelled = clock.after(200ms, [&] { fired.push_back("cancelled"); });
  cancelled->cancel();
  {
    auto dropped = clock.after(10ms, [&] { fired.push_back("dropped"); });
  }

  clock.advance(99ms);
  EXPECT_TRUE(fired.empty());
  clock.advance(250ms);
  EXPECT_EQ(fired, (std::vector<std::string>{"early@100", "tie", "chained@200", "late@300"}));
  EXPECT_EQ((clock.now() - t0) / 1ms, 349);
  EXPECT_EQ(clock.pendingWaits(), 0);
}

TEST(ManualClockTest, DrivesACoroutineWait) {
  ManualClock clock;
  bool done = false;
  auto body = [&]() -> QCoro::Task<void> {
    co_await clock.sleep(1500ms);
    done = true;
  };
  auto task = body();
  EXPECT_FALSE(done);
  clock.advance(1499ms);
  EXPECT_FALSE(done);
  clock.advance(1ms);
  EXPECT_TRUE(done);
}

TEST(SystemClockTest, WaitsFireOnTheEventLoopAndCancelledOnesDoNot) {
  auto& clock = vl::app::systemClock();
  const auto before = clock.now();
  bool cancelledFired = false;
  auto cancelled = clock.after(1ms, [&] { cancelledFired = true; });
  cancelled->cancel();
  auto slept = bridgetest::run(clock.sleep(20ms));
  EXPECT_TRUE(slept.finished);
  EXPECT_GE(clock.now() - before, 20ms);
  EXPECT_FALSE(cancelledFired);
}

TEST(BootClockTest, ReadsTheBootTimeAndWaitsOnTheEventLoop) {
  auto bootNow = [] {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
  };
  auto& clock = vl::app::bootClock();
  const auto low = bootNow();
  const auto read = clock.now().time_since_epoch();
  const auto high = bootNow();
  // Not the wall clock: counted from the start of the computer.
  EXPECT_LE(low, read);
  EXPECT_LE(read, high);
  const auto before = clock.now();
  auto slept = bridgetest::run(clock.sleep(20ms));
  EXPECT_TRUE(slept.finished);
  EXPECT_GE(clock.now() - before, 20ms);
}
