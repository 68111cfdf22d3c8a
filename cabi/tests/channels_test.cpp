// Commands, shells, command streams and forwards through the C entry points, against a real sshd.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "registry.h"
#include "reply_json.h"
#include "shell_recorder.h"
#include "sshd_fixture.h"
#include "tcp_tools.h"
#include "wait.h"
#include "vl_core.h"

using nlohmann::json;
using vltest::call;
using vltest::ShellRecorder;
using vltest::SshdFixture;

namespace {

std::string connectJson(SshdFixture& sshd, int port = 0, int keepAliveSec = 0) {
  static std::mutex mu;
  std::lock_guard<std::mutex> l(mu);
  auto k = sshd.makeUserKey("ed25519");
  sshd.authorize(SshdFixture::defaultUser(), k);
  json c = {{"host", "127.0.0.1"},
            {"port", port ? port : sshd.port()},
            {"user", SshdFixture::defaultUser()},
            {"auth", "key"},
            {"privateKeyPEM", vltest::readFile(k.privPath)},
            {"pinnedHostKey", sshd.hostKey("ed25519").base64},
            {"timeoutSec", 20}};
  if (keepAliveSec) c["keepAliveSec"] = keepAliveSec;
  return c.dump();
}

int64_t connectTo(SshdFixture& sshd, int port = 0, int keepAliveSec = 0) {
  auto r = call(vl_connect(connectJson(sshd, port, keepAliveSec).c_str(), nullptr, nullptr));
  if (!r.value("ok", false)) throw std::runtime_error("connect: " + r.dump() + "\n" + sshd.log());
  return r["conn"].get<int64_t>();
}

json execJson(int64_t conn, const std::string& cmd, const std::string& in = {}, int timeoutMs = 20000) {
  return call(vl_exec(conn, cmd.c_str(), in.empty() ? nullptr : reinterpret_cast<const uint8_t*>(in.data()),
                      int32_t(in.size()), timeoutMs));
}

int64_t openShell(int64_t conn, const json& opts, ShellRecorder& rec) {
  auto r = call(vl_shell_open(conn, opts.dump().c_str(), ShellRecorder::onData, ShellRecorder::onClosed, &rec));
  if (!r.value("ok", false)) throw std::runtime_error("shell: " + r.dump());
  return r["shell"].get<int64_t>();
}

int write(int64_t shell, const std::string& s) {
  return vl_shell_write(shell, reinterpret_cast<const uint8_t*>(s.data()), int32_t(s.size()));
}

// Exactly one end, after every chunk.
void expectOneEndLast(const ShellRecorder::Log& g) {
  EXPECT_EQ(g.closes, 1);
  EXPECT_FALSE(g.dataAfterClose);
  ASSERT_FALSE(g.events.empty());
  EXPECT_TRUE(g.events.back().closed);
}

class Channels : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vltest::SshdOptions o;
    o.ipv6 = vltest::ipv6LoopbackAvailable();
    sshd_ = new SshdFixture(o);
    sshd_->start();
    conn_ = connectTo(*sshd_);
  }
  static void TearDownTestSuite() {
    vl_conn_close(conn_);
    delete sshd_;
  }
  static SshdFixture* sshd_;
  static int64_t conn_;
};
SshdFixture* Channels::sshd_ = nullptr;
int64_t Channels::conn_ = 0;

}  // namespace

// ---- exec ----

TEST_F(Channels, ExecResults) {
  struct Case {
    const char* cmd;
    std::string in;
    int64_t code;
    std::string out, err;
  } cases[] = {
      {"printf out; printf err >&2; exit 3", "", 3, "out", "err"},
      {"kill -TERM $$", "", 143, "", ""},
      {"kill -KILL $$", "", 137, "", ""},
      {"kill -USR1 $$", "", 128 + 10, "", ""},  // not in the table: would be 138 by number
      {"cat", std::string("a\0b<>&", 6), 0, std::string("a\0b<>&", 6), ""},
      {"wc -c", "", 0, "0\n", ""},
      {"printf '\\377x'", "", 0, "\xEF\xBF\xBDx", ""},
  };
  cases[3].code = 128;
  for (auto& c : cases) {
    auto r = execJson(conn_, c.cmd, c.in);
    ASSERT_TRUE(r["ok"].get<bool>()) << c.cmd << r.dump();
    EXPECT_EQ(r["exitCode"], c.code) << c.cmd;
    EXPECT_EQ(r["stdout"], c.out) << c.cmd;
    EXPECT_EQ(r["stderr"], c.err) << c.cmd;
  }
  // a NULL pointer with a length sends nothing
  auto r = call(vl_exec(conn_, "wc -c", nullptr, 10, 0));
  EXPECT_EQ(r["stdout"], "0\n");
  // escaping of the reply text itself
  char* raw = vl_exec(conn_, "printf '<&>'", nullptr, 0, -5);
  EXPECT_NE(std::string(raw).find("\\u003c\\u0026\\u003e"), std::string::npos) << raw;
  vl_free(raw);
}

