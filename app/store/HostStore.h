// The one store of everything the user saves (servers, hidden items, launch presets,
// snippets, access requests) and of the sync state. It lives on the GUI thread for the
// life of the app. Every change is sealed into the vault at once and synced a moment later,
// so a burst of changes costs one sync pass. While a self test runs the store stays inert:
// no vault, no import, no sync.
#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "store/AccessRequest.h"
#include "store/AppId.h"
#include "store/Clock.h"
#include "store/Host.h"
#include "store/LaunchOptions.h"
#include "store/Snippet.h"
#include "store/SyncProvider.h"
#include "store/Vault.h"
#include "store/VaultSync.h"

namespace vl::app {

// What the store takes from its surroundings; tests replace any of it.
struct HostStoreOptions {
  QString vaultDirectory;                // empty: "Velmora" in the XDG data folder
  std::optional<QStringList> arguments;  // nothing: this process's command line
  QString appId = QString::fromLatin1(kAppId);
  Clock* clock = nullptr;                // nullptr: the system clock; must outlive the store
  // The settings the sync uses; empty: the app's QSettings.
  std::function<std::unique_ptr<QSettings>()> settings;
  // The sync's far side for a container text; empty: a FolderSync.
  std::function<std::unique_ptr<SyncProvider>(QSettings&, const QString& container)> provider;
};

class HostStore : public QObject {
  Q_OBJECT
  Q_PROPERTY(QList<vl::app::Host> hosts READ hosts NOTIFY hostsChanged)
  Q_PROPERTY(QString problem READ problemText NOTIFY problemChanged)
  Q_PROPERTY(QList<vl::app::AccessRequest> requests READ requests NOTIFY requestsChanged)
  Q_PROPERTY(QList<vl::app::Snippet> snippets READ snippets NOTIFY snippetsChanged)
  Q_PROPERTY(QList<vl::app::HiddenItems> hiddenItems READ hiddenItems NOTIFY hiddenItemsChanged)
  Q_PROPERTY(QList<vl::app::LaunchPreset> presets READ presets NOTIFY presetsChanged)
  Q_PROPERTY(QString syncProblem READ syncProblemText NOTIFY syncProblemChanged)
  Q_PROPERTY(QDateTime lastSync READ lastSyncTime NOTIFY lastSyncChanged)

 public:
  using Duration = Clock::Duration;

  // The waits before a sync pass.
  static constexpr Duration kSaveSyncDelay{1500};     // after saving or removing a record
  static constexpr Duration kRequestSyncDelay{300};   // after a change to access requests
  static constexpr Duration kActiveSyncDelay{500};    // when the app becomes active

  // The folder name of the vault inside the XDG data folder.
  static constexpr const char* kVaultFolderName = "Velmora";

  using Options = HostStoreOptions;

  // Runs the start-up: opens the vault, takes in an old hosts file, loads every list; the
  // sync starts from the event loop, after the constructor has returned.
  explicit HostStore(Options options = {}, QObject* parent = nullptr);
  ~HostStore() override;

  // "Velmora" in the XDG data folder (~/.local/share/Velmora).
  static QString defaultVaultDirectory();
  // The records' folder name in the sync folder: the app's name, whatever the app id.
  static QString containerFor(const QString& appId);
  // What earlier builds named that folder ("iCloud." and the app id, or "iCloud.velmora"
  // without one); a sync folder that has only that one keeps using it.
  static QString earlierContainerFor(const QString& appId);

  // ---- published state
  const QList<Host>& hosts() const { return hosts_; }
  const std::optional<QString>& problem() const { return problem_; }
  const QList<AccessRequest>& requests() const { return requests_; }
  const QList<Snippet>& snippets() const { return snippets_; }
  const QList<HiddenItems>& hiddenItems() const { return hiddenItems_; }
  const QList<LaunchPreset>& presets() const { return presets_; }
  const std::optional<QString>& syncProblem() const { return syncProblem_; }
  const std::optional<QDateTime>& lastSync() const { return lastSync_; }

  // The same for Qt properties: an empty text or an invalid time for none.
  QString problemText() const { return problem_.value_or(QString()); }
  QString syncProblemText() const { return syncProblem_.value_or(QString()); }
  QDateTime lastSyncTime() const { return lastSync_.value_or(QDateTime()); }

  // ---- plain members
  // The open vault; none while a self test runs or when opening failed.
  Vault* vault() const { return vault_.get(); }
  // The sync engine; none until the sync has started.
  VaultSync* sync() const;
  // Whether a sync pass is scheduled and has not run yet.
  bool syncPending() const { return pendingSync_ != nullptr; }
  // The clock the store waits on; views that sync on a timer wait on it too.
  Clock& clock() const { return *clock_; }
  // The vault's folder; empty while a self test runs.
  const QString& vaultDirectory() const { return vaultDirectory_; }

