// SSHConnection against the fake core.
#include <QThread>

#include <atomic>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "FakeCore.h"
#include "TestSupport.h"
#include "bridge/SSHConnection.h"
#include "bridge/Wire.h"

using namespace vl::app;
using fakecore::Reply;

namespace {

const char* kHostKeyJson = R"({"type":"ssh-ed25519","fingerprint":"SHA256:abc","key":"AAAAC3Nza","pinned":true})";
const HostKeyInfo kHostKey{"ssh-ed25519", "SHA256:abc", "AAAAC3Nza", true};

std::string connected(int64_t conn) {
  return R"({"conn":)" + std::to_string(conn) + R"(,"hostKey":)" + kHostKeyJson + R"(,"ok":true})";
}

ConnectConfig config() {
  ConnectConfig c;
  c.host = "127.0.0.1";
  c.port = 2222;
  c.user = "ann";
  c.auth = "password";
  c.password = "secret";
  c.pinnedHostKey = "AAAAC3Nza";
  return c;
}

class Connection : public ::testing::Test {
 protected:
  void SetUp() override { fakecore::reset(); }
  void TearDown() override {
    EXPECT_EQ(fakecore::liveReplies(), 0) << "a reply was not freed";
    EXPECT_EQ(fakecore::badFrees(), 0) << "a reply was freed twice";
  }

  SSHConnection::Ptr connect(int64_t conn = 7) {
    fakecore::script().connect = [conn](const std::string&, fakecore::SignCall) { return Reply(connected(conn)); };
    auto out = bridgetest::run(SSHConnection::connect(config()));
    EXPECT_TRUE(out.value) << out.errorText();
    return out.value ? *out.value : nullptr;
  }
};

TEST_F(Connection, ConnectSendsTheConfigAndMakesACoreConnection) {
  fakecore::SignCall seen{reinterpret_cast<vl_sign_cb>(1), reinterpret_cast<void*>(1)};
  fakecore::script().connect = [&](const std::string&, fakecore::SignCall s) {
    seen = s;
    return Reply(connected(7));
  };
  auto out = bridgetest::run(SSHConnection::connect(config()));
  ASSERT_TRUE(out.value) << out.errorText();
  const SSHConnection::Ptr& c = *out.value;
  EXPECT_EQ(c->id(), 7);
  EXPECT_EQ(c->hostKey(), kHostKey);
  EXPECT_FALSE(c->isLocal());
  EXPECT_FALSE(c->closed());
  EXPECT_FALSE(c->signer());
  EXPECT_EQ(fakecore::lastText("vl_connect"), jsonRequest(config()).view());
  EXPECT_EQ(seen.sign, nullptr);
  EXPECT_EQ(seen.ctx, nullptr);
}

TEST_F(Connection, ClosesTheCoreConnectionExactlyOnce) {
  {
    auto c = connect(7);
    c->close();
    c->close();
    EXPECT_TRUE(c->closed());
  }
  { auto released = connect(8); }
  EXPECT_EQ(fakecore::closedConns(), (std::vector<int64_t>{7, 8}));
}

TEST_F(Connection, ConnectFailuresAndIncompleteRepliesMakeNoConnection) {
  struct Case {
    std::string reply;
    VLError::Kind kind;
    const char* code;
  } cases[] = {
      {R"({"conn":7,"ok":true})", VLError::Kind::failed, "bad_reply"},
      {std::string(R"({"hostKey":)") + kHostKeyJson + R"(,"ok":true})", VLError::Kind::failed, "bad_reply"},
      {std::string(R"({"code":"hostkey_mismatch","error":"host key does not match the pinned key","hostKey":)") +
           kHostKeyJson + R"(,"ok":false})",
       VLError::Kind::hostKeyMismatch, ""},
      {R"({"code":"hostkey_unknown","error":"host key is not pinned yet","ok":false})", VLError::Kind::failed,
       "hostkey_unknown"},
      {R"({"code":"connect_failed","error":"dial: connection refused","ok":false})", VLError::Kind::failed,
       "connect_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    fakecore::script().connect = [&](const std::string&, fakecore::SignCall) { return Reply(c.reply); };
    auto e = bridgetest::run(SSHConnection::connect(config())).vlError();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), c.kind);
    EXPECT_EQ(e->code(), c.code);
    if (c.kind == VLError::Kind::hostKeyMismatch) {
      ASSERT_TRUE(e->presented());
      EXPECT_EQ(e->presented()->key, "AAAAC3Nza");
    }
  }
  fakecore::script().connect = [](const std::string&, fakecore::SignCall) { return Reply(); };
  auto nullReply = bridgetest::run(SSHConnection::connect(config())).vlError();
  ASSERT_TRUE(nullReply);
  EXPECT_EQ(nullReply->code(), "null");
  EXPECT_EQ(fakecore::calls("vl_conn_close"), 0);
}

