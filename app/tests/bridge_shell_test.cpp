// ShellSession and the core callbacks against the fake core.
#include <QThread>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FakeCore.h"
#include "TestSupport.h"
#include "bridge/SSHConnection.h"
#include "bridge/ShellSession.h"
#include "bridge/Wire.h"
#include "wait.h"

using namespace vl::app;
using bridgetest::Seen;
using fakecore::Reply;

namespace {

// Drives a shell session through open, output, input and end, with a scripted core answering the
// calls. Opening hands the core a context pointer that holds the session; output and the closing
// report come back through static callbacks on that pointer and reach the handlers on the GUI
// thread, while writes leave through the session's own queue. The closing callback gives the hold
// back, so it must come once per held context, after any data. Sessions given a local backend send
// their input there instead.
std::string connected(int64_t conn) {
  return R"({"conn":)" + std::to_string(conn) +
         R"(,"hostKey":{"type":"ssh-ed25519","fingerprint":"SHA256:x","key":"AAAA","pinned":true},"ok":true})";
}
std::string opened(int64_t shell) { return R"({"ok":true,"shell":)" + std::to_string(shell) + "}"; }

class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    fakecore::reset();
    // The script has to be in place before connecting; 7 becomes the connection handle that later
    // opens pass to the core.
    fakecore::script().connect = [](const std::string&, fakecore::SignCall) { return Reply(connected(7)); };
    auto out = bridgetest::run(SSHConnection::connect(ConnectConfig{}));
    ASSERT_TRUE(out.value) << out.errorText();
    conn = *out.value;
  }
  // Drops the connection before counting, and runs pending events so work still queued for the GUI
  // thread can let go of what it holds. Both counts must then be zero: no reply left unfreed and
  // none freed wrongly.
  void TearDown() override {
    conn.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(fakecore::liveReplies(), 0);
    EXPECT_EQ(fakecore::badFrees(), 0);
  }

  // A failed open is recorded without leaving the test and gives a null pointer, because gtest's
  // ASSERT macros need a void function; callers therefore assert on the result before using it.
  ShellSession::Ptr openStream(Seen& seen, const QString& command = "agent attach") {
    auto out = bridgetest::run(conn->openStream(command, seen.onData(), seen.onClosed()));
    EXPECT_TRUE(out.value) << out.errorText();
    return out.value ? *out.value : nullptr;
  }

  SSHConnection::Ptr conn;
};

TEST_F(Shell, OpenStreamAsksForAStreamWithoutTerminal) {
  fakecore::script().shellOpen = [](const fakecore::ShellOpenCall&) { return Reply(opened(12)); };
  Seen seen;
  auto s = openStream(seen, "vlhost fs cat -path '/x'");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->id(), 12);
  EXPECT_FALSE(s->ended());
  auto calls = fakecore::shellOpens();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].conn, 7);
  EXPECT_EQ(calls[0].options, R"({"term":"xterm-256color","cols":80,"rows":24,"command":"vlhost fs cat -path '/x'","noPty":true})");
  EXPECT_EQ(calls[0].data, &ShellSession::shellDataCallback);
  EXPECT_EQ(calls[0].closed, &ShellSession::shellClosedCallback);
  // The core's end gives its reference back.
  ShellSession::shellClosedCallback(12, 0, "", calls[0].ctx);
  ASSERT_TRUE(bridgetest::spinUntil([&] { return !seen.ends.empty(); }));
}

