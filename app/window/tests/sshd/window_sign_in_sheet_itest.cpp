// The sign-in terminal sheet over the test sshd: the sheet's own session runs a command
// that prints a prompt and waits, with a marker of the test's own in its command line. The
// prompt shows in the sheet's terminal, and however the sheet goes (its "Done", a dismissal
// while the connect is held back by a paused proxy, another target in its place) no
// process with the marker is left on the server.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QUuid>

#include <memory>
#include <string>

#include "HelperSshdSupport.h"
#include "sessions/TerminalSessionModel.h"
#include "store/Clock.h"
#include "store/OwnerCheck.h"
#include "store/UserSettings.h"
#include "tcp_tools.h"
#include "temp_dir.h"
#include "terminal/TerminalViewSurface.h"
#include "window/HostDetailView.h"
#include "window/ScenePhase.h"
#include "window/SignInSheet.h"

using namespace vl::app;
using bridgetest::spinUntil;

namespace {

class SignInSheetOverSshd : public helpertest::HelperOverSshd {
 protected:
  void SetUp() override {
    HelperOverSshd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    shared = std::shared_ptr<HostLink>(link.get(), [](HostLink*) {});
    page = std::make_unique<HostDetailView>(
        shared, HostDetailView::Selection{},
        HostDetailView::Environment{*store, settings, phase, systemClock(), ownerCheck()});
  }
  void TearDown() override {
    page.reset();
    if (proxy) proxy->resume();
    if (link) spinUntil([this] { return !link->scanning(); });
    shared.reset();
    HelperOverSshd::TearDown();
  }

  // A fresh marker, and the command that prints a prompt and waits with it in its line.
  static QString marker() {
    return QStringLiteral("vl-mark-") + QUuid::createUuid().toString(QUuid::Id128).left(16);
  }
  static QString command(const QString& mark) {
    return QStringLiteral("printf 'Paste the code: '; read code; echo \"got $code\" # ") + mark;
  }
  static bool running(const QString& mark) {
    return vltest::run({"pgrep", "-f", mark.toStdString()}).status == 0;
  }
  static QString screen(const TerminalView& v) {
    QString all;
    for (int r = 0; r < v.rows(); ++r) all += v.rowText(r) + QLatin1Char('\n');
    return all;
  }
  // Shows the sheet's terminal and starts its session, as the terminal page does.
  TerminalView* show(SignInSheet& sheet) {
    auto* surface = qobject_cast<TerminalViewSurface*>(sheet.model()->surfaceObject());
    if (!surface) return nullptr;
    TerminalView* view = surface->makeView();
    sheet.model()->start();
    return view;
  }
  // Whether the object is gone; the deletions left to the event loop run first.
  template <class T>
  static bool gone(const QPointer<T>& p) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return p.isNull();
  }
  bool prompted(TerminalView* view) {
    return spinUntil([&] { return screen(*view).contains(QStringLiteral("Paste the code:")); });
  }

  vltest::TempDir settingsDir{"vl-sign-in-settings"};
  UserSettings settings{QString::fromStdString(settingsDir.file("app.conf"))};
  ScenePhase phase;
  std::shared_ptr<HostLink> shared;
  std::unique_ptr<vltest::TcpProxy> proxy;
  std::unique_ptr<HostDetailView> page;
};

TEST_F(SignInSheetOverSshd, ThePromptShowsAndDoneLeavesNothingRunning) {
  const QString mark = marker();
  page->runInTerminal(QStringLiteral("Sign in"), command(mark));
  SignInSheet* sheet = page->signInSheet();
  ASSERT_NE(sheet, nullptr);
  TerminalView* view = show(*sheet);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(prompted(view)) << screen(*view).toStdString();
  ASSERT_TRUE(running(mark));

  sheet->done();
  EXPECT_FALSE(page->signIn());
  EXPECT_EQ(page->signInSheet(), nullptr);
  EXPECT_TRUE(spinUntil([&] { return !running(mark); }));
}

TEST_F(SignInSheetOverSshd, AnotherTargetGetsANewModelAndTheFirstEnds) {
  const QString first = marker();
  page->runInTerminal(QStringLiteral("First"), command(first));
  QPointer<TerminalSessionModel> firstModel = page->signInSheet()->model();
  ASSERT_TRUE(prompted(show(*page->signInSheet())));

  const QString second = marker();
  page->runInTerminal(QStringLiteral("Second"), command(second));
  ASSERT_NE(page->signInSheet(), nullptr);
  TerminalSessionModel* secondModel = page->signInSheet()->model();
  EXPECT_NE(secondModel, firstModel.data());
  EXPECT_EQ(secondModel->title(), QStringLiteral("Second"));
  EXPECT_TRUE(spinUntil([&] { return !running(first) && gone(firstModel); }));

  ASSERT_TRUE(prompted(show(*page->signInSheet())));
  page->dismiss(QStringLiteral("signIn"));
  EXPECT_TRUE(spinUntil([&] { return !running(second); }));
}

TEST_F(SignInSheetOverSshd, DismissedWhileConnectingNothingStartsOnceTheConnectGoesThrough) {
  // the link reaches the server through a proxy that holds every byte back
  link->dropConnection();
  proxy = std::make_unique<vltest::TcpProxy>(sshd->port());
  proxy->pause();
  ConnectConfig c;
  c.host = "127.0.0.1";
  c.port = proxy->port();
  c.user = QString::fromStdString(user);
  c.auth = "signer";
  c.signerPublicKey = publicKey;
  c.pinnedHostKey = QString::fromStdString(sshd->hostKey("ed25519").base64);
  c.timeoutSec = 60;
  link->setConnectStep([c, b = box](HostLink& l) -> QCoro::Task<HostLink::Connection> {
    HostLink::Connection conn = co_await SSHConnection::connect(c, b);
    l.adoptConnection(conn);
    l.setState(HostLink::State::connected());
    co_return conn;
  });

  const QString mark = marker();
  page->runInTerminal(QStringLiteral("Sign in"), command(mark));
  QPointer<TerminalSessionModel> model = page->signInSheet()->model();
  show(*page->signInSheet());
  EXPECT_EQ(model->state().kind, TerminalSessionModel::Kind::connecting);
  ASSERT_TRUE(spinUntil([&] { return proxy->accepted() == 1; }));

  page->dismiss(QStringLiteral("signIn"));
  ASSERT_TRUE(spinUntil([&] { return gone(model); }));
  proxy->resume();
  // the page's own refresh after the sheet went takes the same connection
  auto conn = bridgetest::run(link->connection());
  ASSERT_TRUE(conn.value) << conn.errorText();
  auto done = bridgetest::run((*conn.value)->exec(QStringLiteral("true"), std::nullopt, 30000));
  ASSERT_TRUE(done.value) << done.errorText();
  QCoreApplication::processEvents();
  EXPECT_FALSE(running(mark));
}

}  // namespace
