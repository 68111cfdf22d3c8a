// The sign-in actions against the fake core: trusting a presented key, the one-time password
// sign-in that installs this device's key line, and the move to Tailscale SSH; what each
// saves, the states it goes through and the connect that follows.
#include <QCoreApplication>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "FakeCore.h"
#include "TestSupport.h"
#include "bridge/CoreQueue.h"
#include "link/HostCommands.h"
#include "link/HostLink.h"
#include "store/DeviceKey.h"
#include "store/HostStore.h"
#include "store/SecretStore.h"

using namespace vl::app;
using nlohmann::json;
using fakecore::Reply;
using bridgetest::run;
using bridgetest::spinUntil;

namespace {

// The key the fake server presents, the one saved for it, and the user's password.
const std::string kKeyJson = R"({"type":"ssh-ed25519","fingerprint":"SHA256:abc","key":"AAAAPresented","pinned":true})";
// Differs from the key the fake server presents, so a check on the pin can tell the saved key from
// a presented one.
const char* kPin = "AAAAC3NzaC1lZDI1NTE5AAAAISaved";
const char* kPassword = "s3cret-pw";

// Takes the connection number that later calls are recorded under, so a test can follow one
// connection from its start to its close.
Reply connected(int conn) { return R"({"conn":)" + std::to_string(conn) + R"(,"hostKey":)" + kKeyJson + R"(,"ok":true})"; }
Reply failure(const std::string& text) { return json{{"code", "connect_failed"}, {"error", text}, {"ok", false}}.dump(); }
// Here ok is true whatever the code: the command did run, and its exit code tells how it went.
// This differs from a reply with ok false, where the run itself failed.
Reply ran(int code) { return json{{"ok", true}, {"stdout", ""}, {"stderr", ""}, {"exitCode", code}}.dump(); }

// The server starts out on Tailscale sign-in with a saved pin and a jump host. A change of
// sign-in, pin or port made by an action is thus visible in both the link and the store.
class SignIn : public ::testing::Test {
 protected:
  // The order counts: the secret store is in place before the device key is loaded, the jump host
  // is saved before the server that names it, and the script is set before the key line is made.
  void SetUp() override {
    fakecore::reset();
    setSecretStore(secrets);
    HostStore::Options o;
    o.arguments = QStringList{QStringLiteral("velmora"), QStringLiteral("--selftest-link")};
    store = std::make_unique<HostStore>(std::move(o));

    jump.hostname = QStringLiteral("jump.example");
    jump.pinnedHostKey = QString::fromLatin1(kPin);
    store->saveHost(jump);
    Host h;
    h.hostname = QStringLiteral("box.example");
    h.port = 2222;
    h.user = QStringLiteral("ops");
    h.auth = Host::Auth::tailscale;
    h.pinnedHostKey = QString::fromLatin1(kPin);
    h.pinnedFingerprint = QStringLiteral("SHA256:pin");
    h.jumpHostID = jump.id;
    store->saveHost(h);
    link = std::make_unique<HostLink>(h, *store);

    fakecore::Script s;
    // Records each connect and answers it. passwordReply applies only to password sign-ins, so a
    // test can make those fail while connects of the other kinds still succeed.
    s.connect = [this](const std::string& c, fakecore::SignCall sign) -> Reply {
      std::lock_guard<std::mutex> l(mu);
      connects.push_back({json::parse(c), sign.sign != nullptr});
      // The entry was added just before, so the size already counts this connect: the first gets
      // number 51 and the second 52.
      return passwordReply && json::parse(c).value("auth", "") == "password" ? *passwordReply : connected(50 + connects.size());
    };
    s.exec = [this](const fakecore::ExecCall& call) -> Reply {
      std::lock_guard<std::mutex> l(mu);
      execs.push_back(call);
      // Only the command that installs the key line names authorized_keys. Other commands, such as
      // those of a refresh, get exit code 1.
      return call.command.find("authorized_keys") != std::string::npos ? installReply : ran(1);
    };
    s.authorizedKey = [](const std::string& key, const std::string& comment) -> Reply {
      return json{{"line", "ecdsa-sha2-nistp256 AAAAE2Vj" + key.substr(0, 8) + " " + comment}, {"ok", true}}.dump();
    };
    fakecore::setScript(std::move(s));
    keyLine = deviceKeyLine(loadDeviceKey(true));
  }
  // Running core work is waited for and its queued results delivered while the fixture still
  // exists, because the script's functions use its members. The link goes before the store it
  // refers to, and the secret store is unset last.
  void TearDown() override {
    coreQueue()->waitForDone();
    QCoreApplication::processEvents();
    link.reset();
    store.reset();
    setSecretStore(nullptr);
  }

