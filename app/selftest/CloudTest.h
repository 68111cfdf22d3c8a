// "--selftest-cloud": a record sealed by one vault reaches a second vault through the sync
// provider (the sync folder that "cloud.vault.folder" chooses) and opens there.
#pragma once

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

#include "store/Clock.h"
#include "store/SyncProvider.h"

namespace vl::app::SelfTest {

inline constexpr int kCloudPullAttempts = 10;
inline constexpr std::chrono::seconds kCloudPullInterval{1};
inline constexpr const char* kCloudRecordKind = "selftest";
inline constexpr const char* kCloudItemName = "from device A";

// What the test uses of its provider beside pull, push and commit.
struct CloudSide {
  SyncProvider* provider = nullptr;
  // Removes the record from the provider's store.
  std::function<QCoro::Task<void>(QString id)> deleteRecord;
  // Removes the change token from the settings and writes them to disk.
  std::function<void()> forgetToken;
};

// The test over `side`, its waits on `clock`: prints "pushed", then after at most ten pulls
// one second apart "pulled and decrypted: " and the result, which it gives. Its folder
// "vl-cloud-" + UUID under the temporary folder is removed on every road.
QCoro::Task<bool> cloudWith(CloudSide side, Clock& clock);

// The mode, over the app's settings and its sync folder.
QCoro::Task<bool> cloud(QStringList arguments);

}  // namespace vl::app::SelfTest
