// The self-test frame in process: the line writer on real pipes (slow, full, non-blocking,
// broken, interrupted), check lines, the verdict over tables of our own, the end of the
// process (in death tests, whose stdout goes to a file), the hop to the GUI thread, the
// waits on a manual clock, the collector, the banner read on real sockets, removeItem, and
// isReady / hasPong over a scripted session.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QLocale>
#include <QTimer>

#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <map>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "AgentSessionTesting.h"
#include "bridge/VLError.h"
#include "process.h"
#include "selftest/Collector.h"
#include "selftest/Helpers.h"
#include "selftest/SelfTest.h"
#include "sshd_fixture.h"
#include "tcp_tools.h"
#include "temp_dir.h"
#include "wait.h"

using namespace vl::app;
using namespace std::chrono_literals;

namespace {

// Descriptor 1 goes into a pipe while alive; the test reads the other end. gtest's own
// output also goes to descriptor 1, so expectations come after release().
class StdoutPipe {
 public:
  StdoutPipe() {
    // What gtest has buffered so far has to go out through the old descriptor 1. Left in the
    // buffer, it would be flushed into the pipe later and mix with the text under test.
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    int fds[2];
    // Close-on-exec keeps these two descriptors out of a program the process starts. Once fds[1]
    // is closed below, descriptor 1 is the only write end here, so putting stdout back gives the
    // reader its end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    read_ = fds[0];
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[1]);
  }
  ~StdoutPipe() {
    // Stdout goes back first, so nothing is written to a pipe whose read end is already closed.
    // After closeReadEnd() the read end is -1 and is not closed a second time.
    release();
    if (read_ >= 0) ::close(read_);
  }
  // May be called twice: the tests call it before their expectations and the destructor calls it
  // again, where saved_ is already -1 and nothing happens.
  void release() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  int readEnd() const { return read_; }
  void closeReadEnd() {
    ::close(read_);
    // Forget the number: the system may give it to another file, which the destructor would then
    // close.
    read_ = -1;
  }
  // Everything written so far (the writers are done or the pipe is drained as it comes).
  std::string drain() {
    std::string out;
    // The read end is made non-blocking for this loop only. Descriptor 1 still holds the write end
    // open, so a blocking read of the empty pipe would wait for good. The two ends have separate
    // flags, so the writer's own mode is not touched.
    const int flags = ::fcntl(read_, F_GETFL);
    ::fcntl(read_, F_SETFL, flags | O_NONBLOCK);
    char buf[65536];
    ssize_t n;
    while ((n = ::read(read_, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    ::fcntl(read_, F_SETFL, flags);
    return out;
  }
  int buffered() const {
    // The count of unread bytes, without taking them out: this lets a test see that the pipe is
    // full while the writer is still stuck.
    int n = 0;
    ::ioctl(read_, FIONREAD, &n);
    return n;
  }

 private:
  int saved_ = -1, read_ = -1;
};

// A line feed at the end adds no empty line, but an empty line in the middle is kept: "a\n\nb\n"
// gives "a", "" and "b". A last line without a line feed counts as well.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) out.push_back(line);
  return out;
}

// Runs a task on the test's event loop to its end.
template <typename T>
T finish(QCoro::Task<T> task) {
  std::optional<T> value;
  // Task and target are parameters, not captures: a coroutine keeps its parameters in its own
  // frame, while captures stay in the lambda object.
  auto capture = [](QCoro::Task<T> t, std::optional<T>* into) -> QCoro::Task<void> { *into = co_await t; };
  auto running = capture(std::move(task), &value);
  EXPECT_TRUE(vltest::waitUntil([&] {
    // The task may be waiting for a timer, a socket or another thread's event, and these arrive on
    // this thread only while its events are processed.
    QCoreApplication::processEvents();
    return value.has_value();
  }));
  // After a timeout the failure is already recorded; the empty value lets the test go on to its
  // own expectations instead of throwing here.
  return value.value_or(T{});
}

// ---- the line writer

TEST(WriteLine, LinesFromManyThreadsComeOutWholeThroughASlowReader) {
  // Short lines and lines far longer than the pipe holds, from several threads at once,
  // into a pipe that is read in small pieces.
  StdoutPipe pipe;
  std::atomic<bool> done{false};
  std::string got;
  std::thread reader([&] {
    char buf[512];
    for (;;) {
      const ssize_t n = ::read(pipe.readEnd(), buf, sizeof buf);
      if (n > 0) got.append(buf, size_t(n));
      // An empty read ends the loop only once `done` is set. The flag is set after the write end
      // is gone, so by then everything the writers sent has been read.
      if (n <= 0 && done) break;
      if (n <= 0) continue;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 6; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < 40; ++i) {
        // Every tenth line is 200000 characters, more than a default pipe holds, so it needs
        // several writes and gives other threads a chance to cut in. The rest are 1 to 900 long,
        // for example 38 for i = 1; none is empty, which the check below relies on.
        const int length = (i % 10 == 0) ? 200000 : 1 + (i * 37) % 900;
        SelfTest::writeLine(QString(length, QChar(u'a' + t)));
      }
    });
  for (auto& w : writers) w.join();
  pipe.release();  // the last writer of the pipe goes: the reader sees its end
  done = true;
  reader.join();

  std::map<char, int> perThread;
  for (const std::string& line : lines(got)) {
    ASSERT_FALSE(line.empty());
    // Each thread writes a single letter of its own, so a line with a second letter in it is made
    // of pieces from two threads.
    EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos) << "two lines mixed";
    ++perThread[line[0]];
  }
  for (int t = 0; t < 6; ++t) EXPECT_EQ(perThread[char('a' + t)], 40);
}

TEST(WriteLine, TextIsUtf8AndEachLineEndsInALineFeed) {
  StdoutPipe pipe;
  SelfTest::writeLine(QStringLiteral("größe € 😀"));
  SelfTest::writeLine(QString());
  SelfTest::writeLine(QStringLiteral("a\nb"));
  const std::string got = pipe.drain();
  pipe.release();
  // The literal is split before the "e" because a hex escape takes in every hex digit that follows
  // it. A null string gives a bare line feed, and a line feed inside the text goes out as it is.
  EXPECT_EQ(got, "gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80\n\na\nb\n");
}

// Does nothing, but has to be there: by default SIGUSR1 would end the process instead of
// interrupting the call.
void onSignal(int) {}

TEST(WriteLine, AFullNonBlockingPipeAndInterruptionsLoseNothing) {
  // A handler without SA_RESTART, so the signals interrupt the blocked write or poll.
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  struct sigaction old {};
  sigaction(SIGUSR1, &sa, &old);

  StdoutPipe pipe;
  ::fcntl(STDOUT_FILENO, F_SETFL, ::fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
  // The size is asked for, not assumed, since it can differ between systems. Three times as much
  // cannot fit, so the writer has to wait for room at least once; with 65536 bytes the line has
  // 196608 characters.
  const int capacity = ::fcntl(pipe.readEnd(), F_GETPIPE_SZ);
  const QString big(capacity * 3, QLatin1Char('x'));
  std::atomic<bool> written{false};
  pthread_t writerThread{};
  std::atomic<bool> started{false};
  std::thread writer([&] {
    // Stored before `started` is set. The main thread looks at `started` first, so it does not
    // signal a thread id that is not there yet.
    writerThread = pthread_self();
    started = true;
    SelfTest::writeLine(big);
    written = true;
  });
  // The pipe fills and the writer waits for room.
  const bool full = vltest::waitUntil([&] { return started && pipe.buffered() >= capacity; });
  // Signals go out only when the pipe is known to be full: nothing has been read yet, so the
  // writer is still in its call and its thread still exists.
  for (int i = 0; i < 5 && full; ++i) pthread_kill(writerThread, SIGUSR1);
  std::string got;
  const bool all = vltest::waitUntil([&] {
    got += pipe.drain();
    // The line counts as complete when the call has returned and every character plus the line
    // feed has arrived. Draining inside the condition is what makes room for the writer to go on.
    return written.load() && got.size() == size_t(big.size()) + 1;
  });
  writer.join();
  got += pipe.drain();
  // The non-blocking flag was set on the pipe's write end, not on the saved stdout, so putting
  // descriptor 1 back also brings back the old mode.
  pipe.release();
  sigaction(SIGUSR1, &old, nullptr);

  EXPECT_TRUE(full);
  EXPECT_TRUE(all) << got.size();
  EXPECT_EQ(got, big.toStdString() + "\n");
}

TEST(WriteLine, ABrokenStdoutDropsTheLineWithoutSigpipe) {
  StdoutPipe pipe;
  // With no reader left, a write fails with EPIPE and raises SIGPIPE, which by default ends the
  // process. The second line checks that the first failure leaves the writer usable.
  pipe.closeReadEnd();
  SelfTest::writeLine(QStringLiteral("nobody reads this"));
  SelfTest::writeLine(QStringLiteral("nor this"));
  pipe.release();
  // Still here, SIGPIPE neither pending nor left blocked.
  sigset_t pending, mask;
  // Both are looked at: a signal held back and left pending would strike as soon as it is
  // unblocked, and a mask left changed would alter how later writes in this thread behave.
  sigpending(&pending);
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  EXPECT_FALSE(sigismember(&mask, SIGPIPE));
}

TEST(CheckLines, NamesStartInTheSixthColumnAndAllMustPass) {
  struct Case {
    QList<SelfTest::Check> checks;
    std::string out;
    bool passed;
  };
  // A failed check in the middle does not stop the ones after it from being printed. An empty list
  // prints nothing and counts as passed.
  const Case cases[] = {
      {{{"first", true}, {"second", false}, {"third", true}}, "ok   first\nFAIL second\nok   third\n", false},
      {{{"vault opens", true}, {"record reads back", true}}, "ok   vault opens\nok   record reads back\n", true},
      {{{"only", false}}, "FAIL only\n", false},
      {{}, "", true},
  };
  for (const Case& c : cases) {
    StdoutPipe pipe;
    const bool passed = SelfTest::printChecks(c.checks);
    const std::string got = pipe.drain();
    pipe.release();
    EXPECT_EQ(got, c.out);
    EXPECT_EQ(passed, c.passed);
  }
  // Both words fill five columns: "ok" with three spaces and "FAIL" with one, so the name starts
  // at index 5 either way.
  EXPECT_EQ(SelfTest::checkLine({QStringLiteral("x"), true}).indexOf(u'x'), 5);
  EXPECT_EQ(SelfTest::checkLine({QStringLiteral("x"), false}).indexOf(u'x'), 5);
}

TEST(Records, ItemAndStopped) {
  const SelfTest::Item item{QStringLiteral("ä b")};
  EXPECT_EQ(item.toJson(), (Json{{"name", "ä b"}}));
  EXPECT_EQ(SelfTest::Item::fromJson(item.toJson()), item);
  EXPECT_NE(item, SelfTest::Item{QStringLiteral("other")});
  EXPECT_THROW(SelfTest::Item::fromJson(Json{{"title", "x"}}), DecodeError);
  // The extra "id" is ignored, while "ok" has to be a real boolean: the text "yes" below is an
  // error and is not converted.
  EXPECT_TRUE(SelfTest::Stopped::fromJson(parseJson(R"({"ok":true,"id":"a"})")).ok);
  EXPECT_FALSE(SelfTest::Stopped::fromJson(parseJson(R"({"ok":false})")).ok);
  EXPECT_THROW(SelfTest::Stopped::fromJson(parseJson(R"({"ok":"yes"})")), DecodeError);
}

TEST(Numbers, NeverTakeTheUsersLocale) {
  const char* before = std::setlocale(LC_ALL, nullptr);
  // Copied because the text that setlocale returns may be overwritten by the next call, which
  // follows right below.
  const std::string saved = before ? before : "C";
  // Whichever of these exists here; Qt does the same from LANG at start.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "C.UTF-8"})
    if (std::setlocale(LC_ALL, name)) break;
  const QLocale savedDefault;
  // The C library and Qt keep separate locales, so both are switched. German writes a comma for
  // the decimal point and groups thousands with a point; neither may show up in 1234.50.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(SelfTest::number(1.34, 1), QStringLiteral("1.3"));
  EXPECT_EQ(SelfTest::number(1234.5, 2), QStringLiteral("1234.50"));
  // The value rounds to zero at one digit but keeps its minus sign.
  EXPECT_EQ(SelfTest::number(-0.04, 1), QStringLiteral("-0.0"));
  // Both locales belong to the whole process, so the tests that run after this one would see them.
  QLocale::setDefault(savedDefault);
  std::setlocale(LC_ALL, saved.c_str());
}

// ---- the verdict over a table of our own

class ThrowsVL {};

QCoro::Task<bool> afterATimer(bool result) {
  // Suspends for real, so the line and the result come only after the event loop has resumed the
  // task. A verdict that did not wait for the task would print before "checked".
  co_await systemClock().sleep(1ms);
  SelfTest::writeLine(QStringLiteral("checked"));
  co_return result;
}

const QList<SelfTest::Mode>& testTable() {
  // Static, because the callers hand out its address and the entries have to outlive the tasks
  // made from them.
  static const QList<SelfTest::Mode> table{
      {"--selftest-pass", [](QStringList) -> QCoro::Task<bool> { co_return true; }},
      {"--selftest-fail", [](QStringList) -> QCoro::Task<bool> { co_return false; }},
      {"--selftest-later", [](QStringList) { return afterATimer(true); }},
      {"--selftest-vlerror",
       [](QStringList) -> QCoro::Task<bool> {
         throw VLError::failed(QStringLiteral("connect"), QStringLiteral("Connection refused (port 1)"));
         // Not reached, but it makes the lambda a coroutine. Without it the exception would leave
         // the call itself and not come out of the awaited task.
         co_return true;
       }},
      {"--selftest-plain",
       [](QStringList) -> QCoro::Task<bool> {
         throw std::runtime_error("plain text");
         co_return true;
       }},
      {"--selftest-other",
       [](QStringList) -> QCoro::Task<bool> {
         // Not a std::exception and without any text to print, so the verdict falls back to
         // "Unknown error.".
         throw 42;
         co_return true;
       }},
      // needs two arguments: fewer is a plain false, without a line
      {"--selftest-args",
       [](QStringList args) -> QCoro::Task<bool> {
         if (args.size() < 2) co_return false;
         SelfTest::writeLine(args.join(u'|'));
         co_return true;
       }},
      {"--selftest-twice", [](QStringList) -> QCoro::Task<bool> { co_return true; }},
      {"--selftest-twice", [](QStringList) -> QCoro::Task<bool> { co_return false; }},
  };
  return table;
}

TEST(Verdict, EachOutcomeGivesItsLinesAndStatus) {
  struct Case {
    QString mode;
    QStringList args;
    std::string out;
    int status;
  };
  const Case cases[] = {
      {"--selftest-pass", {}, "SELFTEST PASS\n", 0},
      {"--selftest-fail", {}, "SELFTEST FAIL\n", 1},
      {"--selftest-later", {}, "checked\nSELFTEST PASS\n", 0},
      {"--selftest-vlerror", {}, "ERROR Connection refused (port 1)\nSELFTEST FAIL\n", 1},
      {"--selftest-plain", {}, "ERROR plain text\nSELFTEST FAIL\n", 1},
      {"--selftest-other", {}, "ERROR Unknown error.\nSELFTEST FAIL\n", 1},
      {"--selftest-args", {"host", "--selftest-pass", "x\ny"}, "host|--selftest-pass|x\ny\nSELFTEST PASS\n", 0},
      {"--selftest-args", {"host"}, "SELFTEST FAIL\n", 1},
      {"--selftest-twice", {}, "SELFTEST PASS\n", 0},  // the first equal flag wins
      // exact, whole-text comparison
      {"--selftest-nothing", {}, "unknown mode --selftest-nothing\nSELFTEST FAIL\n", 1},
      {"--selftest-pas", {}, "unknown mode --selftest-pas\nSELFTEST FAIL\n", 1},
      {"--selftest-passx", {}, "unknown mode --selftest-passx\nSELFTEST FAIL\n", 1},
      {"--selftest-PASS", {}, "unknown mode --selftest-PASS\nSELFTEST FAIL\n", 1},
      {"--selftest-", {}, "unknown mode --selftest-\nSELFTEST FAIL\n", 1},
  };
  for (const Case& c : cases) {
    StdoutPipe pipe;
    // Each case has its own pipe, so output of one case cannot count for the next. The
    // expectations wait until stdout is back, as gtest prints their failures there.
    const int status = finish(SelfTest::verdict(c.mode, c.args, &testTable()));
    const std::string got = pipe.drain();
    pipe.release();
    EXPECT_EQ(got, c.out) << c.mode.toStdString();
    EXPECT_EQ(status, c.status) << c.mode.toStdString();
  }
}

TEST(Verdict, TheShippedTableHoldsOnlyTheFlagsInTheirOrder) {
  ASSERT_EQ(SelfTest::kFlags.size(), 13u);
  for (const char* f : SelfTest::kFlags) EXPECT_TRUE(QString::fromLatin1(f).startsWith(SelfTest::kFlagPrefix)) << f;
  // `next` only moves forward. Flags without a mode are skipped, but a mode that is unknown,
  // repeated or too early runs it to the end: with flags A, B, C the modes A, C pass, while C, A
  // fail at A.
  size_t next = 0;
  for (const SelfTest::Mode& m : SelfTest::modes()) {
    while (next < SelfTest::kFlags.size() && QString::fromLatin1(SelfTest::kFlags[next]) != QLatin1String(m.flag)) ++next;
    ASSERT_LT(next, SelfTest::kFlags.size()) << m.flag << " is not a flag, or out of order, or twice";
    EXPECT_TRUE(m.test) << m.flag;
    ++next;
  }
}

// ---- the end of the process, in a child process whose stdout goes to a file

class End : public ::testing::Test {
 protected:
  // The child runs this program again from the start, so it learns the file through the
  // environment that it inherits.
  void SetUp() override {
    // In this style gtest starts the program anew for the child instead of only forking, so SetUp
    // runs there too and finds the variable already set.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (const char* f = std::getenv("VL_SELFTEST_END_FILE")) {
      file = f;
      return;
    }
    // Reached in the parent only. The child leaves `dir` null, so the folder has one owner and is
    // still there when the parent reads the file.
    dir = std::make_unique<vltest::TempDir>("vl-selftest-end");
    file = dir->file("stdout");
    ::setenv("VL_SELFTEST_END_FILE", file.c_str(), 1);
  }
  // Without this the next test would take itself for a child and use a file whose folder is gone.
  void TearDown() override { ::unsetenv("VL_SELFTEST_END_FILE"); }
  // In the child: stdout into the file.
  void intoFile() const {
    // Emptied on opening, so a test that starts several children reads only the output of the
    // latest one.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  std::string written() const { return vltest::readFile(file); }

  std::unique_ptr<vltest::TempDir> dir;
  std::string file;
};

QCoro::Task<bool> offTheGuiThreadWithAHop(QStringList args) {
  const bool off = QThread::currentThread() != QCoreApplication::instance()->thread();
  QThread* const mine = QThread::currentThread();
  auto onGuiBody = []() -> QCoro::Task<bool> {
    // The GUI thread keeps delivering events while this waits.
    co_await SelfTest::clock().sleep(5ms);
    // Asked after the sleep, so it also shows that the body is resumed on the GUI thread and not
    // merely started there.
    co_return QThread::currentThread() == QCoreApplication::instance()->thread();
  };
  const bool hopped = co_await SelfTest::onGui(onGuiBody);
  SelfTest::writeLine(SelfTest::checkLine({QStringLiteral("off the GUI thread"), off}));
  SelfTest::writeLine(SelfTest::checkLine({QStringLiteral("on the GUI thread"), hopped}));
  SelfTest::writeLine(SelfTest::checkLine({QStringLiteral("back"), QThread::currentThread() == mine}));
  SelfTest::writeLine(args.join(u'|'));
  co_return off && hopped;
}

const QList<SelfTest::Mode>& startTable() {
  static const QList<SelfTest::Mode> table{
      {"--selftest-hop", [](QStringList args) { return offTheGuiThreadWithAHop(std::move(args)); }},
      {"--selftest-fail", [](QStringList) -> QCoro::Task<bool> { co_return false; }},
  };
  return table;
}

// The plain "--selftest" is passed over and "--selftest-hop" is the mode; the later
// "--selftest-fail" is just one of its arguments. Exit statuses 7 and 8 tell a run that did not
// start from an event loop that returned.
TEST_F(End, StartRunsTheFirstFlagOffTheGuiThreadWhileTheGuiThreadWorks) {
  EXPECT_EXIT(
      {
        intoFile();
        const bool started = SelfTest::startIfRequested(
            {"/usr/bin/velmora", "--selftest", "--selftest-hop", "a", "--selftest-fail", ""}, &startTable());
        if (!started) ::_exit(7);
        QEventLoop loop;
        loop.exec();  // the GUI thread goes on; the run ends the process
        ::_exit(8);
      },
      ::testing::ExitedWithCode(0), "");
  // The bar at the end of the fourth line is the empty last argument, which has to arrive as well.
  EXPECT_EQ(written(), "ok   off the GUI thread\nok   on the GUI thread\nok   back\na|--selftest-fail|\nSELFTEST PASS\n");
}

TEST(Start, ReadsTheArgumentsAsTheProcessReceivedThem) {
  // This program's own, its path first. gtest took its flags out of argv before the
  // application object saw it (as Qt takes "-platform"); they are still here.
  const QStringList args = SelfTest::processArguments();
  const QStringList left = QCoreApplication::arguments();
  ASSERT_FALSE(args.isEmpty());
  EXPECT_TRUE(args.first().endsWith(QLatin1String("selftest_frame_test"))) << args.first().toStdString();
  EXPECT_EQ(args.first(), left.first());
  bool inOrder = true;
  // Each search starts behind the last hit, so the arguments left over must appear among the full
  // ones in the same order, with gaps allowed. A miss puts `at` back to 0, but `inOrder` then
  // stays false.
  qsizetype at = 0;
  for (const QString& a : left) {
    const qsizetype found = args.indexOf(a, at);
    inOrder = inOrder && found >= 0;
    at = found + 1;
  }
  EXPECT_TRUE(inOrder) << "what the application kept comes in the same order";
  // Only a run with a filter of its own has such a flag on the command line to look for.
  if (GTEST_FLAG_GET(filter) != "*") {
    EXPECT_TRUE(std::any_of(args.begin(), args.end(), [](const QString& a) { return a.startsWith("--gtest_filter="); }));
    EXPECT_FALSE(std::any_of(left.begin(), left.end(), [](const QString& a) { return a.startsWith("--gtest_filter="); }));
  }
  EXPECT_FALSE(SelfTest::isRunning());
}

TEST_F(End, NoFlagStartsNothing) {
  // Near misses: the prefix without a name, a single dash, a misspelt prefix, and no arguments at
  // all, not even the program's path.
  for (const QStringList& args : {QStringList{"/usr/bin/velmora"}, QStringList{"/usr/bin/velmora", "--selftest"},
                                  QStringList{"/usr/bin/velmora", "-selftest-hop", "--selftes-hop"}, QStringList{}}) {
    EXPECT_FALSE(SelfTest::startIfRequested(args, &startTable())) << args.join(' ').toStdString();
  }
}

TEST_F(End, TheVerdictIsTheLastLineAndTheExitWaitsForNothing) {
  struct Case {
    QString mode;
    int status;
    std::string verdict;
  };
  for (const Case& c : {Case{"--selftest-pass", 0, "SELFTEST PASS"}, Case{"--selftest-fail", 1, "SELFTEST FAIL"},
                        Case{"--selftest-plain", 1, "SELFTEST FAIL"}, Case{"--selftest-none", 1, "SELFTEST FAIL"}}) {
    EXPECT_EXIT(
        {
          intoFile();
          // Busy threads that never end and keep printing.
          for (int i = 0; i < 3; ++i)
            std::thread([] {
              // Keeps writing while the verdict is printed. The verdict is the last line only if
              // no such write gets in after it, and the process ends only if it does not wait for
              // these threads.
              for (;;) SelfTest::writeLine(QStringLiteral("noise"));
            }).detach();
          (void)SelfTest::run(c.mode, {}, &testTable());
          ::_exit(9);
        },
        ::testing::ExitedWithCode(c.status), "")
        << c.mode.toStdString();
    const std::vector<std::string> got = lines(written());
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), c.verdict);
    EXPECT_EQ(std::count(got.begin(), got.end(), c.verdict), 1);
  }
}

