// Qt Quick Test program of the lock screen and the password prompt: gives the QML tests a
// factory of locks over a scripted owner check ("secret" is the password) and a prompt that
// records its answers, and the views' addresses.
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QVariantMap>
#include <QtQuickTest/quicktest.h>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "LockTestSupport.h"
#include "lock/AppLock.h"
#include "lock/PasswordPrompt.h"
#include "store/Clock.h"
#include "store/UserSettings.h"

using namespace vl::app;

class Locks : public QObject {
  Q_OBJECT
  Q_PROPERTY(int checks READ checks NOTIFY changed)

 public:
  // A new lock, locked; `available` false stands for a computer that cannot check its owner.
  Q_INVOKABLE QObject* make(const QVariantMap& spec) {
    lock_.reset();
    check_.isAvailable = spec.value(QStringLiteral("available"), true).toBool();
    check_.checks = check_.finished = 0;
    lock_ = std::make_unique<AppLock>(settings_, clock_, check_);
    QQmlEngine::setObjectOwnership(lock_.get(), QQmlEngine::CppOwnership);  // kept here, not by JavaScript
    emit changed();
    return lock_.get();
  }
  int checks() const { return check_.checks; }

 signals:
  void changed();

 private:
  QTemporaryDir dir_;
  UserSettings settings_{dir_.filePath(QStringLiteral("settings.ini"))};
  ManualClock clock_;
  locktest::ScriptedCheck check_;
  std::unique_ptr<AppLock> lock_;
};

// A prompt on its own, asked from here as an owner check asks it.
class Prompts : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* prompt READ prompt CONSTANT)
  Q_PROPERTY(bool answered READ answered NOTIFY changed)
  Q_PROPERTY(bool given READ given NOTIFY changed)
  Q_PROPERTY(QString password READ password NOTIFY changed)

 public:
  QObject* prompt() { return &prompt_; }
  bool answered() const { return answered_; }
  bool given() const { return answer_.has_value(); }
  QString password() const { return answer_ ? QString::fromUtf8(*answer_) : QString(); }

  Q_INVOKABLE void ask(const QString& reason) {
    answered_ = false;
    answer_.reset();
    emit changed();
    asking_ = run(reason);
  }

 signals:
  void changed();

 private:
  QCoro::Task<void> run(QString reason) {
    answer_ = co_await prompt_.askPassword(reason);
    answered_ = true;
    emit changed();
  }

  PasswordPrompt prompt_;
  std::optional<QByteArray> answer_;
  bool answered_ = false;
  QCoro::Task<void> asking_;
};

class Setup : public QObject {
  Q_OBJECT
 public slots:
  void qmlEngineAvailable(QQmlEngine* engine) {
    engine->rootContext()->setContextProperty(QStringLiteral("locks"), &locks_);
    engine->rootContext()->setContextProperty(QStringLiteral("prompts"), &prompts_);
    engine->rootContext()->setContextProperty(QStringLiteral("lockScreenUrl"),
                                              QStringLiteral("qrc:/Velmora/Lock/qml/LockScreen.qml"));
    engine->rootContext()->setContextProperty(QStringLiteral("ownerPromptUrl"),
                                              QStringLiteral("qrc:/Velmora/Lock/qml/OwnerPrompt.qml"));
  }

 private:
  Locks locks_;
  Prompts prompts_;
};

QUICK_TEST_MAIN_WITH_SETUP(lock_screen, Setup)

#include "quick_main.moc"
