// The connect flow over the real core and test sshds on high ports: the pin gate, the device
// key, a jump server, refused sign-ins with their help and requests, Tailscale's "none"
// sign-in (a password-less user standing in) and a port that never speaks.
#include <gtest/gtest.h>

#include "ConnectFlowSupport.h"
#include "tcp_tools.h"

using namespace vl::app;
using bridgetest::run;
using flowtest::FlowWorld;

namespace {

using Kind = HostLink::State::Kind;

// One sshd serves the whole suite while each test gets a new FlowWorld. What a test authorizes on
// sshd_ is therefore done to a server that later tests use too. A test that has to begin refused,
// or needs other sshd options, starts an SshdFixture of its own.
class ConnectFlowOverSshd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sshd_ = new vltest::SshdFixture();
    sshd_->start();
  }
  static void TearDownTestSuite() {
    delete sshd_;
    sshd_ = nullptr;
  }
  // Puts this world's key line on the given server for one user. It has to run before a connect
  // that should succeed with the device key.
  void letIn(vltest::SshdFixture& sshd, const std::string& user = vltest::SshdFixture::defaultUser()) {
    sshd.authorizeLine(user, world.keyLine.toStdString());
  }

  // gtest calls the two static functions once around all tests of the suite, so the pointer is
  // valid only between them. Setting it back to null leaves nothing dangling if the suite is run
  // again in the same process.
  inline static vltest::SshdFixture* sshd_ = nullptr;
  FlowWorld world;
};

TEST_F(ConnectFlowOverSshd, ARefusedDeviceIsLetInOnceItsKeyLineIsAdded) {
  vltest::SshdFixture sshd;  // its own authorized keys: nobody is let in yet
  sshd.start();
  HostLink& link = world.link(world.serverOn(sshd));
  auto refused = run(link.connection());
  ASSERT_TRUE(refused.error);
  EXPECT_NE(refused.errorText().find("unable to authenticate"), std::string::npos) << refused.errorText();
  ASSERT_EQ(link.state().kind(), Kind::signInRefused);
  const SignInHelp help = *link.state().help();
  EXPECT_EQ(help.keyLine, world.keyLine);
  EXPECT_EQ(help.port, sshd.port());
  // The optional has to hold false. An empty one, meaning no answer about passwords, would fail
  // this comparison.
  EXPECT_EQ(help.passwordOffered, std::optional<bool>(false));  // publickey only
  // The refused connect has already filed the request; the test only looks it up by host and key
  // line. Reading it back from the vault by id shows that it was stored there as well.
  auto request = world.store->accessRequest(link.host(), help.keyLine);
  ASSERT_TRUE(request);
  EXPECT_EQ(world.store->vault()->read<AccessRequest>(request->id)->keyLine, help.keyLine);

  // The line added is the one the help handed out, so this also proves that the text shown to the
  // user is enough to let the device in.
  sshd.authorizeLine(vltest::SshdFixture::defaultUser(), help.keyLine.toStdString());
  auto in = run(link.connection());
  ASSERT_TRUE(in.value) << in.errorText();
  EXPECT_EQ(link.state(), HostLink::State::connected());
  auto echo = run((*in.value)->exec(QStringLiteral("echo in")));
  ASSERT_TRUE(echo.value) << echo.errorText();
  EXPECT_EQ(echo.value->stdoutText, QStringLiteral("in\n"));
  // Nothing in the test withdraws the request. The successful connect does it: the lookup finds
  // nothing any more and the old id is left as a tombstone.
  EXPECT_FALSE(world.store->accessRequest(link.host(), help.keyLine));
  EXPECT_TRUE(world.tombstoned(request->id));
}

TEST_F(ConnectFlowOverSshd, ANewServersKeyWaitsAndAChangedOneStops) {
  letIn(*sshd_);
  Host fresh = world.serverOn(*sshd_);
  // The device key is already let in, so the missing pin is the only thing that can hold this
  // connect back. It ends in an error with the presented key kept in the link's state.
  fresh.pinnedHostKey.reset();
  HostLink& link = world.link(fresh);
  auto first = run(link.connection());
  ASSERT_TRUE(first.error);
  ASSERT_EQ(link.state().kind(), Kind::confirmHostKey) << first.errorText();
  const HostKeyInfo presented = *link.state().hostKey();
  EXPECT_EQ(presented.key.toStdString(), sshd_->hostKey("ed25519").base64);

  // Once trusted, the same link connects with that pin.
  {
    // The pin is set on a copy of the link's host, which is then handed back whole. The next
    // connection() on the same link uses the edited host.
    Host edited = link.host();
    edited.pinnedHostKey = presented.key;
    link.setHost(std::move(edited));
  }
  auto trusted = run(link.connection());
  ASSERT_TRUE(trusted.value) << trusted.errorText();

  Host changed = world.serverOn(*sshd_);
  // This pin is a real ed25519 key, but not the server's. The sign-in itself would work, so a stop
  // here can only come from the comparison of host keys.
  changed.pinnedHostKey = QString::fromStdString(vltest::makeKey(world.tmp.path(), "ed25519").base64);
  HostLink& wary = world.link(changed);
  auto stopped = run(wary.connection());
  auto e = stopped.vlError();
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->isHostKeyMismatch());
  ASSERT_EQ(wary.state().kind(), Kind::hostKeyChanged);
  ASSERT_TRUE(wary.state().hostKey());
  // The state holds the key the server showed, the same one as in the first connect, and not the
  // pin it was compared with.
  EXPECT_EQ(wary.state().hostKey()->key, presented.key);
}