TEST_F(Channels, ExecTimeLimitKillsTheCommand) {
  std::string marker = "sleep 31." + std::to_string(getpid() % 1000);
  auto r = execJson(conn_, marker, {}, 300);
  EXPECT_EQ(r, json::parse(R"({"code":"exec_failed","error":"context deadline exceeded","ok":false})"));
  // gone on the server soon after (the signal, or the closed channel)
  bool gone = vltest::waitUntil([&] { return execJson(conn_, "pgrep -f '^" + marker + "$' || true")["stdout"] == ""; });
  EXPECT_TRUE(gone);
}

TEST_F(Channels, ExecLargeStdinArrivesWhole) {
  std::string in(10 * 1024 * 1024, '\0');
  for (size_t i = 0; i < in.size(); ++i) in[i] = char((i * 2654435761u) >> 13);
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(in.data()), in.size(), d);
  char hex[65];
  for (int i = 0; i < 32; ++i) snprintf(hex + 2 * i, 3, "%02x", d[i]);
  auto r = execJson(conn_, "sha256sum", in, 60000);
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["stdout"], std::string(hex) + "  -\n");
}

TEST_F(Channels, ExecTimeLimitDuringALargeInputLeavesTheCallersBytes) {
  // The limit comes while the input is still going out (or, on a fast machine, just after it
  // went); the caller frees its bytes at once and the connection goes on.
  for (const char* cmd : {"sleep 30", "cat >/dev/null"}) {
    auto in = std::make_unique<std::string>(64 * 1024 * 1024, 'x');
    auto r = execJson(conn_, cmd, *in, 300);
    in.reset();
    if (!r.value("ok", false)) {
      EXPECT_EQ(r["error"], "context deadline exceeded") << cmd << r.dump();
    }
  }
  EXPECT_EQ(execJson(conn_, "echo still here")["stdout"], "still here\n");
}

TEST_F(Channels, ConcurrentExecsEachGetTheirOwnResult) {
  constexpr int kN = 20;
  std::vector<json> results(kN);
  std::vector<std::thread> th;
  for (int i = 0; i < kN; ++i)
    th.emplace_back([&, i] { results[i] = execJson(conn_, "printf %s " + std::to_string(i) + "; exit " + std::to_string(i)); });
  for (auto& t : th) t.join();
  for (int i = 0; i < kN; ++i) {
    ASSERT_TRUE(results[i]["ok"].get<bool>()) << results[i].dump();
    EXPECT_EQ(results[i]["stdout"], std::to_string(i));
    EXPECT_EQ(results[i]["exitCode"], i);
  }
}

// ---- shells ----

TEST_F(Channels, PtyShellDefaultsResizeAndEcho) {
  ShellRecorder rec;
  int64_t sh = openShell(conn_, json::object(), rec);
  ASSERT_EQ(write(sh, "echo T=$TERM; stty size\n"), 0);
  ASSERT_TRUE(rec.waitFor(sh, "24 80")) << rec.log(sh).bytes;
  auto g = rec.log(sh);
  EXPECT_NE(g.bytes.find("T=xterm-256color"), std::string::npos);
  EXPECT_NE(g.bytes.find("echo T=$TERM"), std::string::npos) << "typed input is echoed";
  EXPECT_EQ(vl_shell_resize(sh, 0, 40), -1);
  EXPECT_EQ(vl_shell_resize(sh, 120, -1), -1);
  ASSERT_EQ(vl_shell_resize(sh, 120, 40), 0);
  ASSERT_EQ(write(sh, "stty size; exit 1\n"), 0);
  ASSERT_TRUE(rec.waitClosed(sh));
  g = rec.log(sh);
  EXPECT_NE(g.bytes.find("40 120"), std::string::npos) << g.bytes;
  EXPECT_EQ(g.events.back().code, 1);
  EXPECT_EQ(g.events.back().message, "");
  expectOneEndLast(g);
  EXPECT_EQ(write(sh, "x"), -1);
  EXPECT_EQ(vl_shell_resize(sh, 80, 24), -1);
}

