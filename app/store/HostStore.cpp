/*
 * Keeps the lists shown to the user in step with the vault and runs the sync passes. An edit
 * changes a copy of its list, hands the copy to a setter that signals only a real difference, then
 * writes or removes the vault record and restarts the sync wait. In the other direction, the
 * engine's onChange reloads the lists from the vault. The vault and the engine may both be absent;
 * edits then change only the lists, and a sync pass ends at once.
 */
#include "store/HostStore.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStandardPaths>

#include <algorithm>
#include <exception>
#include <utility>

#include "bridge/LocalEnv.h"
#include "bridge/Wording.h"
#include "store/DeviceKey.h"
#include "store/FolderSync.h"
#include "store/LegacyImport.h"
#include "store/OwnerCheck.h"
#include "store/SelfTest.h"
#include "store/StoreLog.h"
#include "store/StoreSort.h"
#include "store/VaultKey.h"

namespace vl::app {

namespace {

// The user-facing sentence of a failure (the keyring's and the vault's errors give theirs
// as what()).
QString describe(const std::exception& e) { return QString::fromUtf8(e.what()); }

template <typename T>
QList<T> toList(std::vector<T> values) {
  QList<T> out;
  out.reserve(static_cast<qsizetype>(values.size()));
  for (T& v : values) out.append(std::move(v));
  return out;
}

// Replaces the first element with the same id in place, else appends.
template <typename T, typename SameId>
void upsert(QList<T>& list, const T& value, SameId same) {
  // Keeps the position of a known element: saving a changed B into A, B, C gives A, B, C with the
  // new B, while an unknown D goes to the end.
  auto it = std::find_if(list.begin(), list.end(), [&](const T& e) { return same(e, value); });
  if (it != list.end()) {
    *it = value;
  } else {
    list.append(value);
  }
}

}  // namespace

// Members in this order: the engine goes first, then its provider, then their settings.
struct HostStore::SyncParts {
  std::shared_ptr<Vault> vault;
  std::unique_ptr<QSettings> settings;
  std::unique_ptr<SyncProvider> provider;
  std::unique_ptr<VaultSync> engine;
};

QString undecryptedHostsText(int count) {
  return QString::number(count) + QStringLiteral(" saved host(s) could not be decrypted on this device.");
}

// The clock is read from options_, not from the moved-from parameter. That works because options_
// is declared before clock_ and so is initialised first.
HostStore::HostStore(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), clock_(options_.clock ? options_.clock : &systemClock()) {
  start();
}

HostStore::~HostStore() = default;

VaultSync* HostStore::sync() const { return sync_ ? sync_->engine.get() : nullptr; }

QString HostStore::defaultVaultDirectory() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') +
         QLatin1String(kVaultFolderName);
}

QString HostStore::containerFor(const QString&) { return wording(Wording::syncContainerFolder); }

QString HostStore::earlierContainerFor(const QString& appId) {
  return QStringLiteral("iCloud.") + (appId.isEmpty() ? QStringLiteral("velmora") : appId);
}

void HostStore::start() {
  // Has to stay ahead of the lines below, which open the keyring and the vault folder. Returning
  // here leaves vault_ empty, which the other methods check.
  if (options_.arguments ? SelfTest::isRunning(*options_.arguments) : SelfTest::isRunning()) return;

  vaultDirectory_ = options_.vaultDirectory.isEmpty() ? defaultVaultDirectory() : options_.vaultDirectory;
  try {
    const VaultKey::Loaded key = VaultKey::load();
    vault_ = std::make_shared<Vault>(Vault::init(key.key, vaultDirectory_));
    // Runs before loadLists, so that imported hosts are already in the first lists.
    importLegacyHosts(vaultDirectory_, *vault_, *clock_);
  } catch (const std::exception& e) {
    qCWarning(lcStore) << "the saved data could not be opened:" << e.what();
    setProblem(describe(e));
    return;
  }

  // Host records that do not open do not stop the start-up: the others are listed, and the count
  // becomes the problem text below.
  const int failedHosts = loadLists(*vault_);
  // After the constructor has returned, so that whoever made the store sees the first pass.
  QMetaObject::invokeMethod(this, [this] { startSync(); }, Qt::QueuedConnection);
  if (failedHosts > 0) setProblem(undecryptedHostsText(failedHosts));
}

