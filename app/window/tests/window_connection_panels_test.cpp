// The connection panels and the sign-in refused card without a view: the panel for each
// state of the link, the card's sections, its own state and its buttons over the fake core,
// and the approval wait on a manual clock, also across two real stores that share one sync
// folder. Refreshes are counted as the link's `scanning` rises.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "FakeCore.h"
#include "LaunchTestSupport.h"
#include "TestSupport.h"
#include "SyncDevice.h"
#include "WindowTestSupport.h"
#include "bridge/CoreQueue.h"
#include "link/HostCommands.h"
#include "store/AccessRequest.h"
#include "store/FolderSync.h"
#include "store/HostStore.h"
#include "store/OwnerCheck.h"
#include "store/SecretStore.h"
#include "store/UserSettings.h"
#include "store/VaultKey.h"
#include "store/VaultSync.h"
#include "process.h"
#include "temp_dir.h"
#include "window/ConnectionPanel.h"
#include "window/HostDetailView.h"
#include "window/ScenePhase.h"
#include "window/SignInRefusedCard.h"
#include "window/ViewTask.h"

using namespace vl::app;
using namespace std::chrono_literals;
using bridgetest::spinUntil;

namespace {

const QString kKeyLine = QStringLiteral("ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAy velmora:desk-1a2b3c");
const HostKeyInfo kKey{QStringLiteral("ssh-ed25519"), QStringLiteral("SHA256:Zm9vYmFy"), QStringLiteral("AAAAC3key"), false};

SignInHelp help(std::optional<bool> offered, QString keyLine = kKeyLine, std::optional<QString> note = std::nullopt,
                bool tailscale = false) {
  SignInHelp h;
  h.keyLine = std::move(keyLine);
  h.passwordOffered = offered;
  h.note = std::move(note);
  h.tailscalePortAnswers = tailscale;
  return h;
}

// Counts the refreshes of a link, and holds them (or lets them fail at once).
struct Counted {
  explicit Counted(HostLink& link, Clock& clock) {
    link.setConnectStep([this, &clock](HostLink&) -> QCoro::Task<HostLink::Connection> {
      ++connects;
      if (hold) co_await clock.sleep(std::chrono::hours(1));
      throw std::runtime_error("offline");
      co_return HostLink::Connection();
    });
    QObject::connect(&link, &HostLink::scanningChanged, [this, &link] {
      if (link.scanning()) ++refreshes;
    });
  }
  int refreshes = 0;
  int connects = 0;
  bool hold = false;
};

class Panels : public ::testing::Test {
 protected:
  Panels() {
    fakecore::reset();
    link = windowtest::boxLink(host, *fx.store, fx.clock, settings);
    counted = std::make_unique<Counted>(*link, fx.clock);
    panel = std::make_unique<ConnectionPanel>(link, *fx.store, fx.clock);
    QObject::connect(fx.store.get(), &HostStore::syncFinished, [this] { ++syncs; });
  }
  // Lets every pass that is due, or will be within a minute, run to its end.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      fx.clock.advance(20s);
      spinUntil([&] { return !fx.store->sync() || !fx.store->sync()->running(); });
      QCoreApplication::processEvents();
    }
  }
  ~Panels() override {
    panel.reset();
    fx.clock.advance(std::chrono::hours(2));
    spinUntil([&] { return !link->scanning(); });
    coreQueue()->waitForDone();
    QCoreApplication::processEvents();
  }

  launchtest::StoreOnDisk fx;
  UserSettings settings{QString::fromStdString(fx.dir.file("app.conf"))};
  Host host;
  std::shared_ptr<HostLink> link;
  std::unique_ptr<Counted> counted;
  std::unique_ptr<ConnectionPanel> panel;
  int syncs = 0;
};

}  // namespace

