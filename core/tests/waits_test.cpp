// No call into the core waits forever: failed descriptors, a failing poll and a server that
// never answers a channel open all end every waiting call with an answer.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "p256_signer.h"
#include "process_resources.h"
#include "sshd_fixture.h"
#include "tcp_tools.h"
#include "connection.h"
#include "vlcore/ops.h"
#include "sys_calls.h"
#include "wait.h"

using namespace vl;
using vltest::SshdFixture;
using namespace std::chrono_literals;

namespace {

// A call on its own thread. A call that does not return within the limit ends the whole run
// at once: its thread still uses the test's locals.
class Bounded {
 public:
  Bounded(const char* what, std::function<void()> fn) : what_(what) {
    auto done = std::make_shared<std::promise<void>>();
    f_ = done->get_future();
    th_ = std::thread([done, fn = std::move(fn)] {
      fn();
      done->set_value();
    });
  }
  ~Bounded() {
    if (th_.joinable()) join();
  }
  void join(std::chrono::seconds limit = 120s) {
    if (f_.wait_for(limit) == std::future_status::ready) {
      th_.join();
      return;
    }
    fprintf(stderr, "FAILED: %s did not return within %lld s\n", what_, static_cast<long long>(limit.count()));
    fflush(stderr);
    std::_Exit(1);
  }

 private:
  const char* what_;
  std::future<void> f_;
  std::thread th_;
};

using vltest::Resources;

// ---- the injected failures (plain functions: the seam takes function pointers) ----

std::atomic<int> g_made{0};    // descriptors asked for since the last reset
std::atomic<int> g_failAt{0};  // which one fails (1-based); 0: none
std::atomic<bool> g_pollFails{false};

bool failThisOne() {
  int n = ++g_made;
  if (n == g_failAt.load()) {
    errno = EMFILE;
    return true;
  }
  return false;
}
int countedEventfd(unsigned int v, int flags) { return failThisOne() ? -1 : ::eventfd(v, flags); }
int countedSocketpair(int d, int t, int p, int sv[2]) { return failThisOne() ? -1 : ::socketpair(d, t, p, sv); }
int failingPoll(pollfd* fds, nfds_t n, int timeoutMs) {
  if (g_pollFails.load()) {
    errno = ENOMEM;
    return -1;
  }
  return ::poll(fds, n, timeoutMs);
}

struct SeamReset {
  ~SeamReset() {
    setSysCallsForTests({});
    g_failAt = 0;
    g_pollFails = false;
  }
};

Config keyConfig(SshdFixture& sshd, int port = 0) {
  vltest::KeyInfo k = sshd.makeUserKey("ed25519");
  sshd.authorize(SshdFixture::defaultUser(), k);
  Config c;
  c.host = "127.0.0.1";
  c.port = port ? port : sshd.port();
  c.user = SshdFixture::defaultUser();
  c.auth = "key";
  c.privateKeyPEM = vltest::readFile(k.privPath);
  c.pinnedHostKey = sshd.hostKey("ed25519").base64;
  c.timeoutSec = 30;
  c.keepAliveSec = 600;  // only the cause under test ends these connections
  return c;
}

// Records a shell's end.
struct EndRecorder : ShellHandler {
  std::mutex mu;
  int closes = 0, code = 0;
  std::string message;
  void onData(const uint8_t*, size_t) override {}
  void onClosed(int c, std::string_view m) override {
    std::lock_guard<std::mutex> l(mu);
    ++closes;
    code = c;
    message = m;
  }
  bool ended() {
    std::lock_guard<std::mutex> l(mu);
    return closes > 0;
  }
};

}  // namespace

// Every descriptor a connect makes (the handshake's and the loop's eventfd, the transport's and
// the signer's socketpair) is failed in turn: each attempt answers with the system's words and
// leaves no descriptor or thread behind; the attempt that fails nothing connects.
TEST(Waits, EachFailedDescriptorEndsTheConnectWithAnError) {
  SshdFixture sshd;
  sshd.start();
  vltest::SoftP256 device;
  sshd.authorizeLine(SshdFixture::defaultUser(), device.authorizedLine());
  RawSigner signer = [&device](std::span<const uint8_t> data, Bytes& sig, std::string& err) {
    sig = device.sign(data.data(), data.size());
    if (sig.empty()) err = "signing failed";
    return !sig.empty();
  };
  Config key = keyConfig(sshd);
  Config signed_ = keyConfig(sshd);
  signed_.auth = "signer";
  signed_.signerPublicKey = device.publicPointBase64();
  SeamReset reset;
  for (Config* c : {&key, &signed_}) {
    SCOPED_TRACE(c->auth);
    bool connected = false;
    for (int n = 1; n <= 10 && !connected; ++n) {
      SCOPED_TRACE("descriptor " + std::to_string(n));
      Resources before;
      g_made = 0;
      g_failAt = n;
      setSysCallsForTests({.eventfd = countedEventfd, .socketpair = countedSocketpair, .poll = nullptr});
      ConnectResult o;
      Bounded b("connect", [&] { o = Connection::connect(*c, signer); });
      b.join();
      setSysCallsForTests({});
      bool hit = g_made.load() >= n;
      if (!hit) {
        ASSERT_TRUE(o.conn) << o.error.text;
        o.conn->close();
        connected = true;
        continue;
      }
      EXPECT_FALSE(o.conn);
      EXPECT_NE(o.error.text.find("too many open files"), std::string::npos) << o.error.text;
      Resources after = Resources::settledTo(before);
      EXPECT_EQ(after.fds, before.fds);
      EXPECT_EQ(after.threads, before.threads);
    }
    EXPECT_TRUE(connected) << "more descriptors than expected";
  }
}

