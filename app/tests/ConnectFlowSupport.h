// What the connect-flow tests over the real core share: an in-memory keyring holding the
// vault key, the real store over a vault in a temporary folder, this device's key line, and
// saved servers pointing at a test sshd.
#pragma once

#include <QCoreApplication>
#include <QSettings>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "bridge/CoreQueue.h"
#include "bridge/SSHConnection.h"
#include "link/HostLink.h"
#include "sshd_fixture.h"
#include "store/DeviceKey.h"
#include "store/DeviceLabel.h"
#include "store/HostStore.h"
#include "store/SecretStore.h"
#include "store/VaultKey.h"
#include "temp_dir.h"

namespace flowtest {

using namespace vl::app;

class FlowWorld {
 public:
  FlowWorld() {
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(tmp.path() + "/data"));
    setSecretStore(secrets);
    secrets->put(QString::fromLatin1(VaultKey::kService), QString::fromLatin1(VaultKey::kAccount), QByteArray(32, '\x5a'));
    HostStore::Options o;
    o.vaultDirectory = QString::fromStdString(tmp.path() + "/data/Velmora");
    o.arguments = QStringList{QStringLiteral("/usr/bin/velmora")};
    o.settings = [path = QString::fromStdString(tmp.path() + "/settings.conf")] {
      return std::make_unique<QSettings>(path, QSettings::IniFormat);
    };
    store = std::make_unique<HostStore>(std::move(o));
    QCoreApplication::processEvents();
    const LoadedDeviceKey device = loadDeviceKey(true);
    keyLine = SSHConnection::authorizedKey(device.publicKey, QStringLiteral("velmora:") + deviceLabel(device.publicKey));
  }
  ~FlowWorld() {
    // Every core call ends before the store and the keyring go.
    coreQueue()->waitForDone();
    QCoreApplication::processEvents();
    links.clear();
    store.reset();
    setSecretStore(nullptr);
    qunsetenv("XDG_DATA_HOME");
  }

  // A saved server on that sshd, pinned to its ed25519 key, signing in with the device key.
  Host serverOn(const vltest::SshdFixture& sshd, const std::string& user = vltest::SshdFixture::defaultUser()) const {
    Host h;
    h.name = QStringLiteral("test sshd");
    h.hostname = QStringLiteral("127.0.0.1");
    h.port = sshd.port();
    h.user = QString::fromStdString(user);
    h.auth = Host::Auth::deviceKey;
    h.pinnedHostKey = QString::fromStdString(sshd.hostKey("ed25519").base64);
    return h;
  }
  HostLink& link(const Host& h) {
    store->saveHost(h);
    links.push_back(std::make_unique<HostLink>(h, *store));
    return *links.back();
  }
  // Whether the vault holds a tombstone for that record id.
  bool tombstoned(const QString& id) const {
    for (const SealedRecord& r : store->vault()->changes())
      if (r.id == id) return r.deleted;
    return false;
  }

  vltest::TempDir tmp{"connect-flow"};
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  std::unique_ptr<HostStore> store;
  std::vector<std::unique_ptr<HostLink>> links;
  QString keyLine;
};

inline std::string describe(const bridgetest::Outcome<HostLink::Connection>& out) { return out.errorText(); }

}  // namespace flowtest