TEST_F(Panels, EachStateShowsItsPanel) {
  struct Case {
    const char* name;
    HostLinkState state;
    QString kind, title, symbol, text, keyText, button;
    bool card;
  };
  const QString changedText = QStringLiteral(
      "The host presented a different key than the one you trusted. Connection stopped. If you rebuilt this server, "
      "forget the host identity in its settings.");
  const std::vector<Case> cases = {
      {"first connection", HostLinkState::confirmHostKey(kKey), "confirmHostKey", "First connection", "",
       "Confirm this is your host. Nothing has been sent to it yet.", "ssh-ed25519\nSHA256:Zm9vYmFy", "Trust and connect",
       false},
      {"changed with key", HostLinkState::hostKeyChanged(kKey), "hostKeyChanged", "Host identity changed",
       "exclamationmark.shield.fill", changedText, "Key presented now:\nSHA256:Zm9vYmFy", "", false},
      {"changed without key", HostLinkState::hostKeyChanged(std::nullopt), "hostKeyChanged", "Host identity changed",
       "exclamationmark.shield.fill", changedText, "", "", false},
      {"refused", HostLinkState::signInRefused(help(true)), "signInRefused", "", "", "", "", "", true},
      {"failed", HostLinkState::failed(QStringLiteral("<b>No route</b>")), "failed", "Could not connect", "",
       "<b>No route</b>", "", "Try again", false},
      {"idle", HostLinkState::idle(), "", "", "", "", "", "", false},
      {"connecting", HostLinkState::connecting(), "", "", "", "", "", "", false},
      {"connected", HostLinkState::connected(), "", "", "", "", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link->setState(c.state);
    EXPECT_EQ(panel->kind(), c.kind);
    EXPECT_EQ(panel->title(), c.title);
    EXPECT_EQ(panel->symbol(), c.symbol);
    EXPECT_EQ(panel->text(), c.text);
    EXPECT_EQ(panel->keyText(), c.keyText);
    EXPECT_EQ(panel->buttonText(), c.button);
    EXPECT_EQ(panel->card() != nullptr, c.card);
  }
}

TEST_F(Panels, AChangedIdentityShowsTheTrustedFingerprintBesideThePresentedOne) {
  {
    Host edited = link->host();
    edited.pinnedHostKey = QStringLiteral("AAAAold");
    link->setHost(std::move(edited));
  }
  {
    Host edited = link->host();
    edited.pinnedFingerprint = QStringLiteral("SHA256:b2xkb2xk");
    link->setHost(std::move(edited));
  }
  link->setState(HostLinkState::hostKeyChanged(kKey));
  EXPECT_EQ(panel->keyText(), QStringLiteral("Trusted key:\nSHA256:b2xkb2xk\nKey presented now:\nSHA256:Zm9vYmFy"));
  link->setState(HostLinkState::hostKeyChanged(std::nullopt));
  EXPECT_EQ(panel->keyText(), QStringLiteral("Trusted key:\nSHA256:b2xkb2xk"));
  EXPECT_EQ(panel->buttonText(), QString()) << "nothing here trusts the new key";
}

TEST_F(Panels, TrustPinsOnlyTheOfferedKeyAndTryAgainRunsOneRefresh) {
  link->setState(HostLinkState::failed(QStringLiteral("no route")));
  panel->trust();
  EXPECT_FALSE(fx.store->host(host.id)->pinnedFingerprint);

  link->setState(HostLinkState::hostKeyChanged(kKey));
  panel->act();  // no button here: nothing trusts the new key
  panel->trust();
  EXPECT_FALSE(fx.store->host(host.id)->pinnedFingerprint);

  link->setState(HostLinkState::confirmHostKey(kKey));
  panel->act();
  EXPECT_EQ(fx.store->host(host.id)->pinnedFingerprint, kKey.fingerprint);
  EXPECT_EQ(fx.store->host(host.id)->pinnedHostKey, kKey.key);
  EXPECT_EQ(link->state(), HostLinkState::idle());
  ASSERT_TRUE(spinUntil([&] { return counted->refreshes == 1 && !link->scanning(); }));

  // two quick presses: the second finds the first running
  counted->hold = true;
  link->setState(HostLinkState::failed(QStringLiteral("no route")));
  panel->act();
  panel->tryAgain();
  EXPECT_EQ(counted->refreshes, 2);
  EXPECT_EQ(counted->connects, 2);
}

TEST_F(Panels, TheCardsSectionsFollowThePasswordOffer) {
  struct Case {
    std::optional<bool> offered;
    QString offer, headline, place;
  };
  const std::vector<Case> cases = {
      {true, "true", "Sign in once with your server password", "main"},
      {false, "false", "This server needs to approve this device", ""},
      {std::nullopt, "none", "This server needs to approve this device", "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offer.toStdString());
    SignInRefusedCard card(help(c.offered), link, *fx.store, fx.clock);
    EXPECT_EQ(card.passwordOffer(), c.offer);
    EXPECT_EQ(card.headline(), c.headline);
    EXPECT_EQ(card.passwordPlace(), c.place);
    EXPECT_FALSE(card.hasNote());
    EXPECT_FALSE(card.copied());
    EXPECT_FALSE(card.shown());
    EXPECT_TRUE(card.password().isEmpty());
    EXPECT_FALSE(card.canSignIn());
  }
}

TEST_F(Panels, TheCardsStateLivesAsLongAsTheRefusal) {
  link->setState(HostLinkState::signInRefused(help(true, kKeyLine + QStringLiteral("'s"))));
  SignInRefusedCard* card = panel->card();
  ASSERT_TRUE(card);
  EXPECT_EQ(card->copyLabel(), QStringLiteral("Copy setup line"));
  QGuiApplication::clipboard()->setText(QStringLiteral("older"));
  card->copySetupLine();
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_TRUE(data);
  EXPECT_EQ(data->formats(), QStringList{QStringLiteral("text/plain")});
  EXPECT_EQ(data->text(), keyInstallCommand(kKeyLine + QStringLiteral("'s")));
  // run by a shell in a HOME of its own, it writes exactly that line
  {
    vltest::TempDir home{"vl-setup-line"};
    QProcess sh;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), QString::fromStdString(home.path()));
    sh.setProcessEnvironment(env);
    sh.start(QStringLiteral("sh"), {QStringLiteral("-c"), data->text()});
    ASSERT_TRUE(sh.waitForFinished(30000));
    EXPECT_EQ(sh.exitCode(), 0) << sh.readAllStandardError().toStdString();
    EXPECT_EQ(vltest::readFile(home.path() + "/.ssh/authorized_keys"),
              (kKeyLine + QStringLiteral("'s\n")).toStdString());
  }
  EXPECT_EQ(card->copyLabel(), QStringLiteral("Copied"));
  card->copySetupLine();
  EXPECT_TRUE(card->copied());

  EXPECT_EQ(card->keyLabel(), QStringLiteral("Show this device's key"));
  card->toggleShown();
  EXPECT_EQ(card->keyLabel(), QStringLiteral("Hide this device's key"));
  card->toggleShown();
  EXPECT_FALSE(card->shown());
  card->toggleShown();

  // another refusal while the card stays: its state stays, the help is the new one
  link->setState(HostLinkState::signInRefused(help(std::nullopt, kKeyLine, QStringLiteral("<i>note</i>"))));
  ASSERT_EQ(panel->card(), card);
  EXPECT_TRUE(card->copied());
  EXPECT_TRUE(card->shown());
  EXPECT_EQ(card->note(), QStringLiteral("<i>note</i>"));
  // a note without a known offer is a failed password sign-in: the password row leads again
  EXPECT_EQ(card->passwordPlace(), QStringLiteral("main"));

  // gone with the refusal; the next refusal starts afresh
  link->setState(HostLinkState::connecting());
  EXPECT_FALSE(panel->card());
  link->setState(HostLinkState::signInRefused(help(true)));
  ASSERT_TRUE(panel->card());
  EXPECT_FALSE(panel->card()->copied());
  EXPECT_FALSE(panel->card()->shown());
}