TEST_F(Connection, SignsThroughTheBoxOnACoreThreadAndKeepsIt) {
  QThread* gui = QThread::currentThread();
  std::atomic<QThread*> signedOn{nullptr};
  auto box = std::make_shared<const SignerBox>([&](const QByteArray& data) -> std::optional<QByteArray> {
    signedOn = QThread::currentThread();
    if (data != "challenge") return std::nullopt;
    return QByteArray(64, 's');
  });
  fakecore::script().connect = [](const std::string&, fakecore::SignCall s) {
    uint8_t out[128] = {0};
    const uint8_t data[] = {'c', 'h', 'a', 'l', 'l', 'e', 'n', 'g', 'e'};
    int32_t n = s.sign ? s.sign(data, sizeof data, out, sizeof out, s.ctx) : -1;
    if (n != 64 || out[0] != 's' || out[63] != 's')
      return Reply(R"({"code":"connect_failed","error":"signing was declined","ok":false})");
    return Reply(connected(9));
  };
  auto out = bridgetest::run(SSHConnection::connect(config(), box));
  ASSERT_TRUE(out.value) << out.errorText();
  EXPECT_EQ((*out.value)->signer(), box);
  EXPECT_NE(signedOn.load(), nullptr);
  EXPECT_NE(signedOn.load(), gui);
}

TEST_F(Connection, ASignerThatThrowsOrAnswersNothingIsADeclinedSignIn) {
  fakecore::script().connect = [](const std::string&, fakecore::SignCall s) {
    uint8_t out[128];
    const uint8_t data[] = {1, 2, 3};
    if (s.sign(data, sizeof data, out, sizeof out, s.ctx) < 1)
      return Reply(R"({"code":"connect_failed","error":"signing was declined","ok":false})");
    return Reply(connected(9));
  };
  std::shared_ptr<const SignerBox> boxes[] = {
      std::make_shared<const SignerBox>([](const QByteArray&) -> std::optional<QByteArray> {
        throw std::runtime_error("device key is gone");
      }),
      std::make_shared<const SignerBox>([](const QByteArray&) { return std::optional<QByteArray>(); }),
  };
  for (const auto& box : boxes) {
    auto e = bridgetest::run(SSHConnection::connect(config(), box)).vlError();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), "connect_failed");
    EXPECT_EQ(e->message(), "signing was declined");
  }
}

TEST_F(Connection, ProbesAnswerWhatTheReplySaysAndFailWithoutIt) {
  fakecore::SignCall via;
  std::string hostKeyReply;
  fakecore::script().hostKeyVia = [&](const std::string&, fakecore::SignCall s) {
    via = s;
    return Reply(hostKeyReply);
  };
  std::string offeredReply;
  fakecore::script().passwordOffered = [&](const std::string&) { return Reply(offeredReply); };

  hostKeyReply = std::string(R"({"hostKey":)") + kHostKeyJson + R"(,"ok":true})";
  auto box = std::make_shared<const SignerBox>([](const QByteArray&) { return std::optional<QByteArray>(); });
  auto key = bridgetest::run(SSHConnection::hostKey(config(), box));
  ASSERT_TRUE(key.value) << key.errorText();
  EXPECT_EQ(*key.value, kHostKey);
  EXPECT_NE(via.sign, nullptr);
  EXPECT_EQ(via.ctx, box.get());

  hostKeyReply = R"({"ok":true})";
  auto nokey = bridgetest::run(SSHConnection::hostKey(config())).vlError();
  ASSERT_TRUE(nokey);
  EXPECT_EQ(nokey->code(), "nokey");
  EXPECT_EQ(nokey->message(), "Host presented no key.");
  EXPECT_EQ(via.sign, nullptr);

  struct OfferedCase {
    const char* reply;
    bool want;
  } offered[] = {{R"({"offered":false,"ok":true})", false}, {R"({"offered":true,"ok":true})", true}};
  for (const auto& c : offered) {
    offeredReply = c.reply;
    auto out = bridgetest::run(SSHConnection::passwordOffered(config()));
    ASSERT_TRUE(out.value) << c.reply;
    EXPECT_EQ(*out.value, c.want) << c.reply;
  }
  // A success that does not say is not taken as "offered".
  for (const char* reply : {R"({"ok":true})", R"({"offered":null,"ok":true})"}) {
    offeredReply = reply;
    auto missing = bridgetest::run(SSHConnection::passwordOffered(config())).vlError();
    ASSERT_TRUE(missing) << reply;
    EXPECT_EQ(missing->code(), "bad_reply") << reply;
    EXPECT_EQ(missing->message(), "Unexpected reply from the network core.");
  }
  offeredReply = R"({"code":"connect_failed","error":"dial: refused","ok":false})";
  auto failed = bridgetest::run(SSHConnection::passwordOffered(config())).vlError();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->code(), "connect_failed");
}