  struct Connect {
    json config;
    bool signer;
  };
  // Returns a copy made under the lock, so a test can look through it while the fake core may
  // still be adding entries.
  std::vector<Connect> seenConnects() {
    std::lock_guard<std::mutex> l(mu);
    return connects;
  }
  std::vector<fakecore::ExecCall> seenExecs() {
    std::lock_guard<std::mutex> l(mu);
    return execs;
  }
  // Reads the record back from the store, not from the link, to show what was really saved. If the
  // server is not found an empty Host is returned, so no empty optional is dereferenced.
  Host saved() const { return store->host(link->host().id).value_or(Host{}); }

  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  std::unique_ptr<HostStore> store;
  std::unique_ptr<HostLink> link;
  Host jump;
  QString keyLine;
  std::mutex mu;
  std::vector<Connect> connects;
  std::vector<fakecore::ExecCall> execs;
  // While unset, a password sign-in connects; when set, this text is its whole reply.
  std::optional<std::string> passwordReply;
  Reply installReply = ran(0);
};

// The password is used for one short connection only. Once the key line is in place that
// connection is closed, the saved sign-in becomes the device key, and a refresh opens the link's
// real connection.
TEST_F(SignIn, APasswordSignInInstallsTheKeyLineThenTheDeviceKeySignsIn) {
  std::vector<HostLink::State::Kind> states;
  // Each change is noted as it happens, because the short connecting state is over by the time the
  // sign-in returns.
  QObject::connect(link.get(), &HostLink::stateChanged, [&] { states.push_back(link->state().kind()); });
  auto out = run(link->signIn(QString::fromLatin1(kPassword)));
  ASSERT_TRUE(out.finished);

  const std::vector<Connect> c = seenConnects();
  // At least one, not exactly one: the refresh that follows may already have begun its own
  // connect.
  ASSERT_GE(c.size(), 1u);
  // The sign-in's settings: straight to the server, the saved pin, 15 s, no signer.
  const json expected = {{"host", "box.example"}, {"port", 2222},      {"user", "ops"},  {"network", "system"},
                         {"auth", "password"},    {"password", kPassword}, {"pinnedHostKey", kPin}, {"timeoutSec", 15}};
  // The whole object is compared, so an additional field, such as one for the server's jump host,
  // would fail the test.
  EXPECT_EQ(c[0].config, expected) << c[0].config.dump();
  EXPECT_FALSE(c[0].signer);
  const std::vector<fakecore::ExecCall> e = seenExecs();
  ASSERT_GE(e.size(), 1u);
  EXPECT_EQ(e[0].conn, 51);
  EXPECT_EQ(e[0].command, keyInstallCommand(keyLine).toStdString());
  EXPECT_TRUE(e[0].stdinNull);
  EXPECT_EQ(e[0].timeoutMs, 30000);
  EXPECT_EQ(fakecore::closedConns().front(), 51);

  EXPECT_EQ(saved().auth, Host::Auth::deviceKey);
  EXPECT_EQ(link->host().auth, Host::Auth::deviceKey);
  // The refresh may add further states after these, so only the first two are fixed.
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[0], HostLink::State::Kind::connecting);
  EXPECT_EQ(states[1], HostLink::State::Kind::idle);
  // The refresh connects again, now with the device key; the sign-in's connection was never the link's.
  ASSERT_TRUE(spinUntil([&] { return seenConnects().size() >= 2 && !link->scanning(); }));
  // The second connect no longer carries the password method; it signs through the device key's
  // signer.
  EXPECT_EQ(seenConnects()[1].config.value("auth", ""), "signer");
  EXPECT_TRUE(seenConnects()[1].signer);
  ASSERT_TRUE(link->currentConnection());
  EXPECT_EQ(link->currentConnection()->id(), 52);
}