TEST_F(Panels, UseTailscaleSwitchesTheServerAndTryAgainRefreshesOnce) {
  host.port = 2222;
  host.pinnedHostKey = kKey.key;
  fx.store->saveHost(host);
  link->setHost(host);
  link->setState(HostLinkState::signInRefused(help(false, kKeyLine, std::nullopt, true)));
  ASSERT_TRUE(panel->card());
  EXPECT_TRUE(panel->card()->tailscaleOffered());
  panel->card()->useTailscale();
  EXPECT_EQ(fx.store->host(host.id)->port, 22);
  EXPECT_EQ(fx.store->host(host.id)->auth, Host::Auth::tailscale);
  EXPECT_FALSE(fx.store->host(host.id)->pinnedHostKey);
  ASSERT_TRUE(spinUntil([&] { return counted->refreshes == 1 && !link->scanning(); }));

  counted->hold = true;
  link->setState(HostLinkState::signInRefused(help(false)));
  ASSERT_TRUE(panel->card());
  panel->card()->tryAgain();
  panel->card()->tryAgain();
  EXPECT_EQ(counted->refreshes, 2);
}

TEST_F(Panels, SignInOnceEmptiesTheFieldFirstAndARefusalComesBackWithItsNote) {
  std::vector<std::string> passwords;
  std::mutex mu;
  fakecore::Script s;
  s.connect = [&](const std::string& c, fakecore::SignCall) -> fakecore::Reply {
    std::lock_guard<std::mutex> l(mu);
    passwords.push_back(
        QJsonDocument::fromJson(QByteArray::fromStdString(c)).object().value(QStringLiteral("password")).toString().toStdString());
    return R"({"code":"auth_failed","error":"ssh: unable to authenticate, attempted methods [none password]","ok":false})";
  };
  s.authorizedKey = [](const std::string& key, const std::string& comment) -> fakecore::Reply {
    return R"({"line":"ecdsa-sha2-nistp256 AAAAE2Vj)" + key.substr(0, 8) + " " + comment + R"(","ok":true})";
  };
  fakecore::setScript(std::move(s));

  link->setState(HostLinkState::signInRefused(help(true)));
  SignInRefusedCard* card = panel->card();
  ASSERT_TRUE(card);
  card->signInOnce();  // nothing typed: nothing happens
  EXPECT_EQ(link->state().kind(), HostLinkState::Kind::signInRefused);

  card->setPassword(QStringLiteral("hunter2"));
  EXPECT_TRUE(card->canSignIn());
  int emptiedBeforeConnecting = -1;
  QObject::connect(link.get(), &HostLink::stateChanged, card, [&] {
    if (emptiedBeforeConnecting < 0) emptiedBeforeConnecting = card->password().isEmpty() ? 1 : 0;
  });
  card->signInOnce();
  EXPECT_EQ(emptiedBeforeConnecting, 1);
  EXPECT_EQ(link->state(), HostLinkState::connecting());
  EXPECT_FALSE(panel->card()) << "the card goes while the sign-in runs";

  ASSERT_TRUE(spinUntil([&] { return link->state().kind() == HostLinkState::Kind::signInRefused; }));
  ASSERT_EQ(passwords, std::vector<std::string>{"hunter2"});
  SignInRefusedCard* back = panel->card();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->note(), QStringLiteral("The server did not accept that password."));
  EXPECT_EQ(back->passwordOffer(), QStringLiteral("none"));
  // its own headline, and the password row leads again
  EXPECT_TRUE(back->passwordFailed());
  EXPECT_EQ(back->headline(), QStringLiteral("Signing in with your password did not work"));
  EXPECT_EQ(back->passwordPlace(), QStringLiteral("main"));
  EXPECT_TRUE(back->password().isEmpty());
}

