// Blocking core calls run on the core queue, away from the GUI thread; the awaiting
// coroutine resumes on its own thread with the body's value or error, exactly once.
#pragma once

#include <QThreadPool>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace vl::app {

// The process-wide pool "vl.core": made on first use, never released. Its thread cap is
// high because connects and execs hold a thread for as long as they block (minutes).
QThreadPool* coreQueue();
inline constexpr int kCoreQueueMaxThreads = 512;

namespace detail {

// Runs `work` on the core queue.
void runOnCoreQueue(std::function<void()> work);
// A receiver that lives on the calling thread; work posted to it runs in that thread's event loop.
QObject* resumeContextForCurrentThread();
void resumeOn(QObject* context, std::coroutine_handle<> handle);

template <typename F>
class OffMainAwaiter {
  using T = std::invoke_result_t<F&>;

 public:
  explicit OffMainAwaiter(F&& body) : body_(std::move(body)) {}

  bool await_ready() const noexcept { return false; }

  void await_suspend(std::coroutine_handle<> handle) {
    QObject* context = resumeContextForCurrentThread();
    runOnCoreQueue([this, handle, context] {
      try {
        if constexpr (std::is_void_v<T>) {
          (*body_)();
          result_.template emplace<1>();
        } else {
          result_.template emplace<1>((*body_)());
        }
      } catch (...) {
        result_.template emplace<2>(std::current_exception());
      }
      // Drop the body (and whatever it captured) before handing back.
      body_.reset();
      resumeOn(context, handle);
    });
  }

  T await_resume() {
    if (result_.index() == 2) std::rethrow_exception(std::get<2>(result_));
    if constexpr (!std::is_void_v<T>) return std::move(std::get<1>(result_));
  }

 private:
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  std::optional<F> body_;
  std::variant<std::monostate, Value, std::exception_ptr> result_;
};

template <typename T, typename F>
QCoro::Task<T> offMainTask(F body) {
  if constexpr (std::is_void_v<T>) {
    co_await OffMainAwaiter<F>(std::move(body));
  } else {
    co_return co_await OffMainAwaiter<F>(std::move(body));
  }
}

}  // namespace detail

// Runs a blocking body on the core queue. The body must not touch the GUI thread. It runs to
// its end even when the caller's task is dropped; the caller resumes with its value or error.
// Inside a coroutine, build the body as a named lambda that copies what it needs: g++ 12
// destroys coroutine parameters twice when a lambda temporary moves them out.
template <typename F>
auto offMain(F body) -> QCoro::Task<std::invoke_result_t<F&>> {
  return detail::offMainTask<std::invoke_result_t<F&>, F>(std::move(body));
}

}  // namespace vl::app