TEST_F(Channels, PtyOptionsAndEnvironment) {
  ShellRecorder rec;
  json opts = {{"term", "vt100"}, {"cols", 100}, {"rows", 30},
               {"command", "echo T=$TERM L=$LANG V=$VL_TEST_VAR Z=$ZZ_REFUSED; stty size"},
               {"env", {{"LANG", "C.UTF-8"}, {"VL_TEST_VAR", "v<1>"}, {"ZZ_REFUSED", "no"}}}};
  int64_t sh = openShell(conn_, opts, rec);
  ASSERT_TRUE(rec.waitClosed(sh));
  auto g = rec.log(sh);
  EXPECT_NE(g.bytes.find("T=vt100 L=C.UTF-8 V=v<1> Z=\r\n30 100"), std::string::npos) << g.bytes;
  EXPECT_EQ(g.events.back().code, 0);
}

// Refused environment requests do not stop the shell; an accepted one arrives.
TEST(ChannelsAcceptEnv, RefusedVariablesStillOpenTheShell) {
  struct Case {
    std::vector<std::string> lines;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{{{}, "L=<> V=<>"}, {{"AcceptEnv LANG"}, "L=<C.vltest> V=<>"}}) {
    SCOPED_TRACE(c.want);
    vltest::SshdOptions o;
    o.ipv6 = false;
    o.defaultAcceptEnv = false;
    o.extra = c.lines;
    SshdFixture sshd(o);
    sshd.start();
    int64_t conn = connectTo(sshd);
    ShellRecorder rec;
    json opts = {{"command", "echo \"L=<$LANG> V=<$VL_TEST_VAR>\""},
                 {"env", {{"LANG", "C.vltest"}, {"VL_TEST_VAR", "v"}}}};
    int64_t sh = openShell(conn, opts, rec);
    ASSERT_TRUE(rec.waitClosed(sh));
    auto g = rec.log(sh);
    EXPECT_NE(g.bytes.find(c.want), std::string::npos) << g.bytes;
    EXPECT_EQ(g.events.back().code, 0);
    vl_conn_close(conn);
  }
}

TEST_F(Channels, StreamEndCodesAndErrorTail) {
  std::string head(3000, 'h');
  std::string tail;
  for (int i = 0; i < 2048; ++i) tail += char('a' + i % 26);
  struct Case {
    std::string cmd;
    int code;
    std::string message;
  } cases[] = {
      {"printf " + head + tail + " >&2; exit 2", 2, tail},
      {"printf " + head + tail + " >&2; exit 0", 0, ""},
      {"printf short >&2; kill -TERM $$", 143, "short"},
      {"printf x", 0, ""},
  };
  for (auto& c : cases) {
    ShellRecorder rec;
    int64_t sh = openShell(conn_, {{"noPty", true}, {"command", c.cmd}}, rec);
    ASSERT_TRUE(rec.waitClosed(sh)) << c.cmd;
    auto g = rec.log(sh);
    expectOneEndLast(g);
    EXPECT_EQ(g.events.back().code, c.code) << c.cmd;
    EXPECT_EQ(g.events.back().message, c.message) << c.cmd;
    EXPECT_EQ(g.bytes.find('h'), std::string::npos) << "error output stays out of the data";
    // gone from the table even when it ended before the open returned
    EXPECT_EQ(write(sh, "x"), -1);
  }
  EXPECT_EQ(vl::cabi::tables().sizes().shells, 0u);
  auto r = call(vl_shell_open(conn_, R"({"noPty":true})", nullptr, nullptr, nullptr));
  EXPECT_EQ(r, json::parse(R"({"code":"shell_failed","error":"a stream needs a command","ok":false})"));
}

