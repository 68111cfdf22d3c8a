// The connection's I/O loop: waiting calls and their release.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "io_loop.h"
#include "sys_calls.h"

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

namespace {
int noEventfd(unsigned int, int) {
  errno = EMFILE;
  return -1;
}
std::atomic<bool> g_pollFails{false};
int failingPoll(pollfd* fds, nfds_t n, int timeoutMs) {
  if (g_pollFails.load()) {
    errno = ENOMEM;
    return -1;
  }
  return ::poll(fds, n, timeoutMs);
}
}  // namespace

// Without its wake-up descriptor the loop does not start, and refuses work instead of queueing it.
TEST(IoLoop, ALoopWithoutItsDescriptorRefusesWork) {
  vl::setSysCallsForTests({.eventfd = noEventfd, .socketpair = nullptr, .poll = nullptr});
  IoLoop loop;
  vl::setSysCallsForTests({});
  EXPECT_EQ(loop.start(), "eventfd: too many open files");
  EXPECT_TRUE(loop.stopped());
  EXPECT_FALSE(loop.post([] {}));
  EXPECT_FALSE(loop.call([] {}));
  loop.wake();
  loop.join();
}

// A failing poll runs the failure handler on the loop thread, then the loop ends.
TEST(IoLoop, PollFailureRunsTheFailureHandlerThenEnds) {
  IoLoop loop;
  std::promise<std::thread::id> failedOn;
  auto f = failedOn.get_future();
  std::thread::id loopId;
  vl::setSysCallsForTests({.eventfd = nullptr, .socketpair = nullptr, .poll = failingPoll});
  ASSERT_EQ(loop.start({}, {}, [&] { failedOn.set_value(std::this_thread::get_id()); }), "");
  ASSERT_TRUE(loop.call([&] { loopId = std::this_thread::get_id(); }));
  g_pollFails = true;
  loop.wake();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  loop.join();
  g_pollFails = false;
  vl::setSysCallsForTests({});
  EXPECT_EQ(f.get(), loopId);
  EXPECT_TRUE(loop.stopped());
  EXPECT_FALSE(loop.call([] {}));
}