void HostStore::startSync() {
  // Without a vault there is nothing to sync, and a second call must not replace an engine that is
  // already set up.
  if (!vault_ || sync_) return;
  auto parts = std::make_shared<SyncParts>();
  parts->vault = vault_;
  parts->settings = options_.settings ? options_.settings() : std::make_unique<QSettings>();
  const QString container = containerFor(options_.appId);
  parts->provider = options_.provider ? options_.provider(*parts->settings, container)
                                      : std::make_unique<FolderSync>(*parts->settings, container, vaultDirectory_,
                                                                    earlierContainerFor(options_.appId));
  // Built last, because it takes the vault, the provider and the settings by dereferencing the
  // members filled above.
  parts->engine = std::make_unique<VaultSync>(*parts->vault, *parts->provider, *parts->settings, *clock_);
  // Holds the vault, not the store: a reload after the store is gone does nothing.
  parts->engine->onChange = [self = QPointer<HostStore>(this), vault = vault_] {
    if (self && self->vault_ == vault) self->reload(*vault);
  };
  // Set only once the parts are complete, and before syncNow, which does nothing while sync_ is
  // empty.
  sync_ = std::move(parts);
  syncNow();
}

int HostStore::loadLists(Vault& vault) {
  // Kept as a whole because only its values are moved out; the failure count is still needed for
  // the return value.
  auto hosts = vault.all<Host>(QString::fromLatin1(Host::kKind));
  QList<Host> hostList = toList(std::move(hosts.values));
  sortHosts(hostList);
  setHosts(std::move(hostList));
  setRequests(toList(vault.all<AccessRequest>(QString::fromLatin1(AccessRequest::kKind)).values));
  QList<Snippet> snippetList = toList(vault.all<Snippet>(QString::fromLatin1(Snippet::kKind)).values);
  sortSnippets(snippetList);
  setSnippets(std::move(snippetList));
  setHiddenItems(toList(vault.all<HiddenItems>(QString::fromLatin1(HiddenItems::kKind)).values));
  setPresets(toList(vault.all<LaunchPreset>(QString::fromLatin1(LaunchPreset::kKind)).values));
  return hosts.failures;
}

// Also clears an earlier problem: with 0 failed hosts the text becomes none, with 2 it becomes the
// count sentence for 2.
void HostStore::reload(Vault& vault) {
  const int failedHosts = loadLists(vault);
  setProblem(failedHosts > 0 ? std::optional<QString>(undecryptedHostsText(failedHosts)) : std::nullopt);
}

VaultTime HostStore::nowStamp() const { return msSinceEpoch(clock_->now()); }

template <typename T>
void HostStore::writeRecord(const T& value, const QString& id, const char* kind, Duration syncDelay) {
  // Callers have already changed their list, and a failed write does not undo that: the change
  // stays visible, with the error as the problem. Exceptions derived from std::exception end here,
  // so the save methods need no handling of their own.
  if (vault_) {
    try {
      vault_->put(value, id, QString::fromLatin1(kind), nowStamp());
    } catch (const std::exception& e) {
      qCWarning(lcStore) << "saving a" << kind << "record failed:" << e.what();
      setProblem(describe(e));
    }
  }
  // Reached after a failed write as well, and without a vault.
  scheduleSync(syncDelay);
}

void HostStore::deleteRecord(const QString& id, const char* kind, Duration syncDelay) {
  if (vault_) {
    try {
      // The record is removed by id alone; the kind serves only the log line. Ids must therefore
      // differ between kinds, as the "hidden-" prefix ensures for a host and its hidden items.
      vault_->remove(id, nowStamp());
    } catch (const std::exception& e) {
      qCWarning(lcStore) << "removing a" << kind << "record failed:" << e.what();
      setProblem(describe(e));
    }
  }
  scheduleSync(syncDelay);
}

// ---- operations

std::optional<Host> HostStore::host(const QUuid& id) const {
  for (const Host& h : hosts_)
    if (h.id == id) return h;
  return std::nullopt;
}

bool HostStore::canAddLocalHost() const {
  if (!isOutsideSandbox()) return false;
  return std::none_of(hosts_.begin(), hosts_.end(), [](const Host& h) { return h.local == true; });
}

// Works on a copy, since setHosts compares the new list with hosts_ to decide whether to signal.
// The vault write follows even when the list is unchanged. A new host stands at the end until the
// next loadLists sorts the list.
void HostStore::saveHost(const Host& host) {
  QList<Host> list = hosts_;
  upsert(list, host, [](const Host& a, const Host& b) { return a.id == b.id; });
  setHosts(std::move(list));
  writeRecord(host, uuidText(host.id), Host::kKind);
}

void HostStore::removeHost(const QUuid& hostID) {
  // a copy: the caller may pass the id of one of our own records, which setHosts frees
  const QUuid id = hostID;
  QList<Host> list = hosts_;
  list.removeIf([&](const Host& h) { return h.id == id; });
  setHosts(std::move(list));
  deleteRecord(uuidText(id), Host::kKind);
}

