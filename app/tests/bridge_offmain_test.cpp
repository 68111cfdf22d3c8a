// The core queue and offMain: off the GUI thread, back on it, exactly once.
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <stdexcept>

#include <gtest/gtest.h>

#include "FakeCore.h"
#include "TestSupport.h"
#include "bridge/CoreQueue.h"

using namespace vl::app;

namespace {

// Checks the shared thread pool and the awaitable that runs a body on it. A body's result or
// exception travels back to the awaiting coroutine, which resumes on the thread that called it,
// and that thread stays free to handle events meanwhile. Letting go of the returned task cancels
// nothing.
TEST(CoreQueue, IsOneNamedPoolWithAHighCap) {
  EXPECT_EQ(coreQueue(), coreQueue());
  EXPECT_EQ(coreQueue()->objectName(), "vl.core");
  EXPECT_GE(coreQueue()->maxThreadCount(), 256);
}

TEST(OffMain, RunsTheBodyOnTheCoreQueueAndResumesOnTheCallersThread) {
  QThread* gui = QThread::currentThread();
  std::atomic<int> runs{0};
  QThread* bodyThread = nullptr;
  QString bodyThreadName;
  QThread* resumedOn = nullptr;

  auto caller = [&]() -> QCoro::Task<int> {
    // The body writes this test's locals by reference from another thread, which works because run
    // returns only once the coroutine has finished.
    int v = co_await offMain([&] {
      ++runs;
      bodyThread = QThread::currentThread();
      bodyThreadName = bodyThread->objectName();
      return 42;
    });
    resumedOn = QThread::currentThread();
    co_return v;
  };
  auto out = bridgetest::run(caller());
  ASSERT_TRUE(out.value);
  EXPECT_EQ(*out.value, 42);
  EXPECT_EQ(runs, 1);
  EXPECT_NE(bodyThread, gui);
  EXPECT_EQ(bodyThreadName, "vl.core");
  EXPECT_EQ(resumedOn, gui);
}

TEST(OffMain, PassesErrorsThroughUnchanged) {
  auto failing = bridgetest::run(offMain([]() -> int { throw VLError::failed("exec_failed", "boom"); }));
  auto e = failing.vlError();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code(), "exec_failed");
  EXPECT_EQ(e->message(), "boom");

  auto other = bridgetest::run(offMain([] { throw std::runtime_error("not a VLError"); }));
  EXPECT_EQ(other.errorText(), "not a VLError");
  EXPECT_FALSE(other.value);
}

TEST(OffMain, ATimerOnTheGuiThreadRunsWhileTheBodyBlocks) {
  // If the body ran on this thread, gate.wait would hold up the very event loop whose timer has to
  // open the gate.
  fakecore::Gate gate;
  bool timerFired = false;
  bool bodyPassed = false;
  // The body can only finish after the GUI thread's timer opened the gate.
  QTimer::singleShot(0, [&] {
    timerFired = true;
    gate.open();
  });
  auto out = bridgetest::run(offMain([&] { bodyPassed = gate.wait(); }));
  EXPECT_TRUE(out.value);
  EXPECT_TRUE(timerFired);
  EXPECT_TRUE(bodyPassed);
}

TEST(OffMain, DroppingTheCallerNeitherSkipsNorStopsTheBody) {
  fakecore::Gate gate;
  std::atomic<int> bodyRuns{0};
  int resumed = 0;
  QEventLoop loop;

  auto caller = [&]() -> QCoro::Task<void> {
    co_await offMain([&] {
      gate.wait();
      ++bodyRuns;
    });
    ++resumed;
    loop.quit();
  };
  {
    auto dropped = caller();  // the caller lets go while the body is held up
  }
  // The task object is gone by now, yet gate, loop and the counters must stay alive because the
  // body and the coroutine still refer to them.
  gate.open();
  // A fallback: if the coroutine never resumes, the loop still ends after 120 seconds and the
  // counts below fail.
  QTimer::singleShot(120000, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_EQ(bodyRuns, 1);
  EXPECT_EQ(resumed, 1);
  // Nothing else comes later.
  QCoreApplication::processEvents();
  EXPECT_EQ(resumed, 1);
}

}  // namespace