// ---- waits on the injectable clock

TEST(Waits, DeadlinesOnAManualClock) {
  ManualClock clock;
  struct Case {
    int trueAfterSeconds;  // -1: never
    bool result;
    int looks;
    int decidedAt;  // seconds
  };
  // limit 10 s, a look every 3 s: at 0, 3, 6, 9 and once more at the deadline (10)
  for (const Case& c : {Case{-1, false, 5, 10}, Case{4, true, 3, 6}, Case{10, true, 5, 10}, Case{0, true, 1, 0}}) {
    // The clock is shared by the cases and not set back, so each measures from its own start.
    const WallTime start = clock.now();
    int looks = 0;
    std::optional<bool> result;
    auto condition = [&] {
      ++looks;
      return c.trueAfterSeconds >= 0 && clock.now() - start >= std::chrono::seconds(c.trueAfterSeconds);
    };
    auto capture = [](QCoro::Task<bool> t, std::optional<bool>* into) -> QCoro::Task<void> { *into = co_await t; };
    auto running = capture(SelfTest::waitUntil(condition, 10s, 3s, &clock), &result);
    int seconds = 0;
    // Each step moves the clock one second and resumes what is due, so `seconds` ends as the time
    // of the decision. For a condition true after 4 s the looks at 0 and 3 fail and the one at 6
    // succeeds: six steps, three looks. True from the start takes no step.
    for (; seconds < 20 && !result; ++seconds) clock.advance(1s);
    EXPECT_EQ(seconds, c.decidedAt) << c.trueAfterSeconds;
    EXPECT_EQ(result, c.result) << c.trueAfterSeconds;
    EXPECT_EQ(looks, c.looks) << c.trueAfterSeconds;
    // A decision before the deadline must not leave a wait behind on the clock.
    EXPECT_EQ(clock.pendingWaits(), 0);
  }
}

