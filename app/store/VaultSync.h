// One sync pass at a time between the vault and a SyncProvider: pull, merge, push what
// changed here, then publish the time of the last good pass and a problem text. Lives on
// the GUI thread; the provider's blocking work runs off it while the pass waits.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QSettings>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>

#include "store/Clock.h"
#include "store/SyncProvider.h"
#include "store/Vault.h"

namespace vl::app {

inline constexpr const char* kLastPushKey = "cloud.vault.lastPush";

// The text a failed pass shows.
QString syncProblemText(std::exception_ptr error);

class VaultSync : public QObject {
  Q_OBJECT
  Q_PROPERTY(QDateTime lastSync READ lastSync NOTIFY changed)
  Q_PROPERTY(QString problem READ problem NOTIFY changed)
  Q_PROPERTY(bool running READ running NOTIFY changed)

 public:
  // Everything given must outlive this object.
  VaultSync(Vault& vault, SyncProvider& provider, QSettings& settings, Clock& clock = systemClock(),
            QObject* parent = nullptr);

  // The end of the last pass that went well; invalid before the first.
  QDateTime lastSync() const { return lastSync_; }
  // The text of the last failure; empty at first and after a good pass.
  QString problem() const { return problem_; }
  bool running() const { return running_; }

  // Called once by a pass that merged at least one record.
  std::function<void()> onChange;

  // One pass. Returns at once when a pass is already under way; never throws.
  QCoro::Task<void> run();

 signals:
  void changed();

 private:
  void fail(std::exception_ptr error);

  Vault& vault_;
  SyncProvider& provider_;
  QSettings& settings_;
  Clock& clock_;
  QDateTime lastSync_;
  QString problem_;
  bool running_ = false;
};

}  // namespace vl::app
