// Helpers for bridge tests: run a coroutine to its end on the test's event loop and
// capture its value or error.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/ShellSession.h"
#include "bridge/VLError.h"
#include "wait.h"

namespace bridgetest {

struct Unit {};

template <typename T>
struct Outcome {
  using Value = std::conditional_t<std::is_void_v<T>, Unit, T>;
  bool finished = false;
  std::optional<Value> value;
  std::exception_ptr error;

  // The VLError the task threw; fails the test when it threw something else or nothing.
  std::optional<vl::app::VLError> vlError() const {
    if (!error) {
      ADD_FAILURE() << "expected an error, got a value";
      return std::nullopt;
    }
    try {
      std::rethrow_exception(error);
    } catch (const vl::app::VLError& e) {
      return e;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "expected a VLError, got: " << e.what();
    } catch (...) {
      ADD_FAILURE() << "expected a VLError, got something else";
    }
    return std::nullopt;
  }
  std::string errorText() const {
    if (!error) return {};
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      return e.what();
    } catch (...) {
      return "?";
    }
  }
};

namespace detail {
template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, Outcome<T>* out, QEventLoop* loop) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      out->value.emplace();
    } else {
      out->value.emplace(co_await task);
    }
  } catch (...) {
    out->error = std::current_exception();
  }
  out->finished = true;
  if (loop) loop->quit();
}
}  // namespace detail

// Starts the task and records how it ends in `out`, without turning the event loop: the
// caller does (spinUntil). `out` must outlive the returned task.
template <typename T>
QCoro::Task<void> collect(QCoro::Task<T> task, Outcome<T>* out) {
  return detail::capture(std::move(task), out, nullptr);
}

// Runs the event loop until the task has finished (with a generous safety limit).
template <typename T>
Outcome<T> run(QCoro::Task<T> task) {
  QEventLoop loop;
  Outcome<T> out;
  auto capturing = detail::capture(std::move(task), &out, &loop);
  if (!out.finished) {
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(120000);
    loop.exec();
  }
  EXPECT_TRUE(out.finished) << "the task did not finish";
  return out;
}

// Awaits the tasks in order and gives their values in that order.
template <typename T>
QCoro::Task<std::vector<T>> awaitAll(std::vector<QCoro::Task<T>>& tasks) {
  std::vector<T> values;
  for (auto& t : tasks) values.push_back(co_await t);
  co_return values;
}

// Runs the event loop until `done()` holds; false when it did not within the (generous) limit.
template <typename Pred>
bool spinUntil(Pred done, int limitMs = 60000) {
  return vltest::waitUntil(
      [&] {
        if (done()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return static_cast<bool>(done());
      },
      std::chrono::milliseconds(limitMs));
}

// What a session's handlers saw, and whether any of it ran off the GUI thread or after the end.
struct Seen {
  QByteArray data;
  std::vector<QByteArray> chunks;
  std::vector<std::pair<int64_t, QString>> ends;
  bool offGui = false;
  bool dataAfterEnd = false;

  vl::app::ShellSession::DataHandler onData() {
    return [this](const QByteArray& b) {
      if (QThread::currentThread() != qApp->thread()) offGui = true;
      if (!ends.empty()) dataAfterEnd = true;
      data += b;
      chunks.push_back(b);
    };
  }
  vl::app::ShellSession::ClosedHandler onClosed() {
    return [this](int64_t code, const QString& message) {
      if (QThread::currentThread() != qApp->thread()) offGui = true;
      ends.emplace_back(code, message);
    };
  }
  bool waitEnd() { return spinUntil([this] { return !ends.empty(); }); }
  bool waitFor(const QByteArray& text) { return spinUntil([&] { return data.contains(text); }); }
};

}  // namespace bridgetest