TEST_F(Connection, AuthorizedKeyIsDirectAndPassesBadKeyThrough) {
  std::string reply;
  std::string comment;
  fakecore::script().authorizedKey = [&](const std::string&, const std::string& c) {
    comment = c;
    return Reply(reply);
  };
  QThread* gui = QThread::currentThread();
  reply = R"({"line":"ecdsa-sha2-nistp256 AAAAE2 velmora:laptop","ok":true})";
  EXPECT_EQ(SSHConnection::authorizedKey("BPUB", "velmora:laptop"), "ecdsa-sha2-nistp256 AAAAE2 velmora:laptop");
  EXPECT_EQ(comment, "velmora:laptop");
  EXPECT_EQ(QThread::currentThread(), gui);
  reply = R"({"ok":true})";
  try {
    SSHConnection::authorizedKey("BPUB", "c");
    ADD_FAILURE() << "a success without its line gave no error";
  } catch (const VLError& e) {
    EXPECT_EQ(e.code(), "bad_reply");
  }
  reply = R"({"code":"bad_key","error":"illegal base64 data","ok":false})";
  try {
    SSHConnection::authorizedKey("not base64", "c");
    ADD_FAILURE() << "no error";
  } catch (const VLError& e) {
    EXPECT_EQ(e.code(), "bad_key");
    EXPECT_EQ(e.message(), "illegal base64 data");
  }
}

TEST_F(Connection, ExecPassesItsArgumentsAndNeedsTheExitCode) {
  auto c = connect(7);
  std::string reply;
  fakecore::script().exec = [&](const fakecore::ExecCall&) { return Reply(reply); };

  struct Case {
    std::optional<QByteArray> stdinData;
    int32_t timeoutMs;
    std::string reply;
    bool wantStdinNull;
    std::string wantStdin;
    ExecResult want;
  } cases[] = {
      {std::nullopt, 5000, R"({"exitCode":-1,"ok":true})", true, "", {"", "", -1}},
      {QByteArray(), 0, R"({"exitCode":0,"ok":true,"stderr":"","stdout":"0.6.1\n"})", true, "", {"0.6.1\n", "", 0}},
      {QByteArray("line\n"), -5, R"({"exitCode":3,"ok":true,"stderr":"bad"})", false, "line\n", {"", "bad", 3}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.reply);
    reply = k.reply;
    auto out = bridgetest::run(c->exec("vlhost version", k.stdinData, k.timeoutMs));
    ASSERT_TRUE(out.value) << out.errorText();
    EXPECT_EQ(out.value->stdoutText, k.want.stdoutText);
    EXPECT_EQ(out.value->stderrText, k.want.stderrText);
    EXPECT_EQ(out.value->exitCode, k.want.exitCode);
    const fakecore::ExecCall call = fakecore::execCalls().back();
    EXPECT_EQ(call.conn, 7);
    EXPECT_EQ(call.command, "vlhost version");
    EXPECT_EQ(call.stdinNull, k.wantStdinNull);
    EXPECT_EQ(call.stdinLen, static_cast<int32_t>(k.wantStdin.size()));
    EXPECT_EQ(call.stdinData, k.wantStdin);
    EXPECT_EQ(call.timeoutMs, k.timeoutMs);
  }

  reply = R"({"code":"no_conn","error":"connection is closed","ok":false})";
  auto closed = bridgetest::run(c->exec("true")).vlError();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->description(), "connection is closed");

  // Without its exit code a success says nothing about how the command went.
  for (const char* missing : {R"({"ok":true})", R"({"ok":true,"stdout":"x","stderr":""})", R"({"exitCode":null,"ok":true})"}) {
    reply = missing;
    auto e = bridgetest::run(c->exec("true")).vlError();
    ASSERT_TRUE(e) << missing;
    EXPECT_EQ(e->code(), "bad_reply") << missing;
  }

  reply = R"({"exitCode":"0","ok":true})";
  auto wrongType = bridgetest::run(c->exec("true"));
  ASSERT_TRUE(wrongType.error);
  EXPECT_THROW(std::rethrow_exception(wrongType.error), ReplyDecodeError);
}