TEST_F(ConnectFlowOverSshd, ThroughAJumpServerAndNotOnceItIsDeleted) {
  vltest::SshdFixture gate;
  gate.start();
  letIn(gate);
  letIn(*sshd_);
  Host jump = world.serverOn(gate);
  jump.name = QStringLiteral("gate");
  // The target knows the jump server only by its id, so the jump host must be in the store when
  // the link connects. The target's own sign-in needs the key on sshd_ too, which is why both
  // servers were let in above.
  world.store->saveHost(jump);
  Host target = world.serverOn(*sshd_);
  target.jumpHostID = jump.id;
  target.auth = Host::Auth::deviceKey;

  HostLink& link = world.link(target);
  auto out = run(link.connection());
  ASSERT_TRUE(out.value) << out.errorText();
  // Without this check a direct connection to sshd_ would pass the rest of the test just as well.
  // The gate's log proves that the path went through it.
  EXPECT_TRUE(gate.waitForLog("Accepted publickey"));
  auto echo = run((*out.value)->exec(QStringLiteral("echo via")));
  ASSERT_TRUE(echo.value) << echo.errorText();
  EXPECT_EQ(echo.value->stdoutText, QStringLiteral("via\n"));

  world.store->removeHost(jump.id);
  // The link is asked for after the removal, with the same target as before. Its jumpHostID now
  // points at nothing, and the link must fail with that reason rather than connect directly.
  HostLink& orphan = world.link(target);
  auto gone = run(orphan.connection());
  ASSERT_TRUE(gone.error);
  EXPECT_EQ(orphan.state(), HostLink::State::failed(QStringLiteral(
                                "The server this one goes through is no longer saved. Edit this server and pick another.")));
}

TEST_F(ConnectFlowOverSshd, APasswordServerIsNeverSentAPassword) {
  if (!vltest::SshdFixture::passwordReady()) GTEST_SKIP() << vltest::SshdFixture::passwordSkipReason();
  vltest::SshdOptions o;
  o.pubkey = false;
  o.password = true;
  vltest::SshdFixture sshd(o);
  sshd.start();
  Host h = world.serverOn(sshd);
  h.auth = Host::Auth::password;
  HostLink& link = world.link(h);
  auto out = run(link.connection());
  ASSERT_TRUE(out.error);
  EXPECT_EQ(link.state(), HostLink::State::failed(QStringLiteral("The host did not accept the password.")))
      << out.errorText();
  // Unlike a refused device key, a refused password files no access request, since adding a key
  // line would not help on this server.
  EXPECT_TRUE(world.store->requests().isEmpty());
  EXPECT_EQ(sshd.log().find("Accepted"), std::string::npos);
}

TEST_F(ConnectFlowOverSshd, TailscaleSignInAndTheSwitchToTheDeviceKey) {
  const std::string empty = vltest::SshdFixture::emptyPasswordUser();
  if (empty.empty()) GTEST_SKIP() << "needs root and the password-less test user of scripts/setup";
  vltest::SshdOptions o;
  // OpenSSH grants a "none" request only to an account with an empty password, and only when
  // password sign-in and empty passwords are both enabled. Both options are therefore needed.
  o.password = true;
  o.permitEmptyPasswords = true;
  o.moreUsers = {empty};
  vltest::SshdFixture sshd(o);
  sshd.start();

  // The password-less user stands in for Tailscale SSH's "none" sign-in.
  Host none = world.serverOn(sshd, empty);
  none.auth = Host::Auth::tailscale;
  HostLink& open = world.link(none);
  auto in = run(open.connection());
  ASSERT_TRUE(in.value) << in.errorText();
  // "none" was enough here, so the saved way to sign in must stay as it was. The second half of
  // the test covers the case where it changes.
  EXPECT_EQ(open.host().auth, Host::Auth::tailscale);

  // Refused as "none", let in by the device key: saved as a device-key server from now on.
  letIn(sshd);
  Host switched = world.serverOn(sshd);
  switched.auth = Host::Auth::tailscale;
  HostLink& link = world.link(switched);
  auto out = run(link.connection());
  ASSERT_TRUE(out.value) << out.errorText();
  EXPECT_EQ(link.state(), HostLink::State::connected());
  // The switch has to reach three places: the link's own host, the store, and the record in the
  // vault. The vault is read with the id in upper case and without braces.
  EXPECT_EQ(link.host().auth, Host::Auth::deviceKey);
  EXPECT_EQ(world.store->host(switched.id)->auth, Host::Auth::deviceKey);
  EXPECT_EQ(world.store->vault()->read<Host>(switched.id.toString(QUuid::WithoutBraces).toUpper())->auth,
            Host::Auth::deviceKey);
}

