// Qt Quick Test program of the settings sheet, over the real core (key lines, its version,
// the tailnet stand-in): gives the QML tests a factory of pages, each over a settings file
// of its own (empty or seeded), a host store syncing through a real folder, the in-memory
// keyring and the scripted owner check ("secret" is the password), with no session bus;
// zbarimg reads the grabbed code images.
#include <QClipboard>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSettings>
#include <QUrl>
#include <QVariantMap>
#include <QtQuickTest/quicktest.h>

#include <memory>

#include "LaunchTestSupport.h"
#include "bridge/Tailnet.h"
#include "process.h"
#include "settings/SettingsView.h"
#include "store/AppIdentity.h"
#include "store/UserSettings.h"
#include "vl_core.h"

using namespace vl::app;

class Pages : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* prompt READ prompt NOTIFY made)

 public:
  ~Pages() override { reset(); }

  void release() { reset(); }

  // A page described by `given`: stored (raw texts of settings keys, written before the
  // page opens), keyring ("none": no Secret Service, "locked": a locked one; every keyring call fails), tailnet ("NeedsLogin" or
  // "Running": the stand-in node runs, logged in or not; absent: no node), node (the
  // stand-in's state, as JSON text, for a node that "Turn on" starts). The tailnet's state
  // folder is in the page's own data folder.
  Q_INVOKABLE QObject* make(const QVariantMap& given) {
    reset();
    fx_ = std::make_unique<launchtest::StoreOnDisk>();
    {
      QSettings raw(settingsPath(), QSettings::IniFormat);
      const QVariantMap stored = given.value(QStringLiteral("stored")).toMap();
      for (auto it = stored.begin(); it != stored.end(); ++it) raw.setValue(it.key(), it.value().toString());
    }
    const QString keyring = given.value(QStringLiteral("keyring")).toString();
    if (!keyring.isEmpty()) {
      const SecretStore::Failure failure =
          keyring == u"locked" ? SecretStore::Failure::accessDenied : SecretStore::Failure::noBackend;
      using Op = MemorySecretStore::Op;
      for (Op op : {Op::read, Op::write, Op::remove}) fx_->secrets->failOn(op, failure);
    }
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(fx_->dir.file("xdg")));
    const QString tailnet = given.value(QStringLiteral("tailnet")).toString();
    if (!tailnet.isEmpty()) startTailnet(tailnet == u"Running");
    else scriptNode(given.value(QStringLiteral("node"), QStringLiteral("{}")).toString().toUtf8());
    settings_ = std::make_unique<UserSettings>(settingsPath());
    view_ = std::make_unique<SettingsView>(*settings_, *fx_->store, fx_->check, noBus());
    QQmlEngine::setObjectOwnership(view_.get(), QQmlEngine::CppOwnership);  // kept here
    emit made();
    return view_.get();
  }

  QObject* prompt() { return fx_ ? &fx_->prompt : nullptr; }

  // The raw text stored under `key`, "absent" when none.
  Q_INVOKABLE QString storedText(const QString& key) const {
    const QSettings raw(settingsPath(), QSettings::IniFormat);
    return raw.contains(key) ? raw.value(key).toString() : QStringLiteral("absent");
  }
  Q_INVOKABLE QString clipboardText() const { return QGuiApplication::clipboard()->text(); }
  Q_INVOKABLE int checks() const { return fx_ ? fx_->check.checks : 0; }
  Q_INVOKABLE QString lastReason() const { return fx_ && !fx_->check.reasons.isEmpty() ? fx_->check.reasons.last() : QString(); }
  Q_INVOKABLE bool checking() const { return fx_ && fx_->check.finished != fx_->check.checks; }
  // Whether the owner check can run on this computer.
  Q_INVOKABLE void setOwnerCheckAvailable(bool available) { fx_->check.isAvailable = available; }
  // A folder that exists, as the folder dialog gives it.
  Q_INVOKABLE QUrl newFolder(const QString& name) const {
    const QString path = QString::fromStdString(fx_->dir.file(name.toStdString()));
    QDir().mkpath(path);
    return QUrl::fromLocalFile(path);
  }
  Q_INVOKABLE void removeFolder(const QUrl& folder) const { QDir(folder.toLocalFile()).removeRecursively(); }
  // The node's state changes, as a sign-in in the browser would change it.
  Q_INVOKABLE void rescriptNode(const QString& json) const { scriptNode(json.toUtf8()); }
  // What the sign-in link handed to the desktop.
  Q_INVOKABLE QStringList openedUrls() const { return opened_; }
  // A path in the page's folder, for a grabbed image.
  Q_INVOKABLE QString file(const QString& name) const { return QString::fromStdString(fx_->dir.file(name.toStdString())); }
  // The bytes zbarimg reads off the image at `path`, as they are (binary mode adds no line end).
  Q_INVOKABLE QString scan(const QString& path) const {
    return QString::fromStdString(vltest::run({"zbarimg", "--raw", "-q", "-Sbinary", path.toStdString()}).out);
  }
  // The store's own word on its last pass, which the settings may word otherwise.
  Q_INVOKABLE QString storeSyncProblem() const { return fx_ ? fx_->store->syncProblemText() : QString(); }
  Q_INVOKABLE bool storeSyncing() const { return fx_ && fx_->store->sync() && fx_->store->sync()->running(); }
  // Another page (a second window) writing through its own settings object.
  Q_INVOKABLE void writeElsewhere(const QString& key, const QVariant& value) const {
    UserSettings other(settingsPath());
    other.setValue(key, value);
  }

 public slots:
  void openUrl(const QUrl& url) { opened_.push_back(url.toString()); }

 signals:
  void made();

 private:
  QString settingsPath() const { return QString::fromStdString(fx_->dir.file("settings.conf")); }

  // A bus that is not there: no notification server can answer.
  static QDBusConnection noBus() {
    return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("settings-no-bus"));
  }

  // In one step: a status read under way never sees half of it.
  static void scriptNode(const QByteArray& json) {
    QSaveFile state(Tailnet::stateDirectory() + QStringLiteral("/standin-node.json"));
    state.open(QIODevice::WriteOnly);
    state.write(json);
    state.commit();
  }

  static void startTailnet(bool loggedIn) {
    scriptNode(loggedIn ? "{\"loggedIn\":true,\"ips\":[\"100.64.0.7\"]}" : "{\"loggedIn\":false}");
    const QByteArray config = "{\"stateDir\":\"" + Tailnet::stateDirectory().toUtf8() + "\",\"hostname\":\"velmora\"}";
    vl_free(vl_tailnet_start(config.constData()));
  }

  void reset() {
    opened_.clear();
    view_.reset();
    settings_.reset();
    vl_tailnet_stop();
    fx_.reset();
  }

  std::unique_ptr<launchtest::StoreOnDisk> fx_;
  QStringList opened_;
  std::unique_ptr<UserSettings> settings_;
  std::unique_ptr<SettingsView> view_;
};