HiddenItems HostStore::hidden(const QUuid& hostID) const {
  // Serves both as the id to look for and as the result when no record has it.
  const HiddenItems empty = HiddenItems::emptyFor(hostID);
  for (const HiddenItems& h : hiddenItems_)
    if (h.id == empty.id) return h;
  return empty;
}

void HostStore::saveHidden(const HiddenItems& items) {
  QList<HiddenItems> list = hiddenItems_;
  upsert(list, items, [](const HiddenItems& a, const HiddenItems& b) { return a.id == b.id; });
  setHiddenItems(std::move(list));
  writeRecord(items, items.id, HiddenItems::kKind);
}

void HostStore::savePreset(const LaunchPreset& preset) {
  QList<LaunchPreset> list = presets_;
  upsert(list, preset, [](const LaunchPreset& a, const LaunchPreset& b) { return a.id == b.id; });
  setPresets(std::move(list));
  writeRecord(preset, preset.id, LaunchPreset::kKind);
}

void HostStore::removePreset(const LaunchPreset& preset) {
  QList<LaunchPreset> list = presets_;
  list.removeIf([&](const LaunchPreset& p) { return p.id == preset.id; });
  setPresets(std::move(list));
  deleteRecord(preset.id, LaunchPreset::kKind);
}

void HostStore::saveSnippet(const Snippet& snippet) {
  QList<Snippet> list = snippets_;
  upsert(list, snippet, [](const Snippet& a, const Snippet& b) { return a.id == b.id; });
  // A changed snippet may belong at another place, so the list is sorted again; removing one keeps
  // the order and needs no sort.
  sortSnippets(list);
  setSnippets(std::move(list));
  writeRecord(snippet, snippet.id, Snippet::kKind);
}

void HostStore::removeSnippet(const QString& id) {
  QList<Snippet> list = snippets_;
  list.removeIf([&](const Snippet& s) { return s.id == id; });
  setSnippets(std::move(list));
  deleteRecord(id, Snippet::kKind);
}

// ---- access requests

bool HostStore::isFresh(const QDateTime& requested) const {
  // A request dated ahead of this clock counts as fresh.
  const qint64 ageMs = requested.msecsTo(clock_->nowDateTime());
  // With a validity of seven days the limit is 604800 * 1000 = 604800000 ms: that age still
  // passes, one millisecond more does not.
  return ageMs <= AccessRequest::kValidSeconds * 1000;
}

void HostStore::requestAccess(const Host& host, const QString& keyLine) {
  const QString id = makeRequestID(host.hostname, host.user, host.port, deviceNameOfKeyLine(keyLine));
  // A fresh request is left alone so that asking again neither resets an approval nor renews its
  // time. A stale one falls through, and saveRequest replaces it in place because the id is the
  // same.
  if (const auto existing = accessRequest(host, keyLine); existing && isFresh(existing->requested)) return;
  AccessRequest r;
  r.id = id;
  r.hostname = host.hostname;
  r.user = host.user;
  r.port = host.port;
  r.deviceName = deviceNameOfKeyLine(keyLine);
  r.keyLine = keyLine;
  r.requested = clock_->nowDateTime();
  r.approved = false;
  saveRequest(r);
}

void HostStore::saveRequest(const AccessRequest& request) {
  QList<AccessRequest> list = requests_;
  upsert(list, request, [](const AccessRequest& a, const AccessRequest& b) { return a.id == b.id; });
  setRequests(std::move(list));
  writeRecord(request, request.id, AccessRequest::kKind, kRequestSyncDelay);
}

// Builds the id from the same four parts as requestAccess; the two must stay alike, or existing
// requests are no longer found. The request is returned whatever its age or approval, so callers
// check those themselves.
std::optional<AccessRequest> HostStore::accessRequest(const Host& host, const QString& keyLine) const {
  const QString id = makeRequestID(host.hostname, host.user, host.port, deviceNameOfKeyLine(keyLine));
  for (const AccessRequest& r : requests_)
    if (r.id == id) return r;
  return std::nullopt;
}

QList<AccessRequest> HostStore::pendingRequests(const QString& ownKeyLine) const {
  QList<AccessRequest> out;
  for (const AccessRequest& r : requests_) {
    if (!r.approved && isFresh(r.requested) && isWellFormedKeyLine(r.keyLine) && r.keyLine != ownKeyLine)
      out.append(r);
  }
  return out;
}

void HostStore::removeRequest(const QString& id) {
  QList<AccessRequest> list = requests_;
  if (list.removeIf([&](const AccessRequest& r) { return r.id == id; }) == 0) return;
  setRequests(std::move(list));
  deleteRecord(id, AccessRequest::kKind, kRequestSyncDelay);
}