TEST(Waits, TheHarnessClockIsInjectable) {
  ManualClock manual;
  EXPECT_EQ(&SelfTest::clock(), &systemClock());
  SelfTest::setClock(&manual);
  EXPECT_EQ(&SelfTest::clock(), &manual);
  // Null brings the system clock back. The setting is shared by the process, and `manual` is gone
  // when this test ends.
  SelfTest::setClock(nullptr);
  EXPECT_EQ(&SelfTest::clock(), &systemClock());
}

// ---- the hop to the GUI thread

TEST(GuiHop, ValuesAndErrorsComeBackToTheCallersThread) {
  std::atomic<int> state{0};  // 1 value ok, 2 error ok, negative: wrong thread or value
  auto scenario = [&state]() -> QCoro::Task<void> {
    QThread* const mine = QThread::currentThread();
    auto value = []() -> QCoro::Task<QString> {
      co_return QThread::currentThread() == QCoreApplication::instance()->thread() ? QStringLiteral("gui")
                                                                                   : QStringLiteral("elsewhere");
    };
    const QString v = co_await SelfTest::onGui(value);
    state = (v == QLatin1String("gui") && QThread::currentThread() == mine) ? 1 : -1;
    auto fails = []() -> QCoro::Task<void> {
      throw VLError::failed(QStringLiteral("x"), QStringLiteral("from the GUI thread"));
      co_return;
    };
    try {
      co_await SelfTest::onGui(fails);
      state = -2;
    } catch (const VLError& e) {
      state = (e.description() == QLatin1String("from the GUI thread") && QThread::currentThread() == mine) ? 2 : -3;
    }
  };
  QThread* worker = QThread::create([&scenario] {
    // The worker needs an event loop of its own: the task is resumed on this thread after each
    // hop, and that takes events delivered here.
    QEventLoop loop;
    auto running = scenario();
    QTimer poll;
    // The loop is given as the context object, so the lambda runs on the worker, where `running`
    // lives.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
      if (running.isReady()) loop.quit();
    });
    poll.start(5);
    loop.exec();
  });
  worker->start();
  EXPECT_TRUE(vltest::waitUntil([&] {
    // The bodies handed to onGui run on this thread. Blocking in wait() straight away would leave
    // the worker waiting for them and neither side would get on.
    QCoreApplication::processEvents();
    return worker->isFinished();
  }));
  worker->wait();
  delete worker;
  EXPECT_EQ(state.load(), 2);
}

