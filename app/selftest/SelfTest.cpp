#include "selftest/SelfTest.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "bridge/VLError.h"
#include "selftest/AccessTests.h"
#include "selftest/AgentTest.h"
#include "selftest/CloudTest.h"
#include "selftest/KeyTests.h"
#include "selftest/LocalTest.h"
#include "selftest/SessionTests.h"
#include "selftest/SshTests.h"
#include "selftest/TailnetTests.h"

namespace vl::app::SelfTest {

namespace {

// Blocks SIGPIPE on this thread while alive and consumes one raised meanwhile, so a write to
// a stdout whose reader went away fails with EPIPE instead of ending the process.
class NoSigpipe {
 public:
  NoSigpipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~NoSigpipe() {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  NoSigpipe(const NoSigpipe&) = delete;
  NoSigpipe& operator=(const NoSigpipe&) = delete;

 private:
  sigset_t pipe_, old_;
};

// One writer at a time, so the rest of a partial write follows its start; the verdict takes
// it for good.
std::mutex& writer() {
  static std::mutex m;
  return m;
}

void writeBytes(const QByteArray& bytes) {
  NoSigpipe guard;
  const char* data = bytes.constData();
  size_t left = size_t(bytes.size());
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, left);
    if (n > 0) {
      data += n;
      left -= size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A stdout set non-blocking by whoever gave it to us: wait until the reader makes room.
      pollfd p{STDOUT_FILENO, POLLOUT, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    return;  // closed, broken or failing: the line is lost, the run goes on
  }
}

QByteArray lineBytes(const QString& text) { return (text + QLatin1Char('\n')).toUtf8(); }

std::atomic<Clock*> harnessClock{nullptr};

}  // namespace

const QList<Mode>& modes() {
  // Each group of tests adds its entries here, in the order of kFlags.
  static const QList<Mode> table{
      {"--selftest-key", key},
      {"--selftest-ssh", ssh},
      {"--selftest-signer", signer},
      {"--selftest-vault", vault},
      {"--selftest-agent", agent},
      {"--selftest-session", session},
      {"--selftest-local", local},
      {"--selftest-cloud", cloud},
      {"--selftest-portswitch", portSwitch},
      {"--selftest-keyline", keyLine},
      {"--selftest-approve", approve},
      {"--selftest-tailnet", tailnet},
      {"--selftest-tailnet-login", tailnetLogin},
  };
  return table;
}

void writeLine(const QString& text) {
  const QByteArray bytes = lineBytes(text);
  std::lock_guard lock(writer());
  writeBytes(bytes);
}

QString checkLine(const Check& check) {
  return (check.ok ? QStringLiteral("ok   ") : QStringLiteral("FAIL ")) + check.name;
}

bool printChecks(const QList<Check>& checks) {
  bool all = true;
  for (const Check& c : checks) {
    writeLine(checkLine(c));
    all = all && c.ok;
  }
  return all;
}

Json Item::toJson() const { return Json{{"name", jsonText(name)}}; }

Item Item::fromJson(const Json& j) {
  JsonFields f(j, "item");
  return Item{f.text("name")};
}

Stopped Stopped::fromJson(const Json& j) {
  JsonFields f(j, "agent stop reply");
  return Stopped{f.boolean("ok")};
}

QString number(double value, int decimals) { return QString::number(value, 'f', decimals); }

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QString::fromLatin1(texts::kUnknownError);
  }
}

QCoro::Task<int> evaluate(QString mode, QStringList arguments, const QList<Mode>* table) {
  const QList<Mode>& tests = table ? *table : modes();
  for (const Mode& m : tests) {
    if (mode != QString::fromUtf8(m.flag)) continue;
    bool passed = false;
    std::exception_ptr error;
    try {
      passed = co_await m.test(arguments);
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      writeLine(QStringLiteral("ERROR ") + describe(error));
      co_return 1;
    }
    co_return passed ? 0 : 1;
  }
  writeLine(QStringLiteral("unknown mode ") + mode);
  co_return 1;
}

QString verdictLine(int status) { return QString::fromLatin1(status == 0 ? kPass : kFail); }

QCoro::Task<int> verdict(QString mode, QStringList arguments, const QList<Mode>* table) {
  const int status = co_await evaluate(std::move(mode), std::move(arguments), table);
  writeLine(verdictLine(status));
  co_return status;
}

void endWith(int status) {
  const QByteArray bytes = lineBytes(verdictLine(status));
  // Never released: a line another thread tries after this one waits until the exit.
  writer().lock();
  std::fflush(stdout);
  writeBytes(bytes);
  // The library's exit would run destructors while the GUI thread still works.
  ::_exit(status);
}

QCoro::Task<void> run(QString mode, QStringList arguments, const QList<Mode>* table) {
  const int status = co_await evaluate(std::move(mode), std::move(arguments), table);
  endWith(status);
}

bool startIfRequested(const QStringList& arguments, const QList<Mode>* table) {
  std::optional<Request> request = requested(arguments);
  if (!request) return false;
  // Linux has no general executor: the run's task is a thread of its own with an event
  // loop, never ended or freed, since the run ends the process.
  QThread* thread = QThread::create([r = std::move(*request), table] {
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&r, table] { (void)run(r.mode, r.arguments, table); });
    loop.exec();
  });
  thread->setObjectName(QStringLiteral("vl.selftest"));
  thread->start();
  return true;
}

void startIfRequested() { startIfRequested(processArguments()); }

Clock& clock() {
  Clock* c = harnessClock.load();
  return c ? *c : systemClock();
}

void setClock(Clock* c) { harnessClock.store(c); }

QCoro::Task<bool> waitUntil(std::function<bool()> condition, Clock::Duration limit, Clock::Duration interval,
                            Clock* on) {
  Clock& c = on ? *on : clock();
  const WallTime deadline = c.now() + limit;
  for (;;) {
    if (condition()) co_return true;
    const WallTime now = c.now();
    if (now >= deadline) co_return false;
    // The last look falls on the deadline itself.
    co_await c.sleep(std::min(interval, std::chrono::duration_cast<Clock::Duration>(deadline - now)));
  }
}

}  // namespace vl::app::SelfTest
