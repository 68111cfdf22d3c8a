#include "store/VaultSync.h"

#include <QPointer>

#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "bridge/Wording.h"

namespace vl::app {

QString syncProblemText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const SyncError& e) {
    switch (e.kind()) {
      case SyncError::Kind::notConfigured: return wording(Wording::syncFolderNotChosen);
      case SyncError::Kind::unreachable: return QStringLiteral("No connection. Sync will retry.");
      case SyncError::Kind::failed: return e.description();
    }
    return e.description();
  } catch (const VaultError& e) {
    return e.description();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("The sync failed.");
  }
}

namespace {

// The stored last push time, when it is one.
std::optional<VaultTime> readLastPush(const QSettings& settings) {
  const QVariant v = settings.value(kLastPushKey);
  if (!v.isValid()) return std::nullopt;
  bool ok = false;
  const double ms = v.toDouble(&ok);
  if (!ok || !std::isfinite(ms)) return std::nullopt;
  return ms;
}

// Whether the vault now holds a pulled record that it did not hold before the merge.
bool tookAny(const std::map<QString, VaultTime>& before, const std::vector<SealedRecord>& pulled) {
  for (const SealedRecord& r : pulled) {
    auto it = before.find(r.id);
    if (it == before.end() || it->second < r.modified) return true;
  }
  return false;
}

}  // namespace

VaultSync::VaultSync(Vault& vault, SyncProvider& provider, QSettings& settings, Clock& clock, QObject* parent)
    : QObject(parent), vault_(vault), provider_(provider), settings_(settings), clock_(clock) {}

void VaultSync::fail(std::exception_ptr error) {
  problem_ = syncProblemText(error);
  running_ = false;
  emit changed();
}

QCoro::Task<void> VaultSync::run() {
  if (running_) co_return;
  running_ = true;
  emit changed();
  QPointer<VaultSync> self(this);

  SyncPull pulled;
  try {
    pulled = co_await provider_.pull();
  } catch (...) {
    if (self) fail(std::current_exception());
    co_return;
  }
  if (!self) co_return;

  // What the pulled ids held before, to tell whether a merge whose save failed took any.
  std::map<QString, VaultTime> before;
  if (!pulled.records.empty())
    for (const SealedRecord& r : vault_.changes()) before.emplace(r.id, r.modified);
  int taken = 0;
  try {
    taken = vault_.merge(pulled.records);
  } catch (...) {
    // The merged records wait in memory for the next good save; the token stays where it
    // was, so the next pull brings them again. They are in use meanwhile, so say so.
    const std::exception_ptr error = std::current_exception();
    if (onChange && tookAny(before, pulled.records)) onChange();
    if (self) fail(error);
    co_return;
  }
  if (taken >= 1 && onChange) onChange();
  if (!self) co_return;

  const std::optional<VaultTime> lastPush = readLastPush(settings_);
  const WallTime pushTime = clock_.now();

  // The first pulled time of each id decides what came in unchanged; the newest shows
  // whether the folder holds an older copy than this vault.
  std::map<QString, VaultTime> firstPulled;
  std::map<QString, VaultTime> newestPulled;
  for (const SealedRecord& r : pulled.records) {
    firstPulled.emplace(r.id, r.modified);
    auto [it, added] = newestPulled.emplace(r.id, r.modified);
    if (!added && it->second < r.modified) it->second = r.modified;
  }
  std::vector<SealedRecord> outgoing;
  std::set<QString> chosen;
  for (SealedRecord& r : vault_.changes(lastPush)) {
    auto it = firstPulled.find(r.id);
    if (it != firstPulled.end() && it->second == r.modified) continue;
    chosen.insert(r.id);
    outgoing.push_back(std::move(r));
  }
  // A copy in the folder older than ours goes out again whenever it was last pushed, so
  // that a push race between two computers cannot leave them apart.
  if (!newestPulled.empty()) {
    for (SealedRecord& r : vault_.changes()) {
      auto it = newestPulled.find(r.id);
      if (it == newestPulled.end() || !(it->second < r.modified) || chosen.count(r.id)) continue;
      outgoing.push_back(std::move(r));
    }
  }

  try {
    co_await provider_.push(std::move(outgoing));
  } catch (...) {
    if (self) fail(std::current_exception());
    co_return;
  }
  if (!self) co_return;

  // Whole milliseconds, rounded down and one more back: the next pass takes changes strictly
  // after this mark, and a change stamped in the push's own millisecond, after the list was
  // made, must still go out. This only pushes a few records again.
  settings_.setValue(kLastPushKey, static_cast<qint64>(std::floor(msSinceEpoch(pushTime))) - 1);
  // Only now is everything the pull read in the vault file and answered in the folder.
  provider_.commit(pulled.changeToken);
  lastSync_ = clock_.nowDateTime();
  problem_.clear();
  running_ = false;
  emit changed();
}

}  // namespace vl::app
