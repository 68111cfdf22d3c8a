// "Turn on" and "Turn off" of the settings page over the real core and its tailnet
// stand-in, scripted through the stand-in's state file in a private data folder; the waits
// between status reads on a manual clock.
#include <QCoreApplication>
#include <QDesktopServices>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "LaunchTestSupport.h"
#include "bridge/Tailnet.h"
#include "settings/SettingsView.h"
#include "store/UserSettings.h"
#include "wait.h"
#include "vl_core.h"

using namespace vl::app;

namespace {

// What the sign-in link hands to the desktop.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened.push_back(url); }
};

bool spin(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return vltest::waitUntil(
      [&] {
        QCoreApplication::processEvents();
        return cond();
      },
      limit);
}

// Each test runs in a process of its own; a loop may outlive its test's fixture and still
// wait on this clock, so it lives as long as the process.
ManualClock& testClock() {
  static ManualClock clock;
  return clock;
}

class SettingsTailnetLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(data_.isValid());
    qputenv("XDG_DATA_HOME", data_.path().toUtf8());
    vl_tailnet_stop();
    for (const char* scheme : {"https", "http", "file"})
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &urls_, "open");
    settings_ = std::make_unique<UserSettings>(QString::fromStdString(fx_.dir.file("settings.conf")));
    view_ = makeView();
  }
  void TearDown() override {
    view_.reset();
    vl_tailnet_stop();
    for (const char* scheme : {"https", "http", "file"}) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  }

  std::unique_ptr<SettingsView> makeView() {
    auto view = std::make_unique<SettingsView>(*settings_, *fx_.store, fx_.check,
                                               QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                                             QStringLiteral("tailnet-no-bus")));
    view->setClock(clock_);
    return view;
  }

  // The stand-in's whole state, read by the node at each status read; replaced in one step,
  // so a read never sees half of it.
  void script(const QByteArray& json) {
    QSaveFile f(Tailnet::stateDirectory() + QStringLiteral("/standin-node.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(json);
    ASSERT_TRUE(f.commit());
  }
  // The same once the read under way has ended and the loop waits again.
  void rescript(const QByteArray& json) {
    awaitWait();
    script(json);
  }

  void awaitWait() { ASSERT_TRUE(spin([&] { return clock_.pendingWaits() == 1; })); }
  // The next read of a loop waiting on the clock; it is under way on return.
  void nextRead() {
    awaitWait();
    clock_.advance(SettingsView::kTailnetReadGap);
  }

  QString status() const { return view_->tailnetStatus(); }

  QTemporaryDir data_;
  launchtest::StoreOnDisk fx_;
  ManualClock& clock_ = testClock();
  UrlCatcher urls_;
  std::unique_ptr<UserSettings> settings_;
  std::unique_ptr<SettingsView> view_;
};

TEST_F(SettingsTailnetLoop, SignInThenConnectedThenOff) {
  // a fresh page reads nothing, even while a node runs
  script(R"({"loggedIn":false})");
  EXPECT_EQ(status(), "Off");
  EXPECT_TRUE(view_->tailnetOff());

  view_->startTailnet();
  ASSERT_TRUE(spin([&] { return status() == "Needs sign-in"; }));
  EXPECT_FALSE(view_->tailnetOff());
  EXPECT_EQ(view_->tailnetAddress(), "");
  const QUrl link = view_->tailnetSignIn();
  EXPECT_EQ(link.scheme(), "https");
  EXPECT_EQ(link.host(), "login.tailnet.invalid");
  view_->openTailnetSignIn();
  EXPECT_EQ(urls_.opened, QList<QUrl>{link});

  nextRead();
  nextRead();
  rescript(R"({"loggedIn":true,"ips":["100.64.0.9","fd7a:115c:a1e0::9"]})");
  nextRead();
  ASSERT_TRUE(spin([&] { return status() == "Connected"; }));
  EXPECT_EQ(view_->tailnetAddress(), "100.64.0.9");
  EXPECT_TRUE(view_->tailnetSignIn().isEmpty());
  // running: the loop has ended
  EXPECT_EQ(clock_.pendingWaits(), 0);

  view_->stopTailnet();
  EXPECT_EQ(status(), "Off");
  EXPECT_TRUE(view_->tailnetOff());
  EXPECT_EQ(view_->tailnetAddress(), "");
}

TEST_F(SettingsTailnetLoop, AnAddressOfAnotherSchemeGivesNoLink) {
  script(R"({"loggedIn":false,"authURL":"file:///usr/bin/xterm"})");
  view_->startTailnet();
  ASSERT_TRUE(spin([&] { return status() == "Needs sign-in"; }));
  EXPECT_TRUE(view_->tailnetSignIn().isEmpty());
  view_->openTailnetSignIn();
  EXPECT_TRUE(urls_.opened.isEmpty());
  script(R"({"loggedIn":true})");
  nextRead();
  ASSERT_TRUE(spin([&] { return status() == "Connected"; }));
}

TEST_F(SettingsTailnetLoop, AStartThatFailsShowsItsTextAndStillOffersTurnOn) {
  script(R"({"startError":"tailnet state: disk full"})");
  view_->startTailnet();
  ASSERT_TRUE(spin([&] { return view_->tailnetProblem() != ""; }));
  EXPECT_EQ(view_->tailnetProblem(), "tailnet state: disk full");
  EXPECT_EQ(status(), "Off");
  EXPECT_TRUE(view_->tailnetOff());
  EXPECT_EQ(clock_.pendingWaits(), 0);
}

TEST_F(SettingsTailnetLoop, AFailedReadEndsTheLoopAndKeepsTheLastStatus) {
  script(R"({"loggedIn":false})");
  view_->startTailnet();
  ASSERT_TRUE(spin([&] { return status() == "Needs sign-in"; }));
  script(R"({"statusError":"tailnet status: control server unreachable"})");
  nextRead();
  ASSERT_TRUE(spin([&] { return view_->tailnetProblem() != ""; }));
  EXPECT_EQ(view_->tailnetProblem(), "tailnet status: control server unreachable");
  EXPECT_EQ(status(), "Needs sign-in");
  EXPECT_EQ(clock_.pendingWaits(), 0);

  // "Turn off" keeps the text; the next "Turn on" clears it at once
  view_->stopTailnet();
  EXPECT_EQ(status(), "Off");
  EXPECT_EQ(view_->tailnetProblem(), "tailnet status: control server unreachable");
  script(R"({"loggedIn":true})");
  view_->startTailnet();
  EXPECT_EQ(view_->tailnetProblem(), "");
  ASSERT_TRUE(spin([&] { return status() == "Connected"; }));
}

TEST_F(SettingsTailnetLoop, AReadThatBlocksInTheCoreLeavesTheGuiThreadFree) {
  script(R"({"statusHangs":true})");
  view_->startTailnet();
  // the first read now waits inside the core for up to 10 s
  bool ran = false;
  QTimer::singleShot(500, [&] { ran = true; });
  ASSERT_TRUE(spin([&] { return ran; }));
  EXPECT_EQ(status(), "Off");
  EXPECT_EQ(view_->tailnetProblem(), "");
  // stopping the node ends the read, as a failure
  vl_tailnet_stop();
  ASSERT_TRUE(spin([&] { return view_->tailnetProblem() != ""; }));
  EXPECT_EQ(status(), "Off");
}

TEST_F(SettingsTailnetLoop, ANodeThatNeverRunsIsReadAtMost150Times) {
  script(R"({"loggedIn":false,"authURL":"https://login.example/first"})");
  view_->startTailnet();
  ASSERT_TRUE(spin([&] { return status() == "Needs sign-in"; }));
  for (int read = 1; read < SettingsView::kTailnetReads - 1; ++read) nextRead();
  // the last read brings an address of its own, so it is seen
  rescript(R"({"loggedIn":false,"authURL":"https://login.example/last"})");
  nextRead();
  ASSERT_TRUE(spin([&] { return view_->tailnetSignIn().toString() == "https://login.example/last"; }));
  EXPECT_EQ(clock_.pendingWaits(), 0);
  EXPECT_EQ(status(), "Needs sign-in");
}

TEST_F(SettingsTailnetLoop, ALoopOutlivesItsPageAndWritesNothing) {
  script(R"({"loggedIn":false})");
  view_->startTailnet();
  ASSERT_TRUE(spin([&] { return status() == "Needs sign-in"; }));

  // closed: the page stays as it was
  view_->done();
  script(R"({"loggedIn":false,"authURL":"https://login.example/later"})");
  nextRead();
  awaitWait();
  EXPECT_EQ(view_->tailnetSignIn().host(), "login.tailnet.invalid");

  // gone: the loop reads on and ends by its own rule once the node runs
  view_.reset();
  nextRead();
  rescript(R"({"loggedIn":true})");
  nextRead();
  // a node that runs: no further wait is made
  spin([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(clock_.pendingWaits(), 0);
}

}  // namespace

#include "settings_tailnet_itest.moc"
