// Qt Quick Test program of the connection panels: gives the QML tests `panels`, which makes a
// ConnectionPanel over a real store on a temporary folder (in-memory keyring) and a link of
// the fake core whose state the test sets. Refreshes fail at once ("offline " and their count), or wait while
// held; a password sign-in reaches the fake core, which refuses it.
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QVariantMap>
#include <QtQuickTest/quicktest.h>

#include <QCoro/QCoroSignal>

#include <memory>
#include <mutex>
#include <stdexcept>

#include "FakeCore.h"
#include "LaunchTestSupport.h"
#include "QuickTestSetup.h"
#include "TestSupport.h"
#include "bridge/CoreQueue.h"
#include "link/HostCommands.h"
#include "store/HostStore.h"
#include "store/UserSettings.h"
#include "window/ConnectionPanel.h"

// Drives a ConnectionPanel from QML without a real server. make() builds the store, settings, link
// and panel in that order, each later object leaning on the earlier ones, and reset() takes them
// down in reverse once pending work has ended. Refreshes stop at the link's own connect step and
// never reach the fake core; password sign-ins go through the fake core's script, which records
// them and refuses. setState() puts a state straight on the link, with no connection behind it.
// Tests then read back the panel, the counters, the saved server and the clipboard.
Q_IMPORT_QML_PLUGIN(Velmora_WindowPlugin)

using namespace vl::app;

namespace {
// The fake core's answer to every password sign-in.
constexpr const char* kRefused =
    "{\"code\":\"auth_failed\",\"error\":\"ssh: unable to authenticate, attempted methods [none password]\",\"ok\":false}";
}  // namespace

