// The self-test harness: started with an argument that begins with "--selftest-", the app
// runs that one test inside its real process, prints its findings and a verdict on
// standard output and ends with status 0 (pass) or 1 (fail). This is the frame every test
// uses: the start, the mode table, the verdict, the line writer and check lines, the hop to
// the GUI thread and the waits. `isRunning` and the rule that finds the flag are in the
// store (store/SelfTest.h), which asks them without depending on this folder.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <array>
#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "bridge/CoreQueue.h"
#include "bridge/MainQueue.h"
#include "store/Clock.h"
#include "store/Json.h"
#include "store/SelfTest.h"

namespace vl::app::SelfTest {

// The flags of the self tests, in the order in which a mode is compared with them.
inline constexpr std::array<const char*, 13> kFlags{
    "--selftest-key",    "--selftest-ssh",        "--selftest-signer",  "--selftest-vault",
    "--selftest-agent",  "--selftest-session",    "--selftest-local",   "--selftest-cloud",
    "--selftest-portswitch", "--selftest-keyline", "--selftest-approve", "--selftest-tailnet",
    "--selftest-tailnet-login"};

// The verdict lines and the exit statuses they go with.
inline constexpr const char* kPass = "SELFTEST PASS";
inline constexpr const char* kFail = "SELFTEST FAIL";

// One self test: its flag (a whole argument) and what it runs with the test arguments;
// true is a pass, a throw is a failure with its description. A synchronous test is a
// coroutine that returns without awaiting, so it runs on the run's own thread.
struct Mode {
  const char* flag;
  std::function<QCoro::Task<bool>(QStringList arguments)> test;
};
// The shipped tests, in the order of kFlags; a flag without its test yet is no entry.
const QList<Mode>& modes();

// Writes the text and "\n" as UTF-8 to descriptor 1 in one write (repeated only for what
// a partial write left), waiting on a full pipe and going on after EINTR. Safe from any
// thread; lines never interleave. A closed or broken stdout drops the line and never
// raises SIGPIPE. Every line of the harness goes through here.
void writeLine(const QString& text);

// One named check of a multi-check test.
struct Check {
  QString name;
  bool ok = false;
};
// "ok   " or "FAIL " and the name: the name starts in the sixth column.
QString checkLine(const Check& check);
// Prints the check line of each check in order; true exactly when every check passed.
bool printChecks(const QList<Check>& checks);

// A test value for vaults and records: {"name": ...}; equal when the names are.
struct Item {
  QString name;
  bool operator==(const Item&) const = default;
  Json toJson() const;
  static Item fromJson(const Json& j);  // throws DecodeError
};

// The host agent's reply to "agent stop -id ": {"ok": ...}.
struct Stopped {
  bool ok = false;
  static Stopped fromJson(const Json& j);  // throws DecodeError
};

// A number in a line, always with "." and never with the user's locale (Qt sets the C
// library's locale from the environment, so printf's "%.1f" could print "1,3").
QString number(double value, int decimals);

// A Boolean finding in a line: "true" or "false".
QString flag(bool value);

// The text of "ERROR " for a failure: the app's errors carry their user-facing description
// as what(), any other exception its own text.
QString describe(std::exception_ptr error);

// Runs the test of `mode` from `table` and prints its lines, but not the verdict; gives the
// exit status (0 pass, 1 fail). An unknown mode prints "unknown mode " and the mode.
QCoro::Task<int> evaluate(QString mode, QStringList arguments, const QList<Mode>* table);
// "SELFTEST PASS" for 0, else "SELFTEST FAIL".
QString verdictLine(int status);
// evaluate() with its verdict line printed after it; the process goes on.
QCoro::Task<int> verdict(QString mode, QStringList arguments, const QList<Mode>* table);

// Prints the verdict line of `status` as the last line (no other line gets out after
// it), flushes stdout and ends the process with _exit: nothing of the app is waited for.
[[noreturn]] void endWith(int status);

// The run of one test from the shipped table: its lines, its verdict, then endWith().
// `table` replaces the shipped one (tests of the frame).
QCoro::Task<void> run(QString mode, QStringList arguments, const QList<Mode>* table = nullptr);

// The start from the app entry: at the first of `arguments` that begins with "--selftest-"
// it starts run() with that flag and the arguments after it on a thread of its own with an
// event loop, and returns at once; true when it started one. Without such an argument it
// does nothing.
bool startIfRequested(const QStringList& arguments, const QList<Mode>* table = nullptr);
// The same over this process's arguments as received.
void startIfRequested();

// The clock every wait of the harness takes its time from; the system clock unless a test
// sets another. Waits run on the thread that asks (the run's own, or the GUI thread).
Clock& clock();
void setClock(Clock* clock);

// Polls `condition` every `interval` until it holds or `limit` has passed on `clock`, then
// decides once more: its result is the condition's last answer.
QCoro::Task<bool> waitUntil(std::function<bool()> condition, Clock::Duration limit,
                            Clock::Duration interval, Clock* on = nullptr);

namespace detail {

template <typename T>
class GuiHop {
 public:
  using Body = std::function<QCoro::Task<T>()>;
  explicit GuiHop(Body body) : body_(std::move(body)) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    QObject* context = vl::app::detail::resumeContextForCurrentThread();
    postToMain([this, handle, context] { drive(this, handle, context); });
  }
  T await_resume() {
    if (result_.index() == 2) std::rethrow_exception(std::get<2>(result_));
    if constexpr (!std::is_void_v<T>) return std::move(std::get<1>(result_));
  }

 private:
  // Runs on the GUI thread; the awaiting coroutine resumes on its own thread.
  static QCoro::Task<void> drive(GuiHop* hop, std::coroutine_handle<> handle, QObject* context) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await hop->body_();
        hop->result_.template emplace<1>();
      } else {
        hop->result_.template emplace<1>(co_await hop->body_());
      }
    } catch (...) {
      hop->result_.template emplace<2>(std::current_exception());
    }
    vl::app::detail::resumeOn(context, handle);
  }

  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  Body body_;
  std::variant<std::monostate, Value, std::exception_ptr> result_;
};

template <typename Task>
struct TaskValue;
template <typename T>
struct TaskValue<QCoro::Task<T>> {
  using type = T;
};

template <typename T>
QCoro::Task<T> onGuiTask(typename GuiHop<T>::Body body) {
  if constexpr (std::is_void_v<T>) {
    co_await GuiHop<T>(std::move(body));
  } else {
    co_return co_await GuiHop<T>(std::move(body));
  }
}

}  // namespace detail

// Runs `body` (a coroutine over the app's GUI-thread objects) on the GUI thread and resumes
// the caller on its own thread with its value or its error. The body awaits its waits, so
// the GUI thread keeps delivering events meanwhile. Build the body as a named lambda that
// copies what it needs (see offMain).
template <typename F>
auto onGui(F body) -> std::invoke_result_t<F&> {
  using Task = std::invoke_result_t<F&>;
  return detail::onGuiTask<typename detail::TaskValue<Task>::type>(std::function<Task()>(std::move(body)));
}

}  // namespace vl::app::SelfTest
