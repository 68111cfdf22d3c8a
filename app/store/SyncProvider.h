// The far side of the vault sync: where sealed records go to and come from. A pass pulls,
// merges, pushes and only then commits what the pull read, so records whose merge did
// not reach the vault file are fetched again.
#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <vector>

#include "store/Vault.h"

namespace vl::app {

// A failed pull, push or delete.
class SyncError : public std::exception {
 public:
  enum class Kind {
    notConfigured,  // nowhere to sync to (no folder chosen)
    unreachable,    // the place is missing or cannot be reached now; a later pass retries
    failed,         // anything else; the description says what
  };

  static SyncError notConfigured(const QString& description) { return SyncError(Kind::notConfigured, description); }
  static SyncError unreachable(const QString& description) { return SyncError(Kind::unreachable, description); }
  static SyncError failed(const QString& description) { return SyncError(Kind::failed, description); }

  Kind kind() const { return kind_; }
  const QString& description() const { return description_; }
  const char* what() const noexcept override { return what_.constData(); }

 private:
  SyncError(Kind kind, const QString& description)
      : kind_(kind), description_(description), what_(description.toUtf8()) {}
  Kind kind_;
  QString description_;
  QByteArray what_;
};

struct SyncPull {
  // Every record changed since the last committed pull, in the order read.
  std::vector<SealedRecord> records;
  // The provider's note of what this pull has read; hand it to commit() once the records
  // are merged and saved.
  QString changeToken;
};

class SyncProvider {
 public:
  virtual ~SyncProvider() = default;

  // Both run their blocking work off the calling thread, which waits in its event loop.
  // They throw SyncError.
  virtual QCoro::Task<SyncPull> pull() = 0;
  // Writes the records in list order; an empty list touches nothing.
  virtual QCoro::Task<void> push(std::vector<SealedRecord> records) = 0;

  // Keeps `changeToken` as the point the next pull goes on from. On the calling thread.
  virtual void commit(const QString& changeToken) = 0;
};

}  // namespace vl::app