// Before the first make() and after reset() there is no store, link or panel. stateKind(),
// scanning() and connecting() allow for that; setState(), pinnedFingerprint() and savedPort() need
// a make() first.
class Panels : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* panel READ panel NOTIFY made)
  Q_PROPERTY(int refreshes READ refreshes NOTIFY counted)
  Q_PROPERTY(QStringList passwords READ passwords NOTIFY counted)

 public:
  // reset() runs here while all members still exist, because its waiting calls back into them.
  ~Panels() override { reset(); }

  QObject* panel() const { return panel_.get(); }
  int refreshes() const { return refreshes_; }
  QStringList passwords() const {
    std::lock_guard<std::mutex> l(mu_);
    return passwords_;
  }

  // A fresh store, server ("box", me@box.example) and panel; the link is idle.
  Q_INVOKABLE QObject* make() {
    // This also clears hold_, so a test calls holdRefreshes() after make(), not before.
    reset();
    fakecore::Script s;
    s.connect = [this](const std::string& c, fakecore::SignCall) -> fakecore::Reply {
      const QJsonObject config = QJsonDocument::fromJson(QByteArray::fromStdString(c)).object();
      {
        // The script may append from another thread than the one that reads passwords(), hence the
        // lock. A connect without a password adds an empty text, so the list has one entry per
        // connect.
        std::lock_guard<std::mutex> l(mu_);
        passwords_ << config.value(QStringLiteral("password")).toString();
      }
      return std::string(kRefused);
    };
    // The line carries the key's first eight characters, so it can be traced to its key:
    // "ABCDEFGHIJ" with comment "me" gives "ecdsa-sha2-nistp256 AAAAE2VjABCDEFGH me".
    s.authorizedKey = [](const std::string& key, const std::string& comment) -> fakecore::Reply {
      return "{\"line\":\"ecdsa-sha2-nistp256 AAAAE2Vj" + key.substr(0, 8) + " " + comment + "\",\"ok\":true}";
    };
    fakecore::setScript(std::move(s));
    fx_ = std::make_unique<launchtest::StoreOnDisk>();
    settings_ = std::make_unique<UserSettings>(QString::fromStdString(fx_->dir.file("app.conf")));
    // host_ is a member because its id later finds the saved record in pinnedFingerprint() and
    // savedPort().
    host_.name = QStringLiteral("box");
    host_.hostname = QStringLiteral("box.example");
    host_.user = QStringLiteral("me");
    host_.port = 2222;
    fx_->store->saveHost(host_);
    HostLink::Options o;
    // The options hold plain pointers into fx_ and settings_, so both must outlive link_.
    o.clock = &fx_->clock;
    o.settings = settings_.get();
    link_ = std::make_shared<HostLink>(host_, *fx_->store, o);
    link_->setConnectStep([this](HostLink& l) -> QCoro::Task<HostLink::Connection> {
      // hold_ is read once, as the refresh starts; a waiting refresh goes on at the next
      // released().
      if (hold_) co_await qCoro(this, &Panels::released);
      // The count is read after the wait: if two refreshes have started by then, the text is
      // "offline 2".
      l.setState(HostLinkState::failed(QStringLiteral("offline %1").arg(refreshes_)));
      throw std::runtime_error("offline");
      co_return HostLink::Connection();
    });
    QObject::connect(link_.get(), &HostLink::scanningChanged, this, [this] {
      // scanningChanged comes at both ends of a refresh; counting only when scanning turns on
      // makes each refresh count once.
      if (link_->scanning()) ++refreshes_;
      emit counted();
    });
    panel_ = std::make_unique<ConnectionPanel>(link_, *fx_->store, fx_->clock);
    // An invokable's returned object without a parent would otherwise belong to the QML engine,
    // which could delete it while panel_ still owns it.
    QQmlEngine::setObjectOwnership(panel_.get(), QQmlEngine::CppOwnership);
    emit made();
    return panel_.get();
  }

  // The link's state: "confirmHostKey", "hostKeyChanged" (with the key unless `spec.noKey`),
  // "failed" (spec.message), "signInRefused" (spec.offered: true, false or absent;
  // spec.keyLine, absent: a plain device line; spec.note; spec.tailscale), else "connected".
  Q_INVOKABLE void setState(const QString& kind, const QVariantMap& spec = {}) {
    const HostKeyInfo key{QStringLiteral("ssh-ed25519"), QStringLiteral("SHA256:Zm9vYmFy"), QStringLiteral("AAAAC3key"), false};
    if (kind == QLatin1String("confirmHostKey")) {
      link_->setState(HostLinkState::confirmHostKey(key));
    } else if (kind == QLatin1String("hostKeyChanged")) {
      link_->setState(HostLinkState::hostKeyChanged(spec.value(QStringLiteral("noKey")).toBool()
                                                        ? std::nullopt
                                                        : std::optional<HostKeyInfo>(key)));
    } else if (kind == QLatin1String("failed")) {
      link_->setState(HostLinkState::failed(spec.value(QStringLiteral("message")).toString()));
    } else if (kind == QLatin1String("signInRefused")) {
      SignInHelp h;
      // Testing for the entry, not its value, lets a test pass an empty keyLine; only a missing
      // one gets the default.
      h.keyLine = spec.contains(QStringLiteral("keyLine")) ? spec.value(QStringLiteral("keyLine")).toString()
                                                           : QStringLiteral("ecdsa-sha2-nistp256 AAAAE2VjZHNh velmora:desk-1a2b3c");
      // A missing value would read as false, so passwordOffered is left unset to keep "not known"
      // apart from "not offered".
      if (spec.contains(QStringLiteral("offered"))) h.passwordOffered = spec.value(QStringLiteral("offered")).toBool();
      if (spec.contains(QStringLiteral("note"))) h.note = spec.value(QStringLiteral("note")).toString();
      h.tailscalePortAnswers = spec.value(QStringLiteral("tailscale")).toBool();
      link_->setState(HostLinkState::signInRefused(h));
    } else {
      // Any kind not named above lands here, a misspelled one too.
      link_->setState(HostLinkState::connected());
    }
  }
  Q_INVOKABLE QString stateKind() const { return panel_ ? panel_->kind() : QString(); }
  Q_INVOKABLE bool scanning() const { return link_ && link_->scanning(); }
  Q_INVOKABLE bool connecting() const { return link_ && link_->state().kind() == HostLinkState::Kind::connecting; }
  // Refreshes wait until released.
  Q_INVOKABLE void holdRefreshes() { hold_ = true; }
  Q_INVOKABLE void release() {
    // Cleared before the signal, so a refresh that starts in answer to it does not wait again.
    hold_ = false;
    emit released();
  }
  // Read from the store rather than host_, so it shows what was really saved; empty when no key is
  // pinned.
  Q_INVOKABLE QString pinnedFingerprint() const {
    return fx_->store->host(host_.id)->pinnedFingerprint.value_or(QString());
  }
  Q_INVOKABLE int savedPort() const { return int(fx_->store->host(host_.id)->port); }
  Q_INVOKABLE QString setupLine(const QString& keyLine) const { return keyInstallCommand(keyLine); }
  Q_INVOKABLE QString clipboardText() const { return QGuiApplication::clipboard()->text(); }
  Q_INVOKABLE QStringList clipboardFormats() const {
    const QMimeData* d = QGuiApplication::clipboard()->mimeData();
    return d ? d->formats() : QStringList();
  }

  Q_INVOKABLE void reset() {
    // A held refresh would keep scanning on, and the wait below relies on it ending.
    release();
    panel_.reset();
    if (link_) bridgetest::spinUntil([this] { return !link_->scanning(); });
    // Script calls use this object and passwords_, so they finish first; the event pass then
    // delivers what they posted while the link still exists.
    coreQueue()->waitForDone();
    QCoreApplication::processEvents();
    // The link goes before the settings and the clock it points to.
    link_.reset();
    settings_.reset();
    fx_.reset();
    refreshes_ = 0;
    std::lock_guard<std::mutex> l(mu_);
    passwords_.clear();
  }

 signals:
  void made();
  void counted();
  void released();

 private:
  bool hold_ = false;
  int refreshes_ = 0;
  mutable std::mutex mu_;
  QStringList passwords_;
  Host host_;
  std::unique_ptr<launchtest::StoreOnDisk> fx_;
  std::unique_ptr<UserSettings> settings_;
  std::shared_ptr<HostLink> link_;
  std::unique_ptr<ConnectionPanel> panel_;
};

class Setup : public windowtest::QuickTestSetup {
  Q_OBJECT
 public:
  // panels_ is constructed after the base class, so the base constructor may keep this address but
  // not use the object.
  Setup() : QuickTestSetup(QStringLiteral("panels"), &panels_, fakecore::reset) {}

 public slots:
  // The teardown pumps events, so it runs here while the application still exists; Setup itself is
  // destroyed later.
  void cleanupTestCase() { panels_.reset(); }

 private:
  Panels panels_;
};

QUICK_TEST_MAIN_WITH_SETUP(connection_panels, Setup)

#include "panels_quick_main.moc"