TEST_F(Panels, TheApprovalWaitSyncsEveryFiveSecondsWhileShownAndFollowsItsKeyLine) {
  // the store's own passes (the first one, and the ones after these saves) go first
  fx.store->requestAccess(link->host(), kKeyLine);
  settle();
  syncs = 0;

  // an empty key line: the wait ends at once, without a pass
  link->setState(HostLinkState::signInRefused(help(std::nullopt, QString())));
  SignInRefusedCard* card = panel->card();
  ASSERT_TRUE(card);
  card->appeared();
  EXPECT_FALSE(card->approvalWait().running());
  fx.clock.advance(20s);
  EXPECT_EQ(syncs, 0);

  // a key line: one pass per 5 s; a request that is not approved yet changes nothing
  link->setState(HostLinkState::signInRefused(help(std::nullopt)));
  ASSERT_EQ(panel->card(), card);
  EXPECT_TRUE(card->approvalWait().running());
  const int starts = card->approvalWait().starts();
  fx.clock.advance(4900ms);
  EXPECT_EQ(syncs, 0);
  fx.clock.advance(100ms);
  ASSERT_TRUE(spinUntil([&] { return syncs == 1; }));
  fx.clock.advance(5s);
  ASSERT_TRUE(spinUntil([&] { return syncs == 2; }));
  EXPECT_EQ(counted->refreshes, 0);

  // the same key line with a new note does not restart the wait; a new key line does
  link->setState(HostLinkState::signInRefused(help(std::nullopt, kKeyLine, QStringLiteral("again"))));
  EXPECT_EQ(card->approvalWait().starts(), starts);
  link->setState(HostLinkState::signInRefused(help(std::nullopt, kKeyLine + QStringLiteral("2"))));
  EXPECT_EQ(card->approvalWait().starts(), starts + 1);

  // off screen: no more passes
  card->disappeared();
  EXPECT_FALSE(card->approvalWait().running());
  fx.clock.advance(20s);
  QCoreApplication::processEvents();
  EXPECT_EQ(syncs, 2);
}