TEST_F(Channels, StreamDeliversEveryByteInBoundedChunks) {
  ShellRecorder rec;
  int64_t sh = openShell(conn_, {{"noPty", true}, {"command", "seq 1 200000"}}, rec);
  ASSERT_TRUE(rec.waitClosed(sh));
  auto g = rec.log(sh);
  std::string want;
  for (int i = 1; i <= 200000; ++i) want += std::to_string(i) + "\n";
  EXPECT_GT(want.size(), 1000000u);
  EXPECT_TRUE(g.bytes == want) << g.bytes.size() << " of " << want.size();
  EXPECT_LE(g.maxChunk, 32768u);
  EXPECT_GT(g.events.size(), 2u);
  expectOneEndLast(g);
}

TEST_F(Channels, WriteEofAndClose) {
  ShellRecorder rec;
  int64_t sh = openShell(conn_, {{"noPty", true}, {"command", "cat"}}, rec);
  EXPECT_EQ(vl_shell_write(sh, nullptr, 3), -1);
  EXPECT_EQ(write(sh, ""), -1);
  ASSERT_EQ(write(sh, "hello"), 0);
  ASSERT_TRUE(rec.waitFor(sh, "hello"));
  vl_shell_eof(sh);
  ASSERT_TRUE(rec.waitClosed(sh));
  EXPECT_EQ(rec.log(sh).events.back().code, 0);
  EXPECT_EQ(write(sh, "late"), -1);

  // closing before the exit
  int64_t sh2 = openShell(conn_, {{"noPty", true}, {"command", "sleep 30"}}, rec);
  vl_shell_close(sh2);
  ASSERT_TRUE(rec.waitClosed(sh2));
  vl_shell_close(sh2);
  auto g = rec.log(sh2);
  expectOneEndLast(g);
  EXPECT_EQ(g.events.back().code, -1);
  EXPECT_EQ(g.events.back().message, "connection lost");
  vl_shell_eof(12345678);
  vl_shell_close(12345678);
  EXPECT_EQ(vl_shell_resize(12345678, 80, 24), -1);
}

// Sanitizers make every byte slow: they get a smaller load that still fills every window.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VL_TEST_SANITIZED 1
#endif
#endif
#ifdef VL_TEST_SANITIZED
constexpr int kBulkMiB = 64;
#else
constexpr int kBulkMiB = 200;
#endif

TEST_F(Channels, BulkInputKeepsOtherChannelsRunning) {
  ShellRecorder rec;
  int64_t sink = openShell(conn_, {{"noPty", true}, {"command", "cat >/dev/null; echo done"}}, rec);
  int64_t reader = openShell(conn_, {{"noPty", true}, {"command", "cat"}}, rec);
  std::atomic<bool> stop{false};
  std::atomic<int> echoes{0};
  std::thread other([&] {
    while (!stop) {
      std::string w = "ping" + std::to_string(echoes.load()) + "\n";
      if (write(reader, w) != 0 || !rec.waitFor(reader, w)) break;
      echoes++;
    }
  });
  std::string block(1 << 20, 'z');
  for (int i = 0; i < kBulkMiB; ++i) ASSERT_EQ(write(sink, block), 0);
  stop = true;
  other.join();
  EXPECT_GT(echoes.load(), 0);
  vl_shell_eof(sink);
  vl_shell_eof(reader);
  ASSERT_TRUE(rec.waitClosed(sink));
  ASSERT_TRUE(rec.waitClosed(reader));
  EXPECT_EQ(rec.log(sink).bytes, "done\n");
}

namespace {
// A data callback that holds its thread until released.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false, entered = false, done = false;
  static void data(int64_t, const uint8_t*, int32_t, void* ctx) {
    auto* g = static_cast<Gate*>(ctx);
    std::unique_lock<std::mutex> l(g->mu);
    g->entered = true;
    g->cv.notify_all();
    g->cv.wait(l, [&] { return g->open; });
  }
  static void closed(int64_t, int32_t, const char*, void* ctx) {
    auto* g = static_cast<Gate*>(ctx);
    std::lock_guard<std::mutex> l(g->mu);
    g->done = true;
    g->cv.notify_all();
  }
};
}  // namespace