TEST_F(ConnectFlowOverSshd, APortThatNeverSpeaksEndsAtTheTimeLimitAndSaysTheAddressAnswered) {
  vltest::BlackHole silent;
  Host h = world.serverOn(*sshd_);
  h.port = silent.port();
  HostLink& link = world.link(h);
  auto out = run(link.connection());
  ASSERT_TRUE(out.error);
  // Exactly one accept shows that neither the connect nor the port search after it opened a second
  // connection to the silent port.
  EXPECT_EQ(silent.accepted(), 1);
  ASSERT_EQ(link.state().kind(), HostLink::State::Kind::failed);
  // what the port search adds depends on what listens on ports 22 and 2222 here
  EXPECT_TRUE(link.state().message().startsWith(QStringLiteral("Something at 127.0.0.1 accepted the connection on port ") +
                                                 QString::number(silent.port()) +
                                                 QStringLiteral(", but it never answered as an SSH server. ")))
      << link.state().message().toStdString() << " / " << out.errorText();
}

TEST_F(ConnectFlowOverSshd, AnAddressOrPortNoServerHasIsSaidInTheAppsWords) {
  const QString portSentence =
      QStringLiteral("Port 99999 is not a port a server can use. Edit this server and pick a port from 1 to 65535.");
  struct Case {
    const char* hostname;
    int64_t port;  // 0: the test sshd's
    QString sentence;  // empty: any sentence of the app's
  };
  // The first case is wrong in both fields and still expects the port sentence, so the port is
  // judged before the name. In the third, port 0 keeps the sshd's real port, which leaves the name
  // as the only cause of failure.
  const Case cases[] = {
      {"bad host!!", 99999, portSentence},
      {"127.0.0.1", 99999, portSentence},
      {"bad host!!", 0, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hostname);
    Host h = world.serverOn(*sshd_);
    h.hostname = QString::fromUtf8(c.hostname);
    if (c.port) h.port = c.port;
    HostLink& link = world.link(h);
    auto out = run(link.connection());
    ASSERT_TRUE(out.error);
    ASSERT_EQ(link.state().kind(), Kind::failed) << out.errorText();
    const QString shown = link.state().message();
    if (!c.sentence.isEmpty()) {
      EXPECT_EQ(shown, c.sentence) << out.errorText();
    }
    // the core's own words stay in the error the caller gets
    for (const char* word : {"dial", "tcp", "lookup", "invalid"})
      EXPECT_FALSE(shown.contains(QLatin1String(word))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(u'.')) << shown.toStdString();
  }
}

}  // namespace

namespace {

TEST_F(ConnectFlowOverSshd, ServerGoneDuringTheHandshakeFailsPlainlyAndTheNextTryConnects) {
  letIn(*sshd_);
  vltest::TcpProxy proxy(sshd_->port());
  // Pausing has to come before the connect, or the handshake could finish before the drop.
  proxy.pause();  // taken, then silent: the handshake waits
  Host h = world.serverOn(*sshd_);
  h.port = proxy.port();
  HostLink& link = world.link(h);
  bridgetest::Outcome<HostLink::Connection> out;
  // collect starts the connect and returns while it is still waiting; run would not come back in
  // time to drop it. The result is written to out later, so out is declared first and outlives the
  // task.
  auto waiting = bridgetest::collect(link.connection(), &out);
  // Dropping is only meaningful once the proxy holds the connection, so the test waits for the
  // accept first.
  ASSERT_TRUE(bridgetest::spinUntil([&] { return proxy.accepted() == 1; }));
  proxy.dropAll();
  ASSERT_TRUE(bridgetest::spinUntil([&] { return out.finished; }));
  ASSERT_TRUE(out.error);
  ASSERT_EQ(link.state().kind(), Kind::failed);
  EXPECT_FALSE(link.state().message().isEmpty());
  EXPECT_TRUE(world.store->requests().isEmpty());

  proxy.resume();
  // The same link is used again after its failure, with the same host and port, so a failed state
  // must not block a new try.
  auto again = run(link.connection());
  ASSERT_TRUE(again.value) << again.errorText();
  EXPECT_EQ(link.state(), HostLink::State::connected());
}

}  // namespace