// A poll that fails ends the loop through the connection's teardown: a write stuck on a full
// window, an exec, a shell and a shell open all get their "connection lost" answers.
TEST(Waits, PollErrorEndsEveryWaitingCall) {
  SshdFixture sshd;
  sshd.start();
  ConnectResult o = Connection::connect(keyConfig(sshd), {});
  ASSERT_TRUE(o.conn) << o.error.text;
  auto conn = o.conn;
  SeamReset reset;
  setSysCallsForTests({.eventfd = nullptr, .socketpair = nullptr, .poll = failingPoll});

  // `sleep` never reads its input: the server's window fills and the write waits
  ShellOptions stream;
  stream.noPty = true;
  stream.command = "sleep 600";
  auto streamEnd = std::make_shared<EndRecorder>();
  ShellOpenResult sr = openShell(conn, stream, streamEnd);
  ASSERT_TRUE(sr.shell) << sr.error;
  std::string writeError;
  Bounded write("shellWrite", [&] {
    std::vector<uint8_t> bulk(16 << 20, 'x');
    writeError = shellWrite(*sr.shell, bulk);
  });
  ExecResult er;
  Bounded exec("exec", [&] { er = vl::exec(conn, "sleep 600", {}, 600000); });
  ShellOpenResult second;
  auto secondEnd = std::make_shared<EndRecorder>();
  Bounded open("openShell", [&] { second = openShell(conn, ShellOptions{}, secondEnd); });

  g_pollFails = true;
  conn->wake();
  ASSERT_TRUE(conn->waitEnded(120s)) << "the loop ended without its teardown";
  g_pollFails = false;
  write.join();
  exec.join();
  open.join();
  EXPECT_EQ(conn->endReason(), "connection lost");
  EXPECT_EQ(writeError, "shell is closed");
  EXPECT_FALSE(er.ok);
  EXPECT_EQ(er.error, "connection lost");
  // On a loaded machine the open can be answered before the poll fails: then it was not
  // waiting, and its shell ends with the connection instead.
  if (second.shell) {
    ASSERT_TRUE(vltest::waitUntil([&] { return secondEnd->ended(); }));
    EXPECT_EQ(secondEnd->closes, 1);
    EXPECT_EQ(secondEnd->message, "connection lost");
  } else {
    EXPECT_EQ(second.error, "connection lost");
  }
  ASSERT_TRUE(vltest::waitUntil([&] { return streamEnd->ended(); }));
  EXPECT_EQ(streamEnd->closes, 1);
  EXPECT_EQ(streamEnd->code, -1);
  EXPECT_EQ(streamEnd->message, "connection lost");
  EXPECT_FALSE(conn->isOpen());
  conn->close();
}

// The handshake's own wait and the loop both see the failing poll: connect answers an error.
TEST(Waits, PollErrorDuringTheHandshakeEndsTheConnect) {
  SshdFixture sshd;
  sshd.start();
  Config c = keyConfig(sshd);
  SeamReset reset;
  Resources before;
  g_pollFails = true;
  setSysCallsForTests({.eventfd = nullptr, .socketpair = nullptr, .poll = failingPoll});
  ConnectResult o;
  Bounded b("connect", [&] { o = Connection::connect(c, {}); });
  b.join();
  setSysCallsForTests({});
  EXPECT_FALSE(o.conn);
  EXPECT_FALSE(o.error.text.empty());
  // The failed loop tears itself down on its own thread, which may still be closing its
  // descriptors and exiting when connect has answered.
  EXPECT_EVENTUALLY(Resources{}.fds == before.fds);
  EXPECT_EVENTUALLY(Resources{}.threads == before.threads);
}

// A server that answers nothing any more (keepalive far off) cannot hold an open for ever:
// exec, shell and stream opens give up at the open limit, and the connection goes on.
TEST(Waits, OpeningAChannelHasADeadline) {
  SshdFixture sshd;
  sshd.start();
  vltest::TcpProxy proxy(sshd.port());
  ConnectResult o = Connection::connect(keyConfig(sshd, proxy.port()), {});
  ASSERT_TRUE(o.conn) << o.error.text;
  auto conn = o.conn;
  conn->setOpenLimitForTests(1500ms);
  proxy.pause();
  ShellOptions pty, stream;
  stream.noPty = true;
  stream.command = "echo hi";
  for (const ShellOptions* opts : {&pty, &stream}) {
    ShellOpenResult r;
    Bounded b("openShell", [&] { r = openShell(conn, *opts, std::make_shared<EndRecorder>()); });
    b.join();
    EXPECT_FALSE(r.shell);
    EXPECT_EQ(r.error, "context deadline exceeded");
  }
  ExecResult er;
  Bounded b("exec", [&] { er = vl::exec(conn, "true", {}, 600000); });
  b.join();
  EXPECT_FALSE(er.ok);
  EXPECT_EQ(er.error, "context deadline exceeded");
  proxy.resume();
  conn->setOpenLimitForTests(kOpenLimit);
  ExecResult ok = vl::exec(conn, "echo still here", {}, 60000);
  EXPECT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(ok.out, "still here\n");
  conn->close();
}