TEST_F(Channels, BlockedCallbackStallsNoOtherShell) {
  Gate gate;
  auto r = call(vl_shell_open(conn_, R"({"noPty":true,"command":"yes | head -c 4000000"})", Gate::data, Gate::closed, &gate));
  ASSERT_TRUE(r["ok"].get<bool>());
  {
    std::unique_lock<std::mutex> l(gate.mu);
    gate.cv.wait(l, [&] { return gate.entered; });
  }
  // while that callback is stuck, another shell and an exec on the same connection work
  ShellRecorder rec;
  int64_t sh = openShell(conn_, {{"noPty", true}, {"command", "echo other"}}, rec);
  ASSERT_TRUE(rec.waitClosed(sh));
  EXPECT_EQ(rec.log(sh).bytes, "other\n");
  EXPECT_EQ(execJson(conn_, "echo x")["stdout"], "x\n");
  // nor does it stall another connection
  int64_t second = connectTo(*sshd_);
  EXPECT_EQ(execJson(second, "echo y")["stdout"], "y\n");
  vl_conn_close(second);
  std::unique_lock<std::mutex> l(gate.mu);
  gate.open = true;
  gate.cv.notify_all();
  gate.cv.wait(l, [&] { return gate.done; });
}

TEST_F(Channels, WriteAndResizeRacingTheEnd) {
  for (int round = 0; round < 5; ++round) {
    ShellRecorder rec;
    int64_t sh = openShell(conn_, {{"command", "head -c 3000 /dev/zero; exit 0"}}, rec);
    std::thread w([&] {
      for (int i = 0; i < 200; ++i) write(sh, "abc");
    });
    std::thread z([&] {
      for (int i = 0; i < 200; ++i) vl_shell_resize(sh, 80 + i % 5, 24);
    });
    w.join();
    z.join();
    ASSERT_TRUE(rec.waitClosed(sh));
    expectOneEndLast(rec.log(sh));
  }
}

// ---- connection ends ----

TEST_F(Channels, ClosingTheConnectionEndsItsShells) {
  int64_t c = connectTo(*sshd_);
  ShellRecorder rec;
  int64_t a = openShell(c, {{"noPty", true}, {"command", "sleep 30"}}, rec);
  int64_t b = openShell(c, json::object(), rec);
  vl_conn_close(c);
  for (int64_t sh : {a, b}) {
    ASSERT_TRUE(rec.waitClosed(sh));
    auto g = rec.log(sh);
    expectOneEndLast(g);
    EXPECT_EQ(g.events.back().code, -1);
    EXPECT_EQ(g.events.back().message, "connection lost");
    EXPECT_EQ(write(sh, "x"), -1);
  }
  auto r = execJson(c, "true");
  EXPECT_EQ(r["code"], "no_conn");
}

TEST_F(Channels, ServerKillingTheSessionEndsTheStreamOnce) {
  int64_t c = connectTo(*sshd_);
  ShellRecorder rec;
  // the command's parent is the server process of this connection; it waits for a line so
  // that the kill cannot overtake the server's answer to the exec request
  int64_t sh = openShell(c, {{"noPty", true}, {"command", "echo start; read go; kill -KILL $PPID; sleep 30"}}, rec);
  ASSERT_TRUE(rec.waitFor(sh, "start"));
  ASSERT_EQ(write(sh, "go\n"), 0);
  ASSERT_TRUE(rec.waitClosed(sh));
  auto g = rec.log(sh);
  expectOneEndLast(g);
  EXPECT_EQ(g.events.back().code, -1);
  vl_conn_close(c);
}

TEST_F(Channels, DeadConnectionFailsWithOwnCodes) {
  vltest::TcpProxy proxy(sshd_->port());
  int64_t c = connectTo(*sshd_, proxy.port(), 1);
  proxy.pause();
  // the keepalive closes it within two intervals; the handle stays in the table
  json r;
  for (int i = 0; i < 200; ++i) {
    r = execJson(c, "true");
    if (!r["ok"].get<bool>()) break;
  }
  EXPECT_EQ(r["code"], "exec_failed");
  auto s = call(vl_shell_open(c, "{}", nullptr, nullptr, nullptr));
  EXPECT_EQ(s["code"], "shell_failed");
  auto f = call(vl_forward_open(c, "", 5000));
  ASSERT_TRUE(f["ok"].get<bool>()) << f.dump();
  EXPECT_EQ(vltest::connectLocal(f["localPort"].get<int>()), -1) << "its listener is closed at once";
  vl_forward_close(f["forward"].get<int64_t>());
  vl_conn_close(c);
}