QCoro::Task<bool> HostStore::confirmOwner(const QString& reason) { return ownerCheck().confirmOwner(reason); }

// ---- sync

void HostStore::scheduleSync(Duration delay) {
  // The newest call decides the time, even if it is sooner. Saves at 0 and 1000 ms with a 1500 ms
  // delay give one pass at 2500 ms; a save at 0 followed by a request change at 100 ms gives one
  // at 400 ms.
  pendingSync_.reset();
  // The wait holds the store weakly: a store released meanwhile runs no pass.
  pendingSync_ = clock_->after(delay, [self = QPointer<HostStore>(this)] {
    // Resetting pendingSync_ may destroy this callback together with its captures, so the rest
    // works from a local copy.
    const QPointer<HostStore> store = self;
    if (!store) return;
    // Cleared before the pass starts, so syncPending() no longer reports a wait that has ended.
    store->pendingSync_.reset();
    store->syncNow();
  });
}

QCoro::Task<void> HostStore::syncNow() {
  if (!sync_) co_return;
  // The local share keeps the engine and what it uses alive across the co_await, even if
  // takeVaultKey resets sync_ or the store is destroyed meanwhile.
  const std::shared_ptr<SyncParts> parts = sync_;
  const QPointer<HostStore> self(this);
  co_await parts->engine->run();
  // The store may be gone after the wait, so no member may be touched before this check.
  if (!self) co_return;
  const VaultSync& engine = *parts->engine;
  // An invalid time does not replace the last known one, whereas the problem below is always
  // replaced, so a pass without one clears the old text.
  if (engine.lastSync().isValid()) setLastSync(engine.lastSync());
  setSyncProblem(engine.problem().isEmpty() ? std::nullopt : std::optional<QString>(engine.problem()));
  emit syncFinished();
}

// ---- the vault key

HostStore::KeyTakeover HostStore::takeVaultKey(const QByteArray& key, QString* error) {
  if (!vault_) {
    if (error) *error = problemText();
    return KeyTakeover::failed;
  }
  // Records that open with the present key would stop opening after a change of key, so one of
  // them is enough to refuse.
  if (vault_->opensAnyRecord()) return KeyTakeover::keptOwn;
  try {
    // The keyring comes before rekey: if storing fails, the vault in memory has not yet moved to a
    // key that would be missing at the next start.
    VaultKey::store(key);
  } catch (const DeviceKeyError& e) {
    qCWarning(lcStore) << "the vault key could not be stored:" << e.what();
    pendingSync_.reset();
    sync_.reset();
    vault_.reset();
    setProblem(e.description());
    if (error) *error = e.description();
    return KeyTakeover::failed;
  }
  // Changes the key inside the same Vault object, so the engine's reference and the vault check in
  // onChange both stay valid.
  vault_->rekey(key);
  // Records that did not open before may open now, so the lists and the problem text are built
  // again.
  reload(*vault_);
  return KeyTakeover::taken;
}

// ---- setters that tell the views

void HostStore::setHosts(QList<Host> v) {
  // Lets reload pass in complete lists after a sync without disturbing the views when nothing
  // differs. The other setters follow the same pattern.
  if (v == hosts_) return;
  // Assigned before the signal, so a slot that reads hosts() sees the new list. References to
  // elements of the old list must not be used after this.
  hosts_ = std::move(v);
  emit hostsChanged();
}

void HostStore::setProblem(std::optional<QString> v) {
  // Two failures in a row with the same text signal once.
  if (v == problem_) return;
  problem_ = std::move(v);
  emit problemChanged();
}

void HostStore::setRequests(QList<AccessRequest> v) {
  if (v == requests_) return;
  requests_ = std::move(v);
  emit requestsChanged();
}

void HostStore::setSnippets(QList<Snippet> v) {
  if (v == snippets_) return;
  snippets_ = std::move(v);
  emit snippetsChanged();
}

void HostStore::setHiddenItems(QList<HiddenItems> v) {
  if (v == hiddenItems_) return;
  hiddenItems_ = std::move(v);
  emit hiddenItemsChanged();
}

void HostStore::setPresets(QList<LaunchPreset> v) {
  if (v == presets_) return;
  presets_ = std::move(v);
  emit presetsChanged();
}

void HostStore::setSyncProblem(std::optional<QString> v) {
  if (v == syncProblem_) return;
  syncProblem_ = std::move(v);
  emit syncProblemChanged();
}

void HostStore::setLastSync(std::optional<QDateTime> v) {
  if (v == lastSync_) return;
  lastSync_ = std::move(v);
  emit lastSyncChanged();
}

}  // namespace vl::app