TEST_F(Shell, CallbacksBeforeTheReplyDeliverInOrderThenOneEndOnTheGuiThread) {
  fakecore::script().shellOpen = [](const fakecore::ShellOpenCall& c) {
    // A command that prints and exits at once: everything before the open answers.
    for (const char* chunk : {"one ", "two ", "three"})
      c.data(5, reinterpret_cast<const uint8_t*>(chunk), static_cast<int32_t>(strlen(chunk)), c.ctx);
    c.closed(5, 0, "", c.ctx);
    return Reply(opened(5));
  };
  Seen seen;
  auto s = openStream(seen);
  ASSERT_TRUE(s);
  ASSERT_TRUE(bridgetest::spinUntil([&] { return !seen.ends.empty(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(seen.data, "one two three");
  EXPECT_EQ(seen.chunks.size(), 3u);
  ASSERT_EQ(seen.ends.size(), 1u);
  EXPECT_EQ(seen.ends[0], std::make_pair(int64_t(0), QString()));
  EXPECT_FALSE(seen.offGui);
  EXPECT_FALSE(seen.dataAfterEnd);
  // The end came first, so the handle is known but everything after it is dropped.
  EXPECT_TRUE(s->ended());
  EXPECT_EQ(s->id(), 5);
  s->write("after");
  s->resize(100, 30);
  s->close();
  // Waiting for the queue first matters: with a write still pending, the zero counts below could
  // pass too early.
  s->writeQueue().waitIdle();
  EXPECT_EQ(fakecore::calls("vl_shell_write"), 0);
  EXPECT_EQ(fakecore::calls("vl_shell_resize"), 0);
  EXPECT_EQ(fakecore::calls("vl_shell_close"), 0);
}

TEST_F(Shell, LateCallbacksFromCoreThreadsArriveInOrderAndTheDroppedSessionLivesUntilTheEnd) {
  fakecore::ShellOpenCall call;
  fakecore::script().shellOpen = [&](const fakecore::ShellOpenCall& c) {
    call = c;
    return Reply(opened(9));
  };
  Seen seen;
  std::weak_ptr<ShellSession> weak;
  {
    auto s = openStream(seen);
    ASSERT_TRUE(s);
    weak = s;
  }
  // Only the core holds the session now.
  ASSERT_FALSE(weak.expired());
  std::thread core([&] {
    for (int i = 0; i < 500; ++i) {
      const std::string chunk = std::to_string(i) + ",";
      call.data(9, reinterpret_cast<const uint8_t*>(chunk.data()), static_cast<int32_t>(chunk.size()), call.ctx);
    }
    call.closed(9, 2, "last words", call.ctx);
  });
  // Joining before any events run works only because the output is small: 10 chunks of 2 bytes, 90
  // of 3 and 400 of 4 make 1890 bytes, well under the backlog at which the callback blocks.
  core.join();
  ASSERT_TRUE(bridgetest::spinUntil([&] { return !seen.ends.empty(); }));
  QCoreApplication::processEvents();
  std::string expected;
  for (int i = 0; i < 500; ++i) expected += std::to_string(i) + ",";
  EXPECT_EQ(seen.data.toStdString(), expected);
  ASSERT_EQ(seen.ends.size(), 1u);
  EXPECT_EQ(seen.ends[0], std::make_pair(int64_t(2), QString("last words")));
  EXPECT_FALSE(seen.offGui);
  EXPECT_FALSE(seen.dataAfterEnd);
  // Once the end report has run nothing holds it.
  EXPECT_TRUE(bridgetest::spinUntil([&] { return weak.expired(); }));
}

TEST_F(Shell, TenThousandWritesGoOutInOrderOffTheCallersThread) {
  fakecore::script().shellOpen = [](const fakecore::ShellOpenCall&) { return Reply(opened(3)); };
  Seen seen;
  auto s = openStream(seen);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->writeQueue().label(), "vl.shell.write");
  std::string expected;
  for (int i = 0; i < 10000; ++i) {
    // The newline keeps the numbers apart once joined; without it, 1 and 11 would give 111 in
    // either order and a swap could go unnoticed.
    const std::string w = std::to_string(i) + "\n";
    expected += w;
    s->write(QByteArray::fromStdString(w));
    if (i == 5000) s->resize(120, 40);
  }
  s->write(QByteArray());  // nothing to send: no call
  s->writeQueue().waitIdle();
  auto writes = fakecore::shellWrites();
  ASSERT_EQ(writes.size(), 10000u);
  std::string got;
  for (const auto& w : writes) {
    EXPECT_EQ(w.shell, 3);
    got += w.data;
  }
  EXPECT_EQ(got, expected);
  auto resizes = fakecore::shellResizes();
  ASSERT_EQ(resizes.size(), 1u);
  EXPECT_EQ(resizes[0].cols, 120);
  EXPECT_EQ(resizes[0].rows, 40);

  // A close goes straight to the core; the end then drops whatever follows.
  s->close();
  EXPECT_EQ(fakecore::shellCloses(), std::vector<int64_t>{3});
  auto call = fakecore::shellOpens().at(0);
  ShellSession::shellClosedCallback(3, -1, "connection lost", call.ctx);
  ASSERT_TRUE(bridgetest::spinUntil([&] { return !seen.ends.empty(); }));
  s->close();
  s->write("late");
  s->writeQueue().waitIdle();
  QCoreApplication::processEvents();
  EXPECT_EQ(fakecore::shellCloses().size(), 1u);
  EXPECT_EQ(fakecore::shellWrites().size(), 10000u);
  ASSERT_EQ(seen.ends.size(), 1u);
  EXPECT_EQ(seen.ends[0], std::make_pair(int64_t(-1), QString("connection lost")));
}

TEST_F(Shell, WritesAndResizesBeforeTheHandleIsKnownAreDropped) {
  fakecore::Gate gate;
  fakecore::script().shellOpen = [&](const fakecore::ShellOpenCall&) {
    gate.wait();
    return Reply(opened(4));
  };
  Seen seen;
  auto session = ShellSession::create(seen.onData(), seen.onClosed());
  // openShellBlocking waits inside the gated script, so it needs a thread of its own to leave this
  // one free to act in the meantime.
  std::thread opener([&] { conn->openShellBlocking(session, R"({"noPty":true,"command":"x"})"); });
  ASSERT_TRUE(gate.awaitArrivals(1));
  session->write("early");
  session->resize(80, 24);
  session->close();  // the handle is still 0: nothing to close
  // The queue must drain before the gate opens, so that no early write is left to run once the
  // handle is known.
  session->writeQueue().waitIdle();
  gate.open();
  opener.join();
  EXPECT_EQ(session->id(), 4);
  session->write("late");
  session->writeQueue().waitIdle();
  auto writes = fakecore::shellWrites();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].data, "late");
  EXPECT_EQ(fakecore::calls("vl_shell_resize"), 0);
  EXPECT_EQ(fakecore::calls("vl_shell_close"), 0);
  ShellSession::shellClosedCallback(4, 0, nullptr, fakecore::shellOpens().at(0).ctx);
  ASSERT_TRUE(bridgetest::spinUntil([&] { return !seen.ends.empty(); }));
  EXPECT_EQ(seen.ends[0], std::make_pair(int64_t(0), QString()));  // a NULL message is empty
}

TEST_F(Shell, AFailedOpenThrowsRunsNoHandlerAndReleasesTheSession) {
  struct Case {
    Reply reply;
    QString code;
  };
  // The first two codes come from the reply's own code field; with no reply there is nothing to
  // read, and the error carries the code null.
  const Case cases[] = {
      {R"({"code":"shell_failed","error":"a stream needs a command","ok":false})", "shell_failed"},
      {R"({"code":"no_conn","error":"connection is closed","ok":false})", "no_conn"},
      {std::nullopt, "null"},
  };
  for (const Case& c : cases) {
    fakecore::script().shellOpen = [&](const fakecore::ShellOpenCall&) { return c.reply; };
    int handlerCalls = 0;
    auto out = bridgetest::run(conn->openStream("", [&](const QByteArray&) { ++handlerCalls; },
                                            [&](int64_t, const QString&) { ++handlerCalls; }));
    auto e = out.vlError();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), c.code);
    QCoreApplication::processEvents();
    EXPECT_EQ(handlerCalls, 0);
  }
  // The opener lets go after the open threw. A failure reply gave the core's hold back;
  // an unreadable one may stand for an open shell, so the hold stays until its closed callback.
  auto dropAfterOpen = [&](const char* reply) {
    fakecore::script().shellOpen = [reply](const fakecore::ShellOpenCall&) { return Reply(reply); };
    auto session = ShellSession::create([](const QByteArray&) {}, [](int64_t, const QString&) {});
    std::weak_ptr<ShellSession> weak = session;
    EXPECT_ANY_THROW(conn->openShellBlocking(session, "{}"));
    return weak;
  };
  EXPECT_TRUE(dropAfterOpen(R"({"code":"shell_failed","error":"boom","ok":false})").expired());
  // The quoted 7 is a string where a number is expected, so the reply says ok but cannot be
  // decoded.
  auto kept = dropAfterOpen(R"({"ok":true,"shell":"7"})");
  ASSERT_FALSE(kept.expired());
  ShellSession::shellClosedCallback(7, -1, "connection lost", fakecore::shellOpens().back().ctx);
  ASSERT_TRUE(bridgetest::spinUntil([&] { return kept.expired(); }));
}