// ---- forwards ----

TEST_F(Channels, ForwardPorts) {
  vltest::EchoServer echo;
  // The test server is this machine, reached at 127.0.0.1: a listener of a free number would
  // be where the server itself connects, so another number is taken.
  int p = vltest::freePort();
  auto r = call(vl_forward_open(conn_, "", p));
  ASSERT_TRUE(r["ok"].get<bool>());
  EXPECT_NE(r["localPort"], p);
  EXPECT_GE(r["localPort"].get<int>(), 1024);
  // taken here, so another
  auto r2 = call(vl_forward_open(conn_, "127.0.0.1", echo.port()));
  EXPECT_NE(r2["localPort"], echo.port());
  // a privileged number is never tried
  auto r3 = call(vl_forward_open(conn_, "", 22));
  EXPECT_GE(r3["localPort"].get<int>(), 1024);
  for (int bad : {0, -1, 65536, 70000}) {
    EXPECT_EQ(call(vl_forward_open(conn_, "", bad)),
              json::parse(R"({"code":"forward_failed","error":"invalid port","ok":false})"));
  }
  for (auto* x : {&r, &r2, &r3}) vl_forward_close((*x)["forward"].get<int64_t>());
  vl_forward_close((r["forward"].get<int64_t>()));
  EXPECT_EQ(vltest::connectLocal(r["localPort"].get<int>()), -1);
}

// The server refuses the channel when nothing listens on its port: the local connection
// then ends at once, so that a browser or client on it is not left waiting for good.
TEST_F(Channels, AForwardToAPortWhereNothingListensEndsTheLocalConnection) {
  const int nothing = vltest::freePort();
  auto r = call(vl_forward_open(conn_, "", nothing));
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  // on a listener of the same number the server's own connection would come back here and
  // be forwarded again, without end
  EXPECT_NE(r["localPort"], nothing);
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = vltest::connectLocal(r["localPort"].get<int>());
    ASSERT_GE(fd, 0);
    vltest::sendAll(fd, "GET / HTTP/1.0\r\n\r\n");
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(vltest::recvN(fd, 1, 10000), "");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5)) << "attempt " << attempt;
    ::close(fd);
  }
  vl_forward_close(r["forward"].get<int64_t>());
}

TEST_F(Channels, ForwardToIpv6Loopback) {
  if (!vltest::ipv6LoopbackAvailable()) GTEST_SKIP() << "no IPv6 loopback (::1) on this machine";
  // listens on ::1 only, so an answer means the server dialled [::1]
  vltest::EchoServer echo(true);
  auto r = call(vl_forward_open(conn_, "::1", echo.port()));
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  int fd = vltest::connectLocal(r["localPort"].get<int>());
  ASSERT_GE(fd, 0);
  vltest::sendAll(fd, "over ::1");
  EXPECT_EQ(vltest::recvN(fd, 8), "over ::1") << sshd_->log().substr(sshd_->log().size() > 4000 ? sshd_->log().size() - 4000 : 0);
  ::close(fd);
  vl_forward_close(r["forward"].get<int64_t>());
}

TEST_F(Channels, ForwardCarriesManyConnectionsAndHalfCloses) {
  vltest::EchoServer echo;
  auto r = call(vl_forward_open(conn_, "", echo.port()));
  ASSERT_TRUE(r["ok"].get<bool>());
  int lp = r["localPort"].get<int>();
  constexpr int kN = 50;
  std::vector<std::thread> th;
  std::atomic<int> good{0};
  for (int i = 0; i < kN; ++i)
    th.emplace_back([&, i] {
      int fd = vltest::connectLocal(lp);
      if (fd < 0) return;
      std::string msg = std::string(100000 + i, char('a' + i % 26));
      bool half = i % 2 == 0;
      vltest::sendAll(fd, msg);
      if (half) shutdown(fd, SHUT_WR);  // the reply must still come back whole
      std::string got = vltest::recvN(fd, msg.size());
      if (got == msg) good++;
      ::close(fd);
    });
  for (auto& t : th) t.join();
  EXPECT_EQ(good.load(), kN);
  // a peer that vanishes half-way leaves the listener working
  int fd = vltest::connectLocal(lp);
  vltest::sendAll(fd, std::string(500000, 'q'));
  ::close(fd);
  fd = vltest::connectLocal(lp);
  ASSERT_GE(fd, 0);
  vltest::sendAll(fd, "again");
  EXPECT_EQ(vltest::recvN(fd, 5), "again");
  ::close(fd);
  vl_forward_close(r["forward"].get<int64_t>());
}

