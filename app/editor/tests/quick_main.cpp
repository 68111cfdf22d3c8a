// Qt Quick Test program of the host editor sheet: gives the QML tests a factory of
// editors over the in-memory keyring and the sheet's address.
#include <QDir>
#include <QFile>
#include <QObject>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantMap>
#include <QtQuickTest/quicktest.h>

#include <memory>

#include "SheetTestSetup.h"
#include "editor/HostEditor.h"
#include "store/DeviceKey.h"
#include "store/SecretStore.h"

using namespace vl::app;

class Editors : public QObject {
  Q_OBJECT
  Q_PROPERTY(int saves MEMBER saves_ NOTIFY recorded)
  Q_PROPERTY(int removals MEMBER removals_ NOTIFY recorded)
  Q_PROPERTY(QString lastHostname MEMBER lastHostname_ NOTIFY recorded)

 public:
  Editors() { setSecretStore(store_); }
  ~Editors() override {
    setSecretStore(nullptr);
    qputenv("HOME", savedHome_);
  }

  // A HOME of the test's own whose ~/.ssh holds the key file `name` and one public key;
  // the ~/.ssh folder as a URL.
  Q_INVOKABLE QUrl homeWithKey(const QString& name, const QString& text) {
    home_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vl-editor-home-XXXXXX"));
    const QString ssh = home_->path() + QStringLiteral("/.ssh");
    QDir().mkpath(ssh);
    for (const auto& [file, bytes] :
         {std::pair{name, text}, std::pair{QStringLiteral("id_work.pub"), QStringLiteral("ssh-ed25519 AAAA")}}) {
      QFile f(ssh + u'/' + file);
      if (f.open(QIODevice::WriteOnly)) f.write(bytes.toUtf8());
    }
    qputenv("HOME", QFile::encodeName(home_->path()));
    return QUrl::fromLocalFile(ssh);
  }

  // An editor for a host described by `spec`: hostname, user, name, auth ("password",
  // "importedKey"), local, fingerprint, savedKey (a key is in the keyring), jumps (how many
  // jump choices), removable. The editor belongs to the caller's JavaScript.
  Q_INVOKABLE QObject* make(const QVariantMap& spec) {
    Host h;
    h.hostname = spec.value(QStringLiteral("hostname")).toString();
    h.user = spec.value(QStringLiteral("user")).toString();
    h.name = spec.value(QStringLiteral("name")).toString();
    if (auto a = Host::authNamed(spec.value(QStringLiteral("auth")).toString())) h.auth = *a;
    if (spec.value(QStringLiteral("local")).toBool()) h.local = true;
    if (spec.contains(QStringLiteral("fingerprint"))) {
      h.pinnedHostKey = QStringLiteral("AAAA");
      h.pinnedFingerprint = spec.value(QStringLiteral("fingerprint")).toString();
    }
    if (spec.value(QStringLiteral("savedKey")).toBool())
      store_->put(importedKeyService(), h.id.toString(QUuid::WithoutBraces).toUpper(), "old key\n");
    QList<Host> jumps;
    for (int i = 0; i < spec.value(QStringLiteral("jumps")).toInt(); ++i) {
      Host j;
      j.hostname = QStringLiteral("jump%1.example.org").arg(i + 1);
      jumps << j;
    }
    HostEditor::Action remove;
    if (spec.value(QStringLiteral("removable"), true).toBool()) remove = [this](const Host&) {
      ++removals_;
      emit recorded();
    };
    auto* e = new HostEditor(
        h, jumps,
        [this](const Host& s) {
          ++saves_;
          lastHostname_ = s.hostname;
          emit recorded();
        },
        remove);
    QQmlEngine::setObjectOwnership(e, QQmlEngine::JavaScriptOwnership);
    return e;
  }

  Q_INVOKABLE void reset() {
    saves_ = removals_ = 0;
    lastHostname_.clear();
    emit recorded();
  }

 signals:
  void recorded();

 private:
  std::shared_ptr<MemorySecretStore> store_ = std::make_shared<MemorySecretStore>();
  int saves_ = 0;
  int removals_ = 0;
  QString lastHostname_;
  std::unique_ptr<QTemporaryDir> home_;
  const QByteArray savedHome_ = qgetenv("HOME");
};

class Setup : public SheetTestSetup {
 public:
  Setup() : SheetTestSetup(QStringLiteral("editors"), &editors_, QStringLiteral("qrc:/velmora/editor/HostEditorSheet.qml")) {}

 private:
  Editors editors_;
};

QUICK_TEST_MAIN_WITH_SETUP(host_editor, Setup)

#include "quick_main.moc"