// ---- the collector

TEST(CollectorTest, AppendsFromOneThreadWhileAnotherReads) {
  auto c = std::make_shared<Collector>();
  EXPECT_FALSE(c->code());
  EXPECT_EQ(c->text(), QString());
  std::thread writer([c] {
    // Two characters at a time, so a reader that finds an odd length has seen half an append.
    for (int i = 0; i < 2000; ++i) c->append("ab");
    // The message given to finish() does not become part of the text, as the exact comparison
    // below shows.
    c->finish(3, QStringLiteral("dropped"));
  });
  bool torn = false;
  while (!c->code()) torn = torn || c->text().size() % 2 != 0;  // reads in between see whole appends
  writer.join();
  EXPECT_FALSE(torn);
  EXPECT_EQ(c->text(), QStringLiteral("ab").repeated(2000));
  EXPECT_EQ(c->code(), 3);
}

TEST(CollectorTest, TextReplacesBadBytesAndJoinsSplitCharacters) {
  Collector c;
  c.append("ok \xE2\x82");  // the euro sign, cut in two
  // The euro sign comes out whole only if the bytes are kept and decoded together. The byte FF
  // fits no character and becomes one replacement mark.
  c.append("\xAC \xFF end");
  EXPECT_EQ(c.text(), QStringLiteral("ok € \uFFFD end"));
  c.finish(-1, QStringLiteral("lost"));
  // A negative code is a finished state too; only a missing code means still running.
  EXPECT_EQ(c.code(), -1);
}

