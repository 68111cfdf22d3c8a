// The connection panels over the real core and the test sshd (its ed25519 host key only): a
// first connection and its trust, a changed host identity and the host editor's "Forget host
// identity", an open terminal that meets a changed identity, a port where nothing listens
// (and the health badge meanwhile), and, as root with the password test user, the
// sign-in refused card's password sign-in. The remote user gets a HOME of the test's own,
// whose .ssh/authorized_keys sshd reads besides the fixture's own; the link installs no
// vlhost (its build folder is empty).
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "ConnectFlowSupport.h"
#include "TestSupport.h"
#include "editor/HostEditor.h"
#include "process.h"
#include "sessions/TerminalSessionModel.h"
#include "sshd_fixture.h"
#include "store/Clock.h"
#include "store/OwnerCheck.h"
#include "store/UserSettings.h"
#include "temp_dir.h"
#include "terminal/TerminalViewSurface.h"
#include "window/ConnectionPanel.h"
#include "window/HomePage.h"
#include "window/HostDetailView.h"
#include "window/ScenePhase.h"
#include "window/SignInRefusedCard.h"

using namespace vl::app;
using bridgetest::spinUntil;
namespace fs = std::filesystem;

namespace {

// The fingerprint as `ssh-keygen -lf` prints it for a public key file.
std::string keygenFingerprint(const std::string& pubPath) {
  // ssh-keygen prints the key size, the fingerprint, the key's comment and its type, separated by
  // spaces, so for "256 SHA256:abc me (ED25519)" the second word read is "SHA256:abc". A failed
  // run is recorded but does not stop the test, and with no output the result is an empty string.
  const vltest::RunResult r = vltest::run({"ssh-keygen", "-lf", pubPath});
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream fields(r.out);
  std::string bits, fingerprint;
  fields >> bits >> fingerprint;
  return fingerprint;
}

// A test starts a server with startSshd(), points a Host at it, hands that to makeLink() and then
// drives the panel with press(). Refreshes run asynchronously, so waiting rests on the ended
// counter, which the link's scanningChanged signal moves.
class PanelsOverSshd : public ::testing::Test {
 protected:
  void SetUp() override {
    user = vltest::SshdFixture::defaultUser();
    ::chmod(top.path().c_str(), 0755);
    fs::create_directories(home);
    // Runs once the folder exists, because as root the test would otherwise leave the remote user
    // a HOME it cannot write to.
    own();
    world = std::make_unique<flowtest::FlowWorld>();
  }
  // The order matters: the panel and the link were built on the world's store, so both go before
  // it. The wait lets a running refresh finish first, since its signal handler writes to this
  // fixture, and the servers stay up until nothing talks to them.
  void TearDown() override {
    panel.reset();
    if (link) spinUntil([&] { return !link->scanning(); });
    link.reset();
    world.reset();
    sshds.clear();
  }
  // Without root the files already belong to the user running the test, and chown to somebody else
  // would be refused.
  void own() {
    if (::geteuid() != 0) return;
    const vltest::RunResult r = vltest::run({"chown", "-R", user, home});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Earlier servers keep running beside the new one, on ports of their own. The returned reference
  // stays valid when another server is added: the vector may move its pointers, but the fixtures
  // stay where they are on the heap.
  vltest::SshdFixture& startSshd(bool freshKeys, bool password = false) {
    vltest::SshdOptions o;
    o.hostKeyTypes = {"ed25519"};
    o.freshHostKeys = freshKeys;
    o.password = password;
    auto s = std::make_unique<vltest::SshdFixture>(o);
    // Set after construction because the path needs the fixture's own folder, and before start()
    // so that sshd starts with it. sshd replaces %u with the login name and accepts a key found in
    // either of the two files.
    s->options().extra = {"Match User " + user, "  SetEnv HOME=" + home,
                          "  AuthorizedKeysFile " + s->dir() + "/authorized_keys/%u " + keys};
    s->start();
    sshds.push_back(std::move(s));
    return *sshds.back();
  }
  // The saved server, its link and its panel.
  void makeLink(Host h) {
    // The store has to know the host before the link and the panel work on it, and saved() later
    // looks it up there by id.
    world->store->saveHost(h);
    link = std::make_shared<HostLink>(h, *world->store);
    link->helperInstall().setFolder(QString::fromStdString(top.path() + "/no-builds"));
    // The signal fires at both edges of a refresh. Counting just the change to "not scanning"
    // makes ended grow by one per finished refresh.
    QObject::connect(link.get(), &HostLink::scanningChanged, [this] { ended += link->scanning() ? 0 : 1; });
    panel = std::make_unique<ConnectionPanel>(link, *world->store, systemClock());
  }
  // Presses the panel's own button, or "Try again" of the card, and waits for the refresh.
  void press(bool card = false) {
    // Read before the press, so that a refresh ending quickly still counts as new.
    const int before = ended;
    if (card) panel->card()->tryAgain();
    else panel->act();
    ASSERT_TRUE(spinUntil([&] { return ended > before; })) << panel->kind().toStdString();
  }
  // Reads the store and not the link's own copy, so a test sees what the panel or the editor
  // really saved. It needs makeLink() first, and a host that is still stored.
  Host saved() const { return *world->store->host(link->host().id); }
  int linesEqualToKeyLine() {
    std::istringstream lines(vltest::readFile(keys));
    int n = 0;
    for (std::string l; std::getline(lines, l);) n += l == world->keyLine.toStdString() ? 1 : 0;
    return n;
  }

  vltest::TempDir top{"vl-panels"};
  // Built from top, as keys is built from home, so these three members must stay declared in this
  // order.
  std::string home = top.path() + "/home";
  std::string keys = home + "/.ssh/authorized_keys";
  std::string user;
  std::vector<std::unique_ptr<vltest::SshdFixture>> sshds;
  std::unique_ptr<flowtest::FlowWorld> world;
  std::shared_ptr<HostLink> link;
  std::unique_ptr<ConnectionPanel> panel;
  int ended = 0;
};

}  // namespace

TEST_F(PanelsOverSshd, AFirstConnectionIsTrustedAChangedOneStopsUntilTheIdentityIsForgotten) {
  vltest::SshdFixture& first = startSshd(false);
  first.authorizeLine(user, world->keyLine.toStdString());
  Host h = world->serverOn(first, user);
  // The host comes with its key already pinned; without the pin the server counts as unknown.
  h.pinnedHostKey.reset();
  makeLink(h);

  // A failed state set by hand is where the panel's button starts a connection attempt from.
  link->setState(HostLinkState::failed(QStringLiteral("before")));
  ASSERT_NO_FATAL_FAILURE(press());
  ASSERT_EQ(panel->kind(), QStringLiteral("confirmHostKey")) << panel->text().toStdString();
  EXPECT_EQ(panel->title(), QStringLiteral("First connection"));
  const std::string fingerprint = keygenFingerprint(first.hostKey("ed25519").pubPath);
  EXPECT_EQ(panel->keyText().toStdString(), "ssh-ed25519\n" + fingerprint);
  // Showing the key must not store it; both pins stay empty until the user agrees.
  EXPECT_FALSE(saved().pinnedHostKey);
  EXPECT_FALSE(saved().pinnedFingerprint);

  // The button is pressed directly here, not through press(), because the two pins are checked
  // before waiting: trust is saved at once, not when the connection ends.
  const int before = ended;
  panel->act();  // "Trust and connect"
  EXPECT_EQ(saved().pinnedFingerprint.value_or(QString()).toStdString(), fingerprint);
  EXPECT_EQ(saved().pinnedHostKey.value_or(QString()).toStdString(), first.hostKey("ed25519").base64);
  ASSERT_TRUE(spinUntil([&] { return ended > before; }));
  EXPECT_EQ(link->state(), HostLinkState::connected()) << link->state().message().toStdString();
  EXPECT_EQ(panel->kind(), QString());

  // The server comes back with fresh host keys.
  link->disconnect();
  vltest::SshdFixture& rebuilt = startSshd(true);
  rebuilt.authorizeLine(user, world->keyLine.toStdString());
  // The copy carries the pins saved a moment ago and changes just the port, so the new server is
  // measured against the old key.
  Host moved = saved();
  moved.port = rebuilt.port();
  world->store->saveHost(moved);
  // The link holds a host of its own, so saving to the store alone would leave it on the old port.
  link->setHost(moved);
  link->setState(HostLinkState::failed(QStringLiteral("gone")));
  ASSERT_NO_FATAL_FAILURE(press());
  ASSERT_EQ(panel->kind(), QStringLiteral("hostKeyChanged")) << panel->text().toStdString();
  const std::string fresh = keygenFingerprint(rebuilt.hostKey("ed25519").pubPath);
  // With equal keys the checks around this one would prove nothing.
  ASSERT_NE(fresh, fingerprint);
  EXPECT_EQ(panel->keyText().toStdString(), "Trusted key:\n" + fingerprint + "\nKey presented now:\n" + fresh);
  // No button text: a changed key cannot be accepted from the panel.
  EXPECT_EQ(panel->buttonText(), QString());
  EXPECT_EQ(saved().pinnedFingerprint.value_or(QString()).toStdString(), fingerprint) << "nothing trusts the new key";

  // "Forget host identity" in the host editor, and the page tries again.
  HostEditor editor(saved(), {}, [this](const Host& edited) { world->store->saveHost(edited); });
  editor.appear();
  editor.forgetHostIdentity();
  // Forgetting takes effect through save(), whose callback writes the store. The link learns of it
  // from setHost() below.
  ASSERT_TRUE(editor.save());
  EXPECT_FALSE(saved().pinnedHostKey);
  link->setHost(saved());
  link->setState(HostLinkState::failed(QStringLiteral("gone")));
  ASSERT_NO_FATAL_FAILURE(press());
  ASSERT_EQ(panel->kind(), QStringLiteral("confirmHostKey")) << panel->text().toStdString();
  EXPECT_EQ(panel->keyText().toStdString(), "ssh-ed25519\n" + fresh);
}

TEST_F(PanelsOverSshd, AChangedIdentityStopsAnOpenTerminalAtOnceAndShowsTheTrustedKeyBesideTheNewOne) {
  vltest::SshdFixture& first = startSshd(false);
  first.authorizeLine(user, world->keyLine.toStdString());
  Host h = world->serverOn(first, user);
  h.persistent = false;
  // serverOn() leaves the fingerprint unset, and the panel needs it to name the trusted key beside
  // the new one.
  h.pinnedFingerprint = QString::fromStdString(keygenFingerprint(first.hostKey("ed25519").pubPath));
  makeLink(h);
  // Reconnect waits run on this clock, so a retry happens when the test advances it. Declared
  // before the terminal, which keeps a pointer to it.
  ManualClock retries;
  TerminalSessionModel terminal(HostDetailView::serverShell(h.id), link, std::make_unique<TerminalViewSurface>(),
                                &retries);
  terminal.start();
  // Waiting for the end of "connecting", not for "connected", lets a failed start report its own
  // text instead of a timeout.
  ASSERT_TRUE(spinUntil([&] { return terminal.stateName() != QLatin1String("connecting"); }));
  ASSERT_EQ(terminal.stateName(), QStringLiteral("connected")) << terminal.stateText().toStdString();

  // The server is rebuilt with fresh host keys while the terminal is open, and the
  // connection drops.
  vltest::SshdFixture& rebuilt = startSshd(true);
  rebuilt.authorizeLine(user, world->keyLine.toStdString());
  {
    // The new port goes in before the connection is dropped, so the retry meets the rebuilt server
    // while the old pins still apply.
    Host edited = link->host();
    edited.port = rebuilt.port();
    link->setHost(std::move(edited));
  }
  link->dropConnection();
  ASSERT_TRUE(spinUntil([&] { return terminal.stateText() == QLatin1String("Reconnecting"); }));
  ASSERT_EQ(retries.pendingWaits(), 1);
  retries.advance(std::chrono::seconds(2));
  ASSERT_TRUE(spinUntil([&] { return terminal.stateName() == QLatin1String("failed"); }))
      << terminal.stateName().toStdString() << " " << terminal.stateText().toStdString();
  EXPECT_EQ(terminal.stateText(), QStringLiteral("This host's identity has changed. Connection stopped."));
  EXPECT_FALSE(terminal.lostConnection());
  EXPECT_EQ(retries.pendingWaits(), 0) << "no further attempt is planned";
  // sshd logs one such line per incoming connection. The log is read afresh on every call, so two
  // calls can be compared.
  const auto attempts = [&] {
    const std::string log = rebuilt.log();
    int n = 0;
    for (size_t at = log.find("Connection from"); at != std::string::npos; at = log.find("Connection from", at + 1)) ++n;
    return n;
  };
  const int knocked = attempts();
  EXPECT_EQ(knocked, 1);
  // Far beyond the two seconds that released the first retry, so a forgotten timer would fire
  // here. Processing events then lets its work begin before the count is compared.
  retries.advance(std::chrono::minutes(5));
  QCoreApplication::processEvents();
  EXPECT_EQ(terminal.stateName(), QStringLiteral("failed"));
  EXPECT_EQ(attempts(), knocked) << "the rebuilt server is not asked again";

  ASSERT_EQ(panel->kind(), QStringLiteral("hostKeyChanged"));
  EXPECT_EQ(panel->keyText().toStdString(), "Trusted key:\n" + h.pinnedFingerprint->toStdString() +
                                                "\nKey presented now:\n" +
                                                keygenFingerprint(rebuilt.hostKey("ed25519").pubPath));
  terminal.close();
}

TEST_F(PanelsOverSshd, TheHealthBadgeSaysNoCheckRunsWhileTheServerCannotBeReached) {
  vltest::SshdFixture& sshd = startSshd(false);
  sshd.authorizeLine(user, world->keyLine.toStdString());
  Host h = world->serverOn(sshd, user);
  // The server runs, but the saved port is a free one where nobody answers.
  h.port = vltest::freePort();
  makeLink(h);
  vltest::TempDir settingsDir{"vl-panels-settings"};
  UserSettings settings{QString::fromStdString(settingsDir.file("app.conf"))};
  ScenePhase phase;
  HostDetailView page(link, HostDetailView::Selection{},
                      HostDetailView::Environment{*world->store, settings, phase, systemClock(), ownerCheck()});
  link->setState(HostLinkState::failed(QStringLiteral("before")));
  ASSERT_NO_FATAL_FAILURE(press());
  ASSERT_EQ(link->state().kind(), HostLinkState::Kind::failed);
  EXPECT_EQ(page.home().badgeLine(), QStringLiteral("Not checked, the server is not connected"));
  EXPECT_FALSE(link->healthAttention());

  // the server is there again: connected, the check may run
  Host back = saved();
  back.port = sshd.port();
  world->store->saveHost(back);
  link->setHost(back);
  // The earlier attempt left the link failed, so no state has to be set by hand.
  ASSERT_NO_FATAL_FAILURE(press());
  ASSERT_EQ(link->state(), HostLinkState::connected()) << link->state().message().toStdString();
  EXPECT_EQ(page.home().badgeLine(), QStringLiteral("Checking"));
}

TEST_F(PanelsOverSshd, NothingListeningCannotConnectAndTryAgainShowsTheNewMessage) {
  vltest::SshdFixture& sshd = startSshd(false);
  Host h = world->serverOn(sshd, user);
  h.port = vltest::freePort();
  makeLink(h);
  link->setState(HostLinkState::failed(QStringLiteral("before")));
  ASSERT_NO_FATAL_FAILURE(press());
  ASSERT_EQ(panel->kind(), QStringLiteral("failed"));
  EXPECT_EQ(panel->title(), QStringLiteral("Could not connect"));
  const QString first = panel->text();
  EXPECT_FALSE(first.isEmpty());
  // The text must come from the real attempt, not from the placeholder state set above.
  EXPECT_NE(first, QStringLiteral("before"));

  Host away = saved();
  // The .invalid domain is reserved and never resolves, so this attempt fails at the name lookup
  // instead of at the port, which gives a different message.
  away.hostname = QStringLiteral("nowhere.invalid");
  world->store->saveHost(away);
  link->setHost(away);
  ASSERT_NO_FATAL_FAILURE(press());  // "Try again"
  ASSERT_EQ(panel->kind(), QStringLiteral("failed"));
  EXPECT_NE(panel->text(), first);
  EXPECT_FALSE(panel->text().isEmpty());
}

TEST_F(PanelsOverSshd, TheCardsPasswordSignInComesBackOnAWrongPasswordAndLetsTheDeviceInOnTheRightOne) {
  if (!vltest::SshdFixture::passwordReady()) GTEST_SKIP() << vltest::SshdFixture::passwordSkipReason();
  vltest::SshdFixture& sshd = startSshd(false, true);
  makeLink(world->serverOn(sshd, user));  // pinned, but this device's key is not let in
  link->setState(HostLinkState::failed(QStringLiteral("before")));
  ASSERT_NO_FATAL_FAILURE(press());
  ASSERT_EQ(panel->kind(), QStringLiteral("signInRefused")) << panel->text().toStdString();
  SignInRefusedCard* card = panel->card();
  ASSERT_TRUE(card);
  EXPECT_EQ(card->passwordOffer(), QStringLiteral("true"));
  EXPECT_EQ(card->keyLine(), world->keyLine);

  card->setPassword(QStringLiteral("not-the-password"));
  card->signInOnce();
  // The typed password is cleared as soon as it is used, before the server has answered.
  EXPECT_TRUE(card->password().isEmpty());
  ASSERT_TRUE(spinUntil([&] { return panel->kind() == QStringLiteral("signInRefused"); }));
  // Fetched again, because the panel may hold a different card after the attempt.
  card = panel->card();
  ASSERT_TRUE(card);
  EXPECT_EQ(card->note(), QStringLiteral("The server did not accept that password."));
  EXPECT_EQ(card->passwordOffer(), QStringLiteral("none"));
  // its own headline, and the password row leads again
  EXPECT_TRUE(card->passwordFailed());
  EXPECT_EQ(card->headline(), QStringLiteral("Signing in with your password did not work"));
  EXPECT_EQ(card->passwordPlace(), QStringLiteral("main"));
  // A refused password must leave the remote authorized_keys without this device's key.
  EXPECT_EQ(linesEqualToKeyLine(), 0);

  const int before = ended;
  card->setPassword(QString::fromStdString(vltest::SshdFixture::testPassword()));
  card->signInOnce();
  ASSERT_TRUE(spinUntil([&] { return ended > before; }));
  EXPECT_EQ(link->state(), HostLinkState::connected()) << link->state().message().toStdString();
  EXPECT_FALSE(panel->card());
  // The password served for one sign-in; the saved host still signs in with the device key.
  EXPECT_EQ(saved().auth, Host::Auth::deviceKey);
  EXPECT_EQ(linesEqualToKeyLine(), 1);
  // The server's own log shows that the key was accepted, so the connection does not rest on the
  // password alone.
  EXPECT_TRUE(sshd.waitForLog("Accepted publickey for " + user));
}
