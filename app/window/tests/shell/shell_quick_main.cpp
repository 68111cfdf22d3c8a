// Qt Quick Test program of the app's windows: gives the QML tests `world`, which makes the
// app's scene over a real store on a temporary folder (in-memory keyring, manual clock), a
// real app lock (on a manual clock, with an owner check that opens when asked) and a scene
// phase the test sets; the scene is the context's `scene`, as in the app.
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QSettings>
#include <QTest>
#include <QWindow>
#include <QtQuickTest/quicktest.h>

#include <chrono>
#include <memory>

#include "LaunchTestSupport.h"
#include "lock/AppLock.h"
#include "store/UserSettings.h"
#include "terminal/TerminalView.h"
#include "window/AppScene.h"
#include "window/AppShell.h"
#include "window/ScenePhase.h"

Q_IMPORT_QML_PLUGIN(Velmora_WindowPlugin)

using namespace vl::app;

class World : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* settings READ settingsObject NOTIFY made)
  // How often the scene ended the app ("Quit"), since the last make().
  Q_PROPERTY(int quits MEMBER quits_ NOTIFY made)

 public:
  explicit World(QObject* parent = nullptr) : QObject(parent) {}
  ~World() override { reset(); }

  // The test's engine: the app's QML imports, and `world` and `scene` in its root context.
  void attach(QQmlEngine* engine) {
    engine_ = engine;
    engine->addImportPath(QStringLiteral("qrc:/"));
    engine->rootContext()->setContextProperty(QStringLiteral("world"), this);
    engine->rootContext()->setContextProperty(QStringLiteral("scene"), nullptr);
  }
  QObject* settingsObject() const { return settings_.get(); }

  // A fresh scene; `lockOn` is "appLockEnabled". Windows come from scene.openWindow().
  Q_INVOKABLE QObject* make(bool lockOn) {
    reset();
    fx_ = std::make_unique<launchtest::StoreOnDisk>();
    settings_ = std::make_unique<UserSettings>(QString::fromStdString(fx_->dir.file("app.conf")));
    settings_->setAppLockEnabled(lockOn);
    AppScene::Options o;
    o.store = [this] { return std::move(fx_->store); };
    o.lock = [this](UserSettings& s) { return std::make_unique<AppLock>(s, lockClock_, fx_->check); };
    o.phase = &phase_;
    quits_ = 0;
    o.quit = [this] { ++quits_; };
    o.root.devicePublicKey = [] { return QString(); };
    scene_ = std::make_unique<AppScene>(*settings_, std::move(o));
    scene_->setWindowSource(engine_, QUrl(QStringLiteral("qrc:/Velmora/Window/qml/AppShell.qml")));
    engine_->rootContext()->setContextProperty(QStringLiteral("scene"), scene_.get());
    emit made();
    return scene_.get();
  }

  // The owner's password into the prompt the lock screen raised, else a check that lets
  // the person in at once.
  Q_INVOKABLE void unlock() {
    AppLock& lock = *scene_->lock();
    if (lock.prompt()->active()) {
      lock.prompt()->submit(QStringLiteral("secret"));
      return;
    }
    fx_->check.isAvailable = false;
    lock.unlock();
    fx_->check.isAvailable = true;
  }
  // Away longer than any grace, and back: the lock closes again.
  Q_INVOKABLE void relock() {
    scene_->lock()->applicationStateChanged(Qt::ApplicationInactive);
    lockClock_.advance(std::chrono::seconds(3601));
    scene_->lock()->applicationStateChanged(Qt::ApplicationActive);
  }
  // A key sequence typed into `window` as the keyboard would: through its shortcuts.
  Q_INVOKABLE void type(QObject* window, const QString& sequence) {
    auto* w = qobject_cast<QWindow*>(window);
    if (!w) return;
    w->requestActivate();
    // the keys go to the window whether or not the platform reports it active
    if (!QTest::qWaitForWindowActive(w)) qWarning("the window did not become active");
    QTest::keySequence(w, QKeySequence(sequence));
  }
  Q_INVOKABLE QObject* shellOf(int index) const { return scene_->shells().value(index); }
  Q_INVOKABLE int shellCount() const { return int(scene_->shells().size()); }

  Q_INVOKABLE void reset() {
    // The windows go with the scene, before their `scene` does.
    scene_.reset();
    if (engine_) engine_->rootContext()->setContextProperty(QStringLiteral("scene"), nullptr);
    settings_.reset();
    fx_.reset();
  }

 signals:
  void made();

 private:
  QPointer<QQmlEngine> engine_;
  std::unique_ptr<launchtest::StoreOnDisk> fx_;
  std::unique_ptr<UserSettings> settings_;
  ManualClock lockClock_;
  ScenePhase phase_;
  int quits_ = 0;
  std::unique_ptr<AppScene> scene_;
};

class Setup : public QObject {
  Q_OBJECT
 public slots:
  void qmlEngineAvailable(QQmlEngine* engine) { world_.attach(engine); }
  void cleanupTestCase() { world_.reset(); }

 private:
  World world_;
};

QUICK_TEST_MAIN_WITH_SETUP(app_shell, Setup)

#include "shell_quick_main.moc"