TEST_F(Panels, TheHostPageHandsItsPanelToTheView) {
  ScenePhase phase;
  HostDetailView page(link, HostDetailView::Selection{},
                      HostDetailView::Environment{*fx.store, settings, phase, fx.clock, ownerCheck()});
  ConnectionPanel* shown = qobject_cast<ConnectionPanel*>(page.property("connectionPanel").value<QObject*>());
  ASSERT_TRUE(shown);
  link->setState(HostLinkState::confirmHostKey(kKey));
  EXPECT_EQ(shown->title(), QStringLiteral("First connection"));
  page.trust();
  EXPECT_EQ(fx.store->host(host.id)->pinnedFingerprint, kKey.fingerprint);
}

// ---- two devices on one sync folder

using Device = windowtest::SyncDevice;

TEST(ApprovalAcrossDevices, TheWaitingCardRefreshesOnceAfterTheApprovalArrivesAndFailedPassesGoOn) {
  windowtest::SyncFolder folder("vl-approval-wait");
  ASSERT_TRUE(folder.ready());
  {
    Device approver(folder, "a");
    Device waiting(folder, "b");
    UserSettings settings(QString::fromStdString(folder.tmp.file("app.conf")));
    Host h;
    h.hostname = QStringLiteral("box.example");
    h.user = QStringLiteral("me");
    waiting.store->saveHost(h);
    HostLink::Options lo;
    lo.clock = &folder.clock;
    lo.settings = &settings;
    auto link = std::make_shared<HostLink>(h, *waiting.store, lo);
    Counted counted(*link, folder.clock);

    // the refused device's request reaches the folder
    waiting.store->requestAccess(h, kKeyLine);
    ASSERT_NO_FATAL_FAILURE(waiting.sync());
    ASSERT_NO_FATAL_FAILURE(approver.sync());
    ASSERT_TRUE(approver.store->accessRequest(h, kKeyLine));
    // the passes the stores scheduled after these saves go first
    folder.clock.advance(2s);
    ASSERT_TRUE(spinUntil([&] { return !waiting.store->sync()->running() && !approver.store->sync()->running(); }));

    {
      SignInRefusedCard card(help(std::nullopt), link, *waiting.store, folder.clock);
      card.appeared();

      // while the folder is away every pass fails; the wait goes on
      ASSERT_TRUE(QDir().rename(folder.shared, folder.shared + ".away"));
      for (int i = 1; i <= 2; ++i) {
        const int before = waiting.passes;
        folder.clock.advance(5s);
        ASSERT_TRUE(spinUntil([&] { return waiting.passes > before && waiting.store->syncProblem(); })) << i;
        EXPECT_TRUE(card.approvalWait().running());
      }
      ASSERT_TRUE(QDir().rename(folder.shared + ".away", folder.shared));

      // the other device approves; its pass carries the approval to the folder
      AccessRequest approved = *approver.store->accessRequest(h, kKeyLine);
      approved.approved = true;
      approver.store->saveRequest(approved);
      ASSERT_NO_FATAL_FAILURE(approver.sync());
      EXPECT_FALSE(waiting.store->accessRequest(h, kKeyLine)->approved);

      // the waiting card's next pass finds it: one refresh, and the waiting stops
      folder.clock.advance(5s);
      ASSERT_TRUE(spinUntil([&] { return counted.refreshes == 1; }));
      EXPECT_TRUE(waiting.store->accessRequest(h, kKeyLine)->approved);
      ASSERT_TRUE(spinUntil([&] { return !card.approvalWait().running(); }));
      const int passes = waiting.passes;
      folder.clock.advance(30s);
      spinUntil([&] { return !link->scanning(); });
      EXPECT_EQ(counted.refreshes, 1);
      EXPECT_LE(waiting.passes - passes, 1) << "only the store's own scheduled pass, if any";
    }
    spinUntil([&] { return !link->scanning(); });
    coreQueue()->waitForDone();
    QCoreApplication::processEvents();
  }
}
