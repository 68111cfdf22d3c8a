#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <exception>
#include <utility>
#include <vector>

namespace vl::app {

// One piece of work that every caller who asks while it runs shares. Waiters resume from the
// event loop, each on its own, once it has finished (with `error` set if it failed).
struct SharedWait {
  bool done = false;
  std::exception_ptr error;
  std::vector<std::coroutine_handle<>> waiters;

  void finish() {
    done = true;
    for (auto h : std::exchange(waiters, {})) {
      QMetaObject::invokeMethod(QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
    }
  }

  struct Wait {
    SharedWait& work;
    bool await_ready() const noexcept { return work.done; }
    void await_suspend(std::coroutine_handle<> h) { work.waiters.push_back(h); }
    void await_resume() const noexcept {}
  };
};

}  // namespace vl::app