TEST(AppendText, DecodesEachChunk) {
  QString text;
  SelfTest::appendText(text, "$ ");
  // Unlike the collector, each chunk is decoded by itself here: the lone first byte of a character
  // at the end becomes a replacement mark at once and does not wait for the next chunk.
  SelfTest::appendText(text, "caf\xC3\xA9 \xC3");
  EXPECT_EQ(text, QStringLiteral("$ café \uFFFD"));
}

// ---- the banner read

// A listener that says `first` to each connection and then keeps it open (or hangs up).
class Speaker {
 public:
  Speaker(std::string first, bool hangUp) {
    // Listening starts before the thread does, so port() is valid once the object exists and an
    // early connection waits in the queue.
    listen_ = vltest::listenLoopback(false, &port_);
    thread_ = std::thread([this, first = std::move(first), hangUp] {
      const int c = ::accept(listen_, nullptr, nullptr);
      if (c < 0) return;
      if (!first.empty()) (void)::write(c, first.data(), first.size());
      if (hangUp) {
        ::close(c);
        return;
      }
      char b;
      (void)::read(c, &b, 1);  // until the reader closes
      ::close(c);
    });
  }
  ~Speaker() {
    ::shutdown(listen_, SHUT_RDWR);
    // The shutdown above wakes an accept that no client ever reached, so the join can end. The
    // descriptor is closed only afterwards, while no thread uses it any more.
    thread_.join();
    ::close(listen_);
  }
  int port() const { return port_; }

