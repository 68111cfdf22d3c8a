/*
 * Sends one sealed record from a first vault through a sync provider into a second vault with the
 * same key, and checks that it opens there. cloudWith holds the steps and knows the provider only
 * through CloudSide; cloud supplies the app's real folder and settings. Both share the stored
 * change token, which is why it is forgotten before the pulls and again after them.
 */
#include "selftest/CloudTest.h"

#include <QDir>
#include <QSettings>
#include <QUuid>

#include <openssl/rand.h>

#include <optional>
#include <vector>

#include "selftest/Helpers.h"
#include "selftest/SelfTest.h"
#include "store/AppId.h"
#include "store/FolderSync.h"
#include "store/HostStore.h"
#include "store/Json.h"
#include "store/Vault.h"

namespace vl::app::SelfTest {

namespace {


QByteArray randomKey() {
  QByteArray k(Vault::kKeyBytes, Qt::Uninitialized);
  // Any result but 1 leaves the buffer without usable random bytes, so no key is returned then.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(k.data()), int(k.size())) != 1)
    throw SealError("no random bytes for a vault key");
  return k;
}

}  // namespace

QCoro::Task<bool> cloudWith(CloudSide side, Clock& clock) {
  const QString kind = QString::fromLatin1(kCloudRecordKind);
  const QByteArray key = randomKey();
  // Declared before both vaults, so it is destroyed after them and the folder goes only once they
  // are gone.
  const FolderGuard folder{QDir::tempPath() + QStringLiteral("/vl-cloud-") + uuidText(QUuid::createUuid())};
  const QString id = QStringLiteral("selftest-") + uuidText(QUuid::createUuid());

  Vault a = Vault::init(key, folder.path + QStringLiteral("/a"));
  a.put(Item{QString::fromLatin1(kCloudItemName)}, id, kind, msSinceEpoch(clock.now()));
  co_await side.provider->push(a.changes());
  writeLine(QStringLiteral("pushed"));

  Vault b = Vault::init(key, folder.path + QStringLiteral("/b"));
  // A token left by an earlier sync could make the pull start behind the new record.
  side.forgetToken();

  std::optional<Item> result;
  for (int attempt = 1; attempt <= kCloudPullAttempts && !result; ++attempt) {
    SyncPull pulled = co_await side.provider->pull();
    // The provider may also return the app's own records, which are sealed with other keys; only
    // this run's id goes into the second vault.
    std::vector<SealedRecord> ours;
    for (SealedRecord& r : pulled.records)
      if (r.id == id) ours.push_back(std::move(r));
    b.merge(ours);
    // The next pull goes on from here, as the app's own sync does after its merge.
    side.provider->commit(pulled.changeToken);
    result = b.read<Item>(id);
    if (!result) co_await clock.sleep(kCloudPullInterval);
  }

  const bool arrived = result && result->name == QLatin1String(kCloudItemName);
  writeLine(QStringLiteral("pulled and decrypted: ") + (arrived ? QStringLiteral("true") : QStringLiteral("false")));
  co_await side.deleteRecord(id);
  // The pulls moved the token past records the app's own vaults never merged. Forgetting it keeps
  // the app's next sync from skipping them.
  side.forgetToken();
  co_return arrived;
}

QCoro::Task<bool> cloud(QStringList) {
  // The settings the app's own sync reads: the same folder, the same token key. The
  // process ends with _exit, so every change is written out at once.
  QSettings settings;
  const QString appId = QString::fromLatin1(kAppId);
  FolderSync sync(settings, HostStore::containerFor(appId), {}, HostStore::earlierContainerFor(appId));
  CloudSide side;
  side.provider = &sync;
  side.deleteRecord = [&sync](QString id) { return sync.deleteRecord(std::move(id)); };
  side.forgetToken = [&settings] {
    settings.remove(QString::fromLatin1(kChangeTokenKey));
    settings.sync();
  };
  bool passed = false;
  try {
    passed = co_await cloudWith(side, clock());
  } catch (...) {
    settings.sync();
    throw;
  }
  settings.sync();
  co_return passed;
}

}  // namespace vl::app::SelfTest
