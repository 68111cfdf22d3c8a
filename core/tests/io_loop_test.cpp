// The connection's I/O loop: waiting calls and their release.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "vlcore/io_loop.h"

using vl::IoLoop;

// A call returns as soon as its job ran, not when the next event ends the poll: an idle
// loop (no watch, no timer) has no next event.
TEST(IoLoop, CallsReturnWhileTheLoopIsIdle) {
  IoLoop loop;
  loop.start();
  std::promise<int> done;
  auto f = done.get_future();
  std::thread t([&] {
    int ran = 0;
    for (int i = 0; i < 10; ++i) loop.call([&] { ++ran; });
    done.set_value(ran);
  });
  bool returned = f.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  loop.stop();  // releases a call still stuck in the queue
  t.join();
  ASSERT_TRUE(returned) << "a call waited for an event after its job had run";
  EXPECT_EQ(f.get(), 10);
}

TEST(IoLoop, CallsAfterStopAreRefused) {
  IoLoop loop;
  loop.start();
  loop.stop();
  loop.join();
  bool ran = false;
  EXPECT_FALSE(loop.call([&] { ran = true; }));
  EXPECT_FALSE(loop.post([] {}));
  EXPECT_FALSE(ran);
}