 private:
  int listen_ = -1, port_ = 0;
  std::thread thread_;
};

TEST(ReadBanner, TheFirstChunkAtMost64Bytes) {
  ManualClock still;  // never moves: none of these waits for the deadline
  // The text before the signs is 31 characters long, so the 64 that are expected hold 33 of the 80
  // signs and no line end.
  const std::string banner = "SSH-2.0-OpenSSH_9.2p1 Debian-2 " + std::string(80, '=') + "\r\n";
  struct Case {
    std::string says;
    QString expected;
  };
  const Case cases[] = {
      {banner, QString::fromStdString(banner.substr(0, 64))},
      {"SSH-2.0-x\r\n", QStringLiteral("SSH-2.0-x\r\n")},
      {"bad \xFF byte", QStringLiteral("bad \uFFFD byte")},
  };
  for (const Case& c : cases) {
    // This speaker keeps the connection open, so the read has to return with the first chunk;
    // waiting for the end of the stream would hang.
    Speaker s(c.says, false);
    EXPECT_EQ(finish(SelfTest::readBanner(s.port(), &still)), c.expected);
  }
  Speaker silentThenGone("", true);
  EXPECT_EQ(finish(SelfTest::readBanner(silentThenGone.port(), &still)), QString());
  EXPECT_EQ(finish(SelfTest::readBanner(vltest::freePort(), &still)), QString()) << "refused: at once";
}