TEST_F(Shell, AnOpenReplyWithoutItsHandleFailsClosesNothingAndHoldsTheSessionOnlyUntilTheCoreEnds) {
  struct Case {
    const char* reply;
    bool decodeError;  // unreadable, rather than readable without the handle
  };
  // A missing handle and a null one are treated alike and give bad_reply, while the quoted number
  // fails in decoding with ReplyDecodeError.
  const Case cases[] = {
      {R"({"ok":true})", false},
      {R"({"ok":true,"shell":null})", false},
      {R"({"ok":true,"shell":"7"})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // Recorded opens pile up across the cases and each case adds two, so the first uses entries 0
    // and 1, the second 2 and 3.
    const size_t opensBefore = fakecore::shellOpens().size();
    fakecore::script().shellOpen = [&](const fakecore::ShellOpenCall&) { return Reply(c.reply); };
    // Through openStream: the caller gets the bridge's error.
    Seen seen;
    auto out = bridgetest::run(conn->openStream("x", seen.onData(), seen.onClosed()));
    ASSERT_TRUE(out.error);
    if (c.decodeError) {
      EXPECT_THROW(std::rethrow_exception(out.error), ReplyDecodeError);
    } else {
      auto e = out.vlError();
      ASSERT_TRUE(e);
      EXPECT_EQ(e->code(), "bad_reply");
    }

    // Directly: the session the core holds is inert and lives until the core's end.
    const int writesBefore = fakecore::calls("vl_shell_write");
    auto session = ShellSession::create(seen.onData(), seen.onClosed());
    std::weak_ptr<ShellSession> weak = session;
    EXPECT_ANY_THROW(conn->openShellBlocking(session, "{}"));
    EXPECT_TRUE(session->ended());
    EXPECT_EQ(session->id(), 0);
    session->write("into nothing");
    session->resize(80, 24);
    session->close();
    session->writeQueue().waitIdle();
    session.reset();
    EXPECT_EQ(fakecore::calls("vl_shell_write"), writesBefore);
    EXPECT_EQ(fakecore::calls("vl_shell_resize"), 0);
    EXPECT_EQ(fakecore::calls("vl_shell_close"), 0);
    ASSERT_FALSE(weak.expired());

    // The core still talks to both holds it was given; no handler hears of it.
    const uint8_t byte = 'x';
    const auto opens = fakecore::shellOpens();
    ASSERT_EQ(opens.size(), opensBefore + 2);
    for (size_t i = opensBefore; i < opens.size(); ++i) {
      // Data goes first because the closed callback gives up the hold behind the context, after
      // which the pointer may no longer be used.
      ShellSession::shellDataCallback(1, &byte, 1, opens[i].ctx);
      ShellSession::shellClosedCallback(1, -1, "connection lost", opens[i].ctx);
    }
    EXPECT_EQ(fakecore::liveReplies(), 0);
    ASSERT_TRUE(bridgetest::spinUntil([&] { return weak.expired(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(seen.data.isEmpty());
    EXPECT_TRUE(seen.ends.empty());
  }
}

TEST_F(Shell, DataCallbackIgnoresEmptyAndNullInput) {
  Seen seen;
  auto session = ShellSession::create(seen.onData(), seen.onClosed());
  // This takes the hold an open would take, without a core call; the closed callback at the end of
  // the test is what returns it.
  void* ctx = ShellSession::retainForCore(session);
  const uint8_t byte = 'x';
  // These inputs must be turned away before anything is read or looked up: a null buffer with
  // length 5, lengths 0 and -1, and a null context. None of them may end the session, as the valid
  // byte afterwards shows.
  ShellSession::shellDataCallback(1, nullptr, 5, ctx);
  ShellSession::shellDataCallback(1, &byte, 0, ctx);
  ShellSession::shellDataCallback(1, &byte, -1, ctx);
  ShellSession::shellDataCallback(1, &byte, 1, nullptr);
  ShellSession::shellClosedCallback(1, 0, "", nullptr);
  ShellSession::shellDataCallback(1, &byte, 1, ctx);
  ShellSession::shellClosedCallback(1, 0, "", ctx);
  ASSERT_TRUE(bridgetest::spinUntil([&] { return !seen.ends.empty(); }));
  EXPECT_EQ(seen.data, "x");
  EXPECT_EQ(seen.ends.size(), 1u);
}

TEST_F(Shell, CoreOutputWaitsWhileTheGuiThreadIsBehindThenArrivesWholeAndInOrder) {
  Seen seen;
  auto session = ShellSession::create(seen.onData(), seen.onClosed());
  void* ctx = ShellSession::retainForCore(session);
  constexpr int kChunk = 32768;
  constexpr int kChunks = 64;  // eight times the backlog
  QByteArray all(kChunk * kChunks, Qt::Uninitialized);
  // Since 7 times 32768 is a multiple of 256, the first term alone would make the chunks
  // identical. Adding the chunk index shifts them, so chunk 0 starts with 0 and chunk 1 with 1,
  // and swapped chunks show up in the comparison.
  for (qsizetype i = 0; i < all.size(); ++i) all[i] = char(i * 7 + i / kChunk);
  std::atomic<int> sent{0};
  std::thread core([&] {
    for (int i = 0; i < kChunks; ++i) {
      ShellSession::shellDataCallback(1, reinterpret_cast<const uint8_t*>(all.constData()) + i * kChunk, kChunk, ctx);
      // Counted after the callback returns, so a chunk whose callback is blocked is not included.
      ++sent;
    }
    ShellSession::shellClosedCallback(1, 0, "", ctx);
  });
  // Nothing is handled on the GUI thread yet, so the core's thread stops at the backlog.
  const int room = static_cast<int>(ShellSession::kOutputBacklog / kChunk);
  // With a backlog of eight chunks, sent halts at 8. This wait must not process GUI events, since
  // handling output would make room and let the count move on.
  EXPECT_TRUE(vltest::waitUntil([&] { return sent.load() == room; }));
  EXPECT_EQ(sent.load(), room);
  // The end has to be awaited before the join: the core thread is stuck until this thread handles
  // output, so joining first would deadlock.
  EXPECT_TRUE(seen.waitEnd());
  core.join();
  EXPECT_EQ(sent.load(), kChunks);
  EXPECT_TRUE(seen.data == all);
  EXPECT_EQ(seen.ends.size(), 1u);
  EXPECT_FALSE(seen.dataAfterEnd);
}

// A backend that records what the session asked of it.
struct RecordingBackend : LocalShellBackend {
  std::vector<QByteArray> sent;
  std::vector<std::pair<int64_t, int64_t>> sizes;
  int terminations = 0;
  void send(const QByteArray& b) override { sent.push_back(b); }
  void resize(int64_t c, int64_t r) override { sizes.emplace_back(c, r); }
  void terminate() override { ++terminations; }
};

TEST_F(Shell, ALocalBackendGetsInputAtOnceAndItsFirstEndOnly) {
  Seen seen;
  auto session = ShellSession::create(seen.onData(), seen.onClosed());
  auto backend = std::make_shared<RecordingBackend>();
  session->setBackend(backend);
  session->write("");
  session->write("ls\n");
  session->resize(90, 20);
  session->close();
  // Checked with no wait in between, since the backend is called directly from write, resize and
  // close; the empty write was not passed on.
  EXPECT_EQ(backend->sent, std::vector<QByteArray>{"ls\n"});
  EXPECT_EQ(backend->sizes, (std::vector<std::pair<int64_t, int64_t>>{{90, 20}}));
  EXPECT_EQ(backend->terminations, 1);
  // The end is delivered within this call, so no events need to run before the checks. The session
  // also lets go of its backend, and the second report, with status 1, is ignored.
  session->backendEnded(15, "");
  EXPECT_FALSE(session->backend());
  session->backendEnded(1, "ended");
  ASSERT_EQ(seen.ends.size(), 1u);
  EXPECT_EQ(seen.ends[0], std::make_pair(int64_t(15), QString()));
  // Input after the end goes nowhere: neither the old backend nor the core.
  session->write("more");
  // A write that took the core's path would go through this queue, so it is drained before the
  // count is read.
  session->writeQueue().waitIdle();
  EXPECT_EQ(backend->sent.size(), 1u);
  EXPECT_EQ(fakecore::calls("vl_shell_write"), 0);
}

}  // namespace