namespace {
// Byte `i` of a patterned stream: a period that no buffer size divides shows lost, doubled
// or reordered bytes.
char patternAt(int64_t i) { return char(i % 251); }

// Streams the pattern to the first connection (`total` bytes, or until the peer goes when
// negative), then ends it; counts what the sends took and whether a send failed.
class PatternSource {
 public:
  explicit PatternSource(int64_t total) : total_(total) {
    fd_ = vltest::listenLoopback(false, &port_);
    th_ = std::thread([this] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      conn_ = c;
      // a small send buffer, so that what waits in this leg stays small next to the bound
      int small = 64 * 1024;
      setsockopt(c, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
      std::string block(251 * 256, '\0');
      for (size_t i = 0; i < block.size(); ++i) block[i] = patternAt(int64_t(i));
      int64_t off = 0;
      while (total_ < 0 || off < total_) {
        size_t from = size_t(off % 251);
        size_t len = block.size() - from;
        if (total_ >= 0) len = size_t(std::min<int64_t>(int64_t(len), total_ - off));
        ssize_t n = send(c, block.data() + from, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          failed_ = true;
          break;
        }
        off += n;
        sent_ = off;
      }
      shutdown(c, SHUT_WR);  // the end of the stream
      done_ = true;
    });
  }
  ~PatternSource() {
    shutdown(fd_, SHUT_RDWR);
    // a test that ended early must not wait here for a stream that cannot move
    if (int c = conn_.load(); c >= 0) shutdown(c, SHUT_RDWR);
    th_.join();
    if (conn_ >= 0) ::close(conn_);
    ::close(fd_);
  }
  int port() const { return port_; }
  int64_t sent() const { return sent_.load(); }
  bool done() const { return done_.load(); }
  bool failed() const { return failed_.load(); }

 private:
  int64_t total_;
  int fd_ = -1, port_ = 0;
  std::atomic<int> conn_{-1};
  std::atomic<int64_t> sent_{0};
  std::atomic<bool> done_{false}, failed_{false};
  std::thread th_;
};
}  // namespace

// A client that stops reading holds the whole chain back: the forward keeps only a bounded
// amount in hand, and once the client reads again every byte arrives in order before the end.
TEST_F(Channels, ForwardHoldsBackForAStalledClientAndDeliversEverythingBeforeTheEnd) {
  constexpr int64_t kTotal = 64LL << 20;
  PatternSource src(kTotal);
  auto r = call(vl_forward_open(conn_, "", src.port()));
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  int small = 64 * 1024;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(r["localPort"].get<int>()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // until the source's sends stop moving (an early stop only makes the check below easier)
  int64_t last = -1;
  int still = 0;
  vltest::waitUntil(
      [&] {
        int64_t now = src.sent();
        still = now == last ? still + 1 : 0;
        last = now;
        return still >= 50 || src.done();
      },
      std::chrono::seconds(20));
  EXPECT_LT(src.sent(), kTotal / 2) << "taken from the source while the client read nothing";
  std::vector<char> buf(256 * 1024);
  int64_t got = 0, wrongAt = -1;
  for (;;) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && wrongAt < 0; ++i)
      if (buf[size_t(i)] != patternAt(got + i)) wrongAt = got + i;
    got += n;
  }
  EXPECT_EQ(got, kTotal);
  EXPECT_EQ(wrongAt, -1) << "first wrong byte";
  ::close(fd);
  vl_forward_close(r["forward"].get<int64_t>());
}