TEST_F(Connection, ThirtyTwoExecsAtOnceEachGetTheirOwnResult) {
  auto c = connect(7);
  constexpr int kExecs = 32;
  fakecore::Gate allIn;
  std::atomic<int> arrived{0};
  // No exec answers before all of them are running at once.
  fakecore::script().exec = [&](const fakecore::ExecCall& call) {
    if (++arrived == kExecs) allIn.open();
    if (!allIn.wait()) return Reply(R"({"code":"exec_failed","error":"not all at once","ok":false})");
    return Reply(R"({"exitCode":0,"ok":true,"stdout":")" + call.command + R"("})");
  };
  std::vector<QCoro::Task<ExecResult>> tasks;
  for (int i = 0; i < kExecs; ++i) tasks.push_back(c->exec(QString("echo %1").arg(i)));
  auto out = bridgetest::run(bridgetest::awaitAll(tasks));
  ASSERT_TRUE(out.value) << out.errorText();
  for (int i = 0; i < kExecs; ++i) EXPECT_EQ((*out.value)[i].stdoutText, QString("echo %1").arg(i));
}

TEST_F(Connection, DroppingTheConnectionDuringAnExecClosesItOnceAfterwards) {
  auto c = connect(7);
  fakecore::Gate late;
  std::atomic<int> closesWhileRunning{-1};
  fakecore::script().exec = [&](const fakecore::ExecCall&) {
    late.wait();
    closesWhileRunning = fakecore::calls("vl_conn_close");
    return Reply(R"({"exitCode":0,"ok":true,"stdout":"done"})");
  };
  auto exec = c->exec("sleep 3");
  c.reset();  // the owner lets go while the exec is in flight
  EXPECT_EQ(fakecore::calls("vl_conn_close"), 0);
  late.open();
  auto out = bridgetest::run(std::move(exec));
  ASSERT_TRUE(out.value) << out.errorText();
  EXPECT_EQ(out.value->stdoutText, "done");
  EXPECT_EQ(closesWhileRunning, 0);
  EXPECT_EQ(fakecore::closedConns(), (std::vector<int64_t>{7}));
}

TEST_F(Connection, OpenForwardNeedsBothMembers) {
  auto c = connect(7);
  std::string reply;
  int32_t port = 0;
  fakecore::script().forwardOpen = [&](int64_t, const std::string&, int32_t p) {
    port = p;
    return Reply(reply);
  };
  reply = R"({"forward":8,"localPort":43210,"ok":true})";
  auto ok = bridgetest::run(c->openForward("localhost", 3000));
  ASSERT_TRUE(ok.value) << ok.errorText();
  EXPECT_EQ(ok.value->forward, 8);
  EXPECT_EQ(ok.value->localPort, 43210);
  EXPECT_EQ(port, 3000);
  EXPECT_EQ(fakecore::lastText("vl_forward_open"), "localhost");

  for (const char* incomplete : {R"({"forward":8,"ok":true})", R"({"localPort":1,"ok":true})", R"({"ok":true})"}) {
    reply = incomplete;
    auto e = bridgetest::run(c->openForward("localhost", 3000)).vlError();
    ASSERT_TRUE(e) << incomplete;
    EXPECT_EQ(e->code(), "bad_reply");
    EXPECT_EQ(e->message(), "Unexpected reply from the network core.");
  }
}

TEST_F(Connection, ThisComputerNeverTouchesTheCoreConnection) {
  {
    auto local = SSHConnection::makeLocal();
    EXPECT_EQ(local->id(), -1);
    EXPECT_EQ(local->hostKey(), (HostKeyInfo{"local", "", "", true}));
    EXPECT_TRUE(local->isLocal());
    EXPECT_FALSE(local->signer());
    EXPECT_EQ(SSHConnection::localName(), "This Computer");

    auto fwd = bridgetest::run(local->openForward("localhost", 8080));
    ASSERT_TRUE(fwd.value);
    EXPECT_EQ(fwd.value->forward, -1);
    EXPECT_EQ(fwd.value->localPort, 8080);

    bridgetest::run(local->exec("true", QByteArray(), 5000));  // the local runner's business
    local->close();
    local->close();
    EXPECT_TRUE(local->closed());
  }
  { auto released = SSHConnection::makeLocal(); }
  EXPECT_EQ(fakecore::calls("vl_conn_close"), 0);
  EXPECT_EQ(fakecore::calls("vl_exec"), 0);
  EXPECT_EQ(fakecore::calls("vl_forward_open"), 0);
}

}  // namespace
