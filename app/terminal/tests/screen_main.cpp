// Qt Quick Test program of the terminal page: real terminal models over a link to This
// Computer whose connect step the tests set (commands run in local pseudo-terminals), the
// retries on a manual clock, settings in a temporary folder, and a captured URL handler.
#include <QDesktopServices>
#include <QGuiApplication>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantMap>
#include <QtQuickTest/quicktest.h>

#include <memory>

#include "TerminalModelTesting.h"
#include "bridge/VLError.h"
#include "link/NotificationBus.h"
#include "sessions/TerminalSessionModel.h"
#include "store/Clock.h"
#include "store/UserSettings.h"
#include "terminal/TerminalView.h"
#include "terminal/TerminalViewSurface.h"

using namespace vl::app;

namespace {
const char* const kSchemes[] = {"https", "http", "file", "ssh"};
}

class Terminals : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* settings READ settings CONSTANT)
  Q_PROPERTY(QStringList opened MEMBER opened_ NOTIFY openedChanged)
  Q_PROPERTY(int attempts READ attempts NOTIFY attemptsChanged)

 public:
  Terminals() {
    for (const char* s : kSchemes) QDesktopServices::setUrlHandler(QString::fromLatin1(s), this, "open");
  }
  ~Terminals() override {
    release();
    for (const char* s : kSchemes) QDesktopServices::unsetUrlHandler(QString::fromLatin1(s));
  }

  QObject* settings() { return &settings_; }
  int attempts() const { return fake_.attempts; }

  // A new model (the previous one goes): spec.command runs once, without it the login
  // shell; spec.title is the page title.
  Q_INVOKABLE QObject* make(const QVariantMap& spec) {
    release();
    std::optional<QString> command;
    if (spec.contains(QStringLiteral("command"))) command = spec.value(QStringLiteral("command")).toString();
    model_ = std::make_unique<TerminalSessionModel>(
        terminaltest::FakeTerminalLink::target(command, spec.value(QStringLiteral("title")).toString()), fake_.link,
        std::make_unique<TerminalViewSurface>(), &clock_);
    QQmlEngine::setObjectOwnership(model_.get(), QQmlEngine::CppOwnership);  // kept here
    connect(model_.get(), &TerminalSessionModel::stateChanged, this, &Terminals::attemptsChanged);
    return model_.get();
  }
  Q_INVOKABLE void release() {
    if (model_ && model_->shell()) model_->shell()->close();
    model_.reset();
  }

  // "" connects; "trust" fails for an untrusted host key; "lost" as a dead connection does.
  Q_INVOKABLE void fail(const QString& how) {
    if (how == QLatin1String("trust"))
      fake_.failure = std::make_exception_ptr(LinkError::needsTrust());
    else if (how == QLatin1String("lost"))
      fake_.failure = std::make_exception_ptr(VLError::failed(QStringLiteral("error"), QStringLiteral("connection lost")));
    else
      fake_.failure = nullptr;
  }
  // What the model's surface holds until its view exists.
  Q_INVOKABLE int pendingBytes() const {
    auto* s = model_ ? qobject_cast<TerminalViewSurface*>(model_->surfaceObject()) : nullptr;
    return s ? int(s->pending().size()) : -1;
  }
  Q_INVOKABLE void hold(bool on) { fake_.hold = on; }
  Q_INVOKABLE void loseConnection() { NotificationBus::shared().postConnectionLost(fake_.link.get()); }
  Q_INVOKABLE void advance(int ms) { clock_.advance(std::chrono::milliseconds(ms)); }
  // The offscreen platform never changes the application state itself.
  Q_INVOKABLE void becomeActive() { emit qGuiApp->applicationStateChanged(Qt::ApplicationActive); }
  // Writes a value as raw text, past the typed setters.
  Q_INVOKABLE void storeRaw(const QString& key, const QString& value) {
    QSettings raw(settings_.fileName(), QSettings::IniFormat);
    raw.setValue(key, value);
  }

 public slots:
  void open(const QUrl& url) {
    opened_ << url.toString();
    emit openedChanged();
  }

 signals:
  void openedChanged();
  void attemptsChanged();

 private:
  terminaltest::FakeTerminalLink fake_;
  ManualClock clock_;
  UserSettings settings_;
  std::unique_ptr<TerminalSessionModel> model_;
  QStringList opened_;
};

class Setup : public QObject {
  Q_OBJECT
 public slots:
  void applicationAvailable() {
    // the app's own settings file, which every surface reads, in a folder of the test's
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir_.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir_.path());
  }
  void qmlEngineAvailable(QQmlEngine* engine) {
    if (!terminals_) terminals_ = std::make_unique<Terminals>();
    engine->rootContext()->setContextProperty(QStringLiteral("terminals"), terminals_.get());
    engine->rootContext()->setContextProperty(QStringLiteral("screenUrl"),
                                              QStringLiteral("qrc:/Velmora/Terminal/qml/TerminalScreen.qml"));
  }
  void cleanupTestCase() { terminals_.reset(); }

 private:
  QTemporaryDir settingsDir_;
  std::unique_ptr<Terminals> terminals_;
};

QUICK_TEST_MAIN_WITH_SETUP(terminal_screen, Setup)

#include "screen_main.moc"