TEST(ReadBanner, APortThatNeverSpeaksGivesNothingAtTheDeadline) {
  ManualClock clock;
  vltest::BlackHole hole;
  std::optional<QString> result;
  auto capture = [](QCoro::Task<QString> t, std::optional<QString>* into) -> QCoro::Task<void> { *into = co_await t; };
  auto running = capture(SelfTest::readBanner(hole.port(), &clock), &result);
  // The clock may move only once the connection stands; otherwise the test would be about a slow
  // connect and not about a silent port.
  ASSERT_TRUE(vltest::waitUntil([&] { return hole.accepted() > 0; }));
  clock.advance(4s);
  QCoreApplication::processEvents();
  EXPECT_FALSE(result) << "gave up before the deadline";
  // The deadline passes (again and again, so also when the read started a little later).
  EXPECT_TRUE(vltest::waitUntil([&] {
    clock.advance(1s);
    QCoreApplication::processEvents();
    return result.has_value();
  }));
  // True only for a result that is there and empty; an optional without a value does not equal an
  // empty string.
  EXPECT_EQ(result, QString());
}

// ---- removeItem

TEST(RemoveItem, RemovesFilesAndTreesAndDropsErrors) {
  vltest::TempDir dir("vl-remove");
  namespace fs = std::filesystem;
  const fs::path tree = dir / "tree";
  fs::create_directories(tree / "a" / "b");
  vltest::writeFile(tree / "a" / "b" / "f", "x");
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  vltest::writeFile(outside / "keep", "x");
  // The link lies inside the tree and points out of it, so a removal that follows links would
  // delete "keep".
  fs::create_directory_symlink(outside, tree / "link");
  const fs::path file = dir / "file";
  vltest::writeFile(file, "x");

  SelfTest::removeItem(QString::fromStdString(tree));
  SelfTest::removeItem(QString::fromStdString(file));
  SelfTest::removeItem(QString::fromStdString(dir / "missing"));
  SelfTest::removeItem(QStringLiteral("/proc/version"));  // refused by the system
  SelfTest::removeItem(QString());

  EXPECT_FALSE(fs::exists(tree));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(outside / "keep")) << "a link is removed, not followed";
  EXPECT_TRUE(fs::exists("/proc/version"));
}