// Each row fails at a different stage: in the connect, in the install command's exit code, or in
// running that command at all. The result has the same form each time, and only the note differs.
TEST_F(SignIn, AFailedSignInEndsRefusedWithItsNote) {
  struct Case {
    const char* name;
    std::optional<std::string> connectReply;
    Reply install;
    QString note;
  };
  // A row without a connect reply gets a working connection, and its install reply then decides
  // the outcome.
  const std::vector<Case> cases = {
      {"wrong password", failure("unable to authenticate, attempted methods [none, password]"), ran(0),
       QStringLiteral("The server did not accept that password.")},
      {"line not saved", std::nullopt, ran(1), QStringLiteral("The server did not save this device's key.")},
      // the core's own words are not shown: the app's sentences are
      {"run failed", std::nullopt, Reply(R"({"ok":false,"code":"exec_failed","error":"channel closed"})"),
       QStringLiteral("The connection ended before this device's key was saved. Try again.")},
      {"unreachable", failure("dial tcp: i/o timeout"), ran(0),
       QStringLiteral("Could not reach box.example. Check the address, and that this device is on the same private "
                      "network as the server if it uses one.")},
      {"anything else", failure("ssh: handshake failed: EOF"), ran(0),
       QStringLiteral("Could not connect to box.example. Check this server's address and port, then try again.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    passwordReply = c.connectReply;
    installReply = c.install;
    // Whatever the earlier help said, the new one is the failed sign-in's.
    SignInHelp before{2222, keyLine, true, true, true, QStringLiteral("old")};
    // The earlier help has its flags set and an old note, so anything carried over into the new
    // help would show in the comparison below.
    link->setState(HostLink::State::signInRefused(before));
    const int closedBefore = static_cast<int>(fakecore::closedConns().size());
    run(link->signIn(QString::fromLatin1(kPassword)));
    ASSERT_EQ(link->state().kind(), HostLink::State::Kind::signInRefused);
    const SignInHelp help = *link->state().help();
    EXPECT_EQ(help, (SignInHelp{2222, keyLine, false, false, std::nullopt, c.note}))
        << help.note.value_or("none").toStdString();
    // The sign-in method is saved only after the key line is installed, so each of these failures
    // leaves the old one in place.
    EXPECT_EQ(saved().auth, Host::Auth::tailscale);
    EXPECT_FALSE(link->currentConnection());
    EXPECT_FALSE(help.note->contains(QString::fromLatin1(kPassword)));
    // A connection that was made is closed, by the close or by its release.
    if (!c.connectReply) {
      // Exactly one more than before, so the connection is neither left open nor closed twice.
      EXPECT_EQ(static_cast<int>(fakecore::closedConns().size()), closedBefore + 1);
    }
  }
}

// The key line is needed before anything is sent. When the secret store refuses the read, signIn
// stops before connecting and leaves the link's state as it was.
TEST_F(SignIn, WithoutAKeyLineNothingIsSentAndNothingChanges) {
  secrets->failOn(MemorySecretStore::Op::read, SecretStore::Failure::accessDenied);
  const HostLink::State before = HostLink::State::failed(QStringLiteral("x"));
  // A state that signIn does not itself set on its way, so even a brief reset to idle at the end
  // would be noticed.
  link->setState(before);
  run(link->signIn(QString::fromLatin1(kPassword)));
  EXPECT_EQ(link->state(), before);
  EXPECT_TRUE(seenConnects().empty());
  EXPECT_EQ(saved().auth, Host::Auth::tailscale);
}

// Trusting a key saves it as the pin and starts a refresh. If a connection is already open it must
// be kept, since the trust changes nothing about it.
TEST_F(SignIn, TrustPinsThePresentedKeyAndLeavesAnOpenConnection) {
  HostKeyInfo presented;
  presented.type = QStringLiteral("ssh-ed25519");
  presented.fingerprint = QStringLiteral("SHA256:new");
  presented.key = QStringLiteral("AAAANew");
  link->setState(HostLink::State::confirmHostKey(presented));
  link->trustHostKey(presented);
  // Read straight after the call, before the event loop turns: the question is gone and the pin is
  // saved, while the connect is still to come.
  EXPECT_EQ(link->state(), HostLink::State::idle());
  EXPECT_EQ(saved().pinnedHostKey, QString("AAAANew"));
  EXPECT_EQ(saved().pinnedFingerprint, QString("SHA256:new"));
  ASSERT_TRUE(spinUntil([&] { return !seenConnects().empty() && !link->scanning(); }));
  // The connect carries the key just trusted and not the older pin, so the host was updated before
  // the refresh used it.
  EXPECT_EQ(seenConnects()[0].config.value("pinnedHostKey", ""), "AAAANew");

  // A second trust while connected: the connection stays.
  const HostLink::Connection open = link->currentConnection();
  ASSERT_TRUE(open);
  // Commands are counted and not connects, because a refresh over the kept connection makes no new
  // connect to wait for.
  const size_t execsBefore = seenExecs().size();
  link->trustHostKey(presented);
  EXPECT_EQ(link->currentConnection(), open);
  EXPECT_TRUE(fakecore::closedConns().empty());
  // The refresh starts on a later turn: wait for its commands, not only for no scan.
  ASSERT_TRUE(spinUntil([&] { return seenExecs().size() > execsBefore && !link->scanning(); }));
  EXPECT_EQ(link->currentConnection(), open);
  EXPECT_TRUE(fakecore::closedConns().empty());
}

// With the pin gone the link has no key to check the server against, so it fetches the presented
// key and asks, and does not connect.
TEST_F(SignIn, TheMoveToTailscaleSshForgetsThePinAndAsksAgainOnPort22) {
  // The port is checked inside the fake reply, so the key must be asked for on 22 and not on the
  // server's earlier 2222.
  fakecore::script().hostKeyVia = [](const std::string& c, fakecore::SignCall) -> Reply {
    EXPECT_EQ(json::parse(c).value("port", 0), 22);
    return R"({"hostKey":)" + kKeyJson + R"(,"ok":true})";
  };
  {
    // The fixture starts on Tailscale sign-in. The link is moved to the device key first, so that
    // the switch has something to change.
    Host edited = link->host();
    edited.auth = Host::Auth::deviceKey;
    link->setHost(std::move(edited));
  }
  link->switchToTailscaleSSH();
  EXPECT_EQ(saved().port, 22);
  EXPECT_EQ(saved().auth, Host::Auth::tailscale);
  EXPECT_EQ(saved().pinnedHostKey, std::nullopt);
  EXPECT_EQ(saved().pinnedFingerprint, std::nullopt);
  ASSERT_TRUE(spinUntil([&] { return link->state().kind() == HostLink::State::Kind::confirmHostKey && !link->scanning(); }));
  EXPECT_EQ(link->state().hostKey()->key, "AAAAPresented");
  // The presented key waits for the user's answer, and until then no sign-in is tried.
  EXPECT_TRUE(seenConnects().empty());
}

}  // namespace