// A client that goes away in the middle of a download ends that transfer on the server's
// side too, and the forward goes on serving.
TEST_F(Channels, ForwardClientLeavingMidStreamEndsTheTransfer) {
  vltest::EchoServer echo;
  PatternSource src(-1);
  auto r = call(vl_forward_open(conn_, "", src.port()));
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  int fd = vltest::connectLocal(r["localPort"].get<int>());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(vltest::recvN(fd, 4), std::string({patternAt(0), patternAt(1), patternAt(2), patternAt(3)}));
  // more than the client's socket holds: the forward is sending while the client goes
  ASSERT_EVENTUALLY(src.sent() > (1LL << 20));
  ::close(fd);  // with unread bytes: a reset
  EXPECT_EVENTUALLY(src.done());
  EXPECT_TRUE(src.failed()) << "the source's endless stream was cut off";
  vl_forward_close(r["forward"].get<int64_t>());
  auto e = call(vl_forward_open(conn_, "", echo.port()));
  int again = vltest::connectLocal(e["localPort"].get<int>());
  ASSERT_GE(again, 0);
  vltest::sendAll(again, "next");
  EXPECT_EQ(vltest::recvN(again, 4), "next");
  ::close(again);
  vl_forward_close(e["forward"].get<int64_t>());
}

namespace {
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
}  // namespace

TEST_F(Channels, ForwardOutOfDescriptorsWaitsWithoutSpinning) {
  vltest::EchoServer echo;
  auto r = call(vl_forward_open(conn_, "", echo.port()));
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  int lp = r["localPort"].get<int>();
  // the client's socket comes first: only the forward's accept is to find no descriptor
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  int highest = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::atoi(e.path().filename().c_str()));
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  // a low limit for this process only keeps the filling cheap; both undone below
  std::vector<int> fillers;
  auto restore = [&] {
    for (int d : fillers) ::close(d);
    fillers.clear();
    setrlimit(RLIMIT_NOFILE, &old);
  };
  struct Guard {
    std::function<void()> fn;
    ~Guard() { fn(); }
  } guard{restore};
  rlimit low = old;
  low.rlim_cur = std::min<rlim_t>(old.rlim_cur, rlim_t(highest) + 32);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  for (int d; (d = dup(client)) >= 0;) fillers.push_back(d);
  ASSERT_EQ(errno, EMFILE);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(lp));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "waits in the backlog";
  // the listener stays readable the whole time; the I/O thread must not poll it in a tight loop
  double before = cpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the measured second, not a wait for something
  double used = cpuSeconds() - before;
  EXPECT_LT(used, 0.3) << "CPU seconds used in one second while out of descriptors";
  restore();
  ASSERT_TRUE(vltest::sendAll(client, "late"));
  EXPECT_EQ(vltest::recvN(client, 4), "late") << "the waiting connection is carried once descriptors are free";
  ::close(client);
  // and the listener still takes new connections
  int fd = vltest::connectLocal(lp);
  ASSERT_GE(fd, 0);
  vltest::sendAll(fd, "next");
  EXPECT_EQ(vltest::recvN(fd, 4), "next");
  ::close(fd);
  vl_forward_close(r["forward"].get<int64_t>());
}

TEST_F(Channels, ClosingTheConnectionClosesTheListener) {
  vltest::EchoServer echo;
  int64_t c = connectTo(*sshd_);
  auto r = call(vl_forward_open(c, "", echo.port()));
  int lp = r["localPort"].get<int>();
  int fd = vltest::connectLocal(lp);
  ASSERT_GE(fd, 0);
  vltest::sendAll(fd, "ok");
  EXPECT_EQ(vltest::recvN(fd, 2), "ok");
  vl_conn_close(c);
  EXPECT_EQ(vltest::recvN(fd, 1), "") << "the running transfer ends with the connection";
  ::close(fd);
  EXPECT_EQ(vltest::connectLocal(lp), -1);
  vl_forward_close(r["forward"].get<int64_t>());
}

TEST(ChannelsPermitOpen, RefusedChannelClosesOnlyThatConnection) {
  vltest::SshdOptions o;
  o.extra = {"PermitOpen none"};
  SshdFixture sshd(o);
  sshd.start();
  int64_t c = connectTo(sshd);
  vltest::EchoServer echo;
  auto r = call(vl_forward_open(c, "", echo.port()));
  int lp = r["localPort"].get<int>();
  for (int i = 0; i < 2; ++i) {
    int fd = vltest::connectLocal(lp);
    ASSERT_GE(fd, 0) << "the listener goes on";
    EXPECT_EQ(vltest::recvN(fd, 1), "");
    ::close(fd);
  }
  vl_forward_close(r["forward"].get<int64_t>());
  vl_conn_close(c);
}