// ---- isReady and hasPong over a scripted session

class SessionChecks : public agenttest::SessionFixture {
 protected:
  void assistant(const std::string& text) {
    // A reply carries its text as a list of typed blocks, while the user's input below has it as a
    // plain string, wrapped once more in a "line" object.
    record({{"type", "assistant"}, {"message", {{"content", Json::array({{{"type", "text"}, {"text", text}}})}}}});
  }
  void userInput(const std::string& text) {
    record({{"type", "vlhost"}, {"subtype", "input"}, {"line", {{"type", "user"}, {"message", {{"content", text}}}}}});
  }
  void turnEnds() { record({{"type", "result"}, {"is_error", false}, {"result", "done"}}); }
};

TEST_F(SessionChecks, ReadyWhenIdleOrOffline) {
  // The status is checked before each isReady, so a wrong answer there is not mistaken for a
  // session that is in another state than planned.
  EXPECT_EQ(model->status(), AgentSessionStatus::offline());
  EXPECT_TRUE(SelfTest::isReady(*model));
  record({{"type", "vlhost"}, {"subtype", "started"}});
  ASSERT_EQ(model->status(), AgentSessionStatus::idle());
  EXPECT_TRUE(SelfTest::isReady(*model));
  userInput("ping");
  ASSERT_EQ(model->status(), AgentSessionStatus::working());
  EXPECT_FALSE(SelfTest::isReady(*model));
  record({{"type", "control_request"}, {"request_id", "p"}, {"request", {{"subtype", "can_use_tool"}, {"tool_name", "Bash"}}}});
  ASSERT_EQ(model->status(), AgentSessionStatus::waiting());
  EXPECT_FALSE(SelfTest::isReady(*model));
}

TEST_F(SessionChecks, PongOnlyWhileIdleFromTheClampedIndex) {
  record({{"type", "vlhost"}, {"subtype", "started"}});
  userInput("say pong");
  // Capitals and the exclamation mark are deliberate: the word is found in any case and inside
  // other text.
  assistant("PONG!");
  // working: not even the reply counts yet
  ASSERT_EQ(model->status(), AgentSessionStatus::working());
  EXPECT_FALSE(SelfTest::hasPong(*model, 0));
  turnEnds();
  ASSERT_EQ(model->status(), AgentSessionStatus::idle());
  const qsizetype count = model->items().size();
  // Item 0 is the user's input and item 1 the reply; the end of a turn adds none. A search from 1
  // therefore still finds the pong and one from 2 starts behind the last item.
  ASSERT_EQ(count, 2);
  EXPECT_TRUE(SelfTest::hasPong(*model, 0));
  EXPECT_TRUE(SelfTest::hasPong(*model, -5));  // clamped to the first
  EXPECT_TRUE(SelfTest::hasPong(*model, 1));
  EXPECT_FALSE(SelfTest::hasPong(*model, 2));
  EXPECT_FALSE(SelfTest::hasPong(*model, 99));  // beyond the items

  // a new turn: the earlier pong does not count from the new start, a user's "pong" never
  userInput("pong pong");
  assistant("no ball here");
  turnEnds();
  // From item 2 on there are only the user's "pong pong" and a reply without the word, so this
  // fails although item 1 has it.
  EXPECT_FALSE(SelfTest::hasPong(*model, count));
  userInput("again");
  assistant("Ping... pOnG");
  turnEnds();
  // The same start now also covers items 4 and 5, and the reply in item 5 has the word.
  EXPECT_TRUE(SelfTest::hasPong(*model, count));
}

}  // namespace
