// Qt Quick Test program of the devices sheet: gives the QML tests `devices`, a factory of
// sheets over a real HostLink whose vlhost answers from a script (late answers wait for
// their gate), with the device key in an in-memory keyring and a core that makes its key
// line from the key and the comment it is given.
#include <QCoreApplication>
#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQuickTest/quicktest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "HealthSheetWorld.h"
#include "SheetTestSetup.h"
#include "WorldFactory.h"
#include "health/DevicesSheet.h"
#include "store/DeviceKey.h"
#include "store/SecretStore.h"

using namespace vl::app;
using namespace healthsheettest;

class Sheets : public WorldFactory {
  Q_OBJECT

 public:
  ~Sheets() override { reset(); }

  // A sheet over a fresh world; the last one made stays until the next.
  Q_INVOKABLE QObject* make() {
    reset();
    secrets_ = std::make_shared<MemorySecretStore>();
    setSecretStore(secrets_);
    world_ = std::make_unique<World>();
    fakecore::script().authorizedKey = [this](const std::string& key, const std::string& comment) {
      {
        std::lock_guard lock(mu_);
        comments_.push_back(comment);
      }
      return fakecore::Reply(nlohmann::json{{"ok", true}, {"line", "ecdsa-sha2-nistp256 " + key + " " + comment}}.dump());
    };
    sheet_ = std::make_unique<DevicesSheet>(world_->link);
    QQmlEngine::setObjectOwnership(sheet_.get(), QQmlEngine::CppOwnership);
    return sheet_.get();
  }

  // The presenter lets go of the sheet.
  Q_INVOKABLE void dropSheet() { sheet_.reset(); }

  // What reached the core besides the command lines: per command its stdin (null when
  // none) and time limit.
  Q_INVOKABLE QVariantList execs() const {
    QVariantList out;
    for (const fakecore::ExecCall& c : fakecore::execCalls()) {
      out << QVariantMap{{QStringLiteral("command"), QString::fromStdString(healthtest::vlhostArguments(c.command))},
                         {QStringLiteral("stdin"), c.stdinNull ? QVariant() : QVariant(QString::fromStdString(c.stdinData))},
                         {QStringLiteral("timeout"), c.timeoutMs}};
    }
    return out;
  }

  // Lets every call under way come back and its answer be taken in.
  Q_INVOKABLE void settle() {
    for (int i = 0; i < 3; ++i) {
      coreQueue()->waitForDone();
      QCoreApplication::processEvents();
    }
  }

  // The keyring gives no device key (no Secret Service there).
  Q_INVOKABLE void noKeyring() { secrets_->failOn(MemorySecretStore::Op::read, SecretStore::Failure::noBackend); }
  Q_INVOKABLE QString keyringFailure() const {
    return DeviceKeyError::keychain(statusOf(SecretStore::Failure::noBackend)).description();
  }
  // This computer's device key as the core was handed it, and the comments it was given.
  Q_INVOKABLE QString devicePublicKey() const { return loadDeviceKey(false).publicKey; }
  Q_INVOKABLE QStringList comments() {
    std::lock_guard lock(mu_);
    QStringList out;
    for (const std::string& c : comments_) out << QString::fromStdString(c);
    return out;
  }

 private:
  void reset() {
    sheet_.reset();
    resetWorld();
    setSecretStore(nullptr);
    secrets_.reset();
    std::lock_guard lock(mu_);
    comments_.clear();
  }

  std::shared_ptr<MemorySecretStore> secrets_;
  std::unique_ptr<DevicesSheet> sheet_;
  std::mutex mu_;
  std::vector<std::string> comments_;
};

class Setup : public SheetTestSetup {
  Q_OBJECT
 public:
  Setup()
      : SheetTestSetup(QStringLiteral("devices"), &sheets_,
                       QStringLiteral("qrc:/Velmora/Health/qml/DevicesSheet.qml")) {}

 private:
  Sheets sheets_;
};

QUICK_TEST_MAIN_WITH_SETUP(app_health_devices_quick_test, Setup)

#include "moc_WorldFactory.cpp"
#include "quick_main.moc"