  // ---- operations
  std::optional<Host> host(const QUuid& id) const;
  // Outside the sandbox and while no saved host is this computer.
  bool canAddLocalHost() const;
  void saveHost(const Host& host);
  void removeHost(const QUuid& id);
  // The stored items of that host, else a new empty record with its id (not stored).
  HiddenItems hidden(const QUuid& hostID) const;
  void saveHidden(const HiddenItems& items);
  void savePreset(const LaunchPreset& preset);
  void removePreset(const LaunchPreset& preset);
  void saveSnippet(const Snippet& snippet);
  void removeSnippet(const QString& id);

  // Access requests. A request younger than seven days is kept as it is (approved or not);
  // an older one under the same id is replaced by a fresh one.
  void requestAccess(const Host& host, const QString& keyLine);
  void saveRequest(const AccessRequest& request);
  std::optional<AccessRequest> accessRequest(const Host& host, const QString& keyLine) const;
  // The requests another device may approve, in list order: not approved, not stale, with a
  // well-formed key line that is not `ownKeyLine`.
  QList<AccessRequest> pendingRequests(const QString& ownKeyLine) const;
  // Nothing at all (no write, no sync) when no request has that id.
  void removeRequest(const QString& id);
  // The person at the computer proves they own it (the process-wide OwnerCheck).
  QCoro::Task<bool> confirmOwner(const QString& reason);

  // ---- the vault key
  // Whether the open vault holds a record that opens with this computer's key.
  bool hasOwnRecords() const { return vault_ && vault_->opensAnyRecord(); }

  enum class KeyTakeover { taken, keptOwn, failed };
  // Takes the vault key of another computer in place of this computer's own, while no
  // record opens with the own key (checked now): the key goes into the keyring and the
  // vault opens its records with it. With records of its own the store keeps its key. A
  // failed keyring write closes the vault with that error as `problem` (the item may be
  // gone, so nothing more is sealed under the old key) and gives the text in `error`.
  KeyTakeover takeVaultKey(const QByteArray& key, QString* error = nullptr);

  // Replaces any scheduled pass by one that runs after `delay`.
  void scheduleSync(Duration delay);
  // One sync pass, its outcome copied into the store; nothing without an engine.
  QCoro::Task<void> syncNow();

 signals:
  void hostsChanged();
  void problemChanged();
  void requestsChanged();
  void snippetsChanged();
  void hiddenItemsChanged();
  void presetsChanged();
  void syncProblemChanged();
  void lastSyncChanged();
  // After every sync pass, whatever its outcome.
  void syncFinished();

 private:
  void start();
  void startSync();
  void reload(Vault& vault);
  // Loads the five lists; gives the number of host records that did not open.
  int loadLists(Vault& vault);
  // The vault's write of one change; a failure becomes `problem`.
  template <typename T>
  void writeRecord(const T& value, const QString& id, const char* kind, Duration syncDelay = kSaveSyncDelay);
  void deleteRecord(const QString& id, const char* kind, Duration syncDelay = kSaveSyncDelay);
  // Whether a request made at `requested` still counts now (exactly seven days still does).
  bool isFresh(const QDateTime& requested) const;
  VaultTime nowStamp() const;

  void setHosts(QList<Host> v);
  void setProblem(std::optional<QString> v);
  void setRequests(QList<AccessRequest> v);
  void setSnippets(QList<Snippet> v);
  void setHiddenItems(QList<HiddenItems> v);
  void setPresets(QList<LaunchPreset> v);
  void setSyncProblem(std::optional<QString> v);
  void setLastSync(std::optional<QDateTime> v);

  Options options_;
  Clock* clock_;
  QString vaultDirectory_;

  QList<Host> hosts_;
  std::optional<QString> problem_;
  QList<AccessRequest> requests_;
  QList<Snippet> snippets_;
  QList<HiddenItems> hiddenItems_;
  QList<LaunchPreset> presets_;
  std::optional<QString> syncProblem_;
  std::optional<QDateTime> lastSync_;

  // The engine with the provider and settings it uses. A pass under way holds them too, so a
  // store released meanwhile does not pull them from under it.
  struct SyncParts;

  std::shared_ptr<Vault> vault_;
  std::shared_ptr<SyncParts> sync_;
  std::unique_ptr<ClockWait> pendingSync_;
};

// The count sentence for host records that do not open on this device.
QString undecryptedHostsText(int count);

}  // namespace vl::app