class Setup : public QObject {
  Q_OBJECT
 public:
  ~Setup() override {
    for (const char* scheme : kSchemes) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  }

 public slots:
  void qmlEngineAvailable(QQmlEngine* engine) {
    setApplicationIdentity();
    for (const char* scheme : kSchemes)
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &pages_, "openUrl");
    // Everything a page holds goes while the application still runs.
    connect(engine, &QObject::destroyed, &pages_, &Pages::release);
    // the looks module (Velmora.Chat) lives at qrc:/Velmora/Chat
    engine->addImportPath(QStringLiteral("qrc:/"));
    engine->rootContext()->setContextProperty(QStringLiteral("pages"), &pages_);
    engine->rootContext()->setContextProperty(QStringLiteral("sheetUrl"),
                                              QStringLiteral("qrc:/Velmora/Settings/qml/SettingsSheet.qml"));
    engine->rootContext()->setContextProperty(QStringLiteral("projectVersion"), QStringLiteral(VL_PROJECT_VERSION));
  }

 private:
  // Every scheme a sign-in address might carry to the desktop.
  static constexpr const char* kSchemes[] = {"https", "http", "file"};
  Pages pages_;
};

QUICK_TEST_MAIN_WITH_SETUP(settings_sheet, Setup)

#include "quick_main.moc"
