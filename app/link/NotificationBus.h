// The app's in-process notifications, as Qt signals on one process-wide object. Posts may
// come from any thread; every signal is delivered later on the GUI thread, never inside
// the post.
#pragma once

#include <QObject>

namespace vl::app {

class HostLink;

class NotificationBus : public QObject {
  Q_OBJECT

 public:
  // The names the notifications go by.
  static constexpr const char* kNetworkChanged = "vl.network.changed";
  static constexpr const char* kConnectionLost = "vl.connection.lost";
  static constexpr const char* kMemoryTrim = "vl.memory.trim";

  // Made on first use (which needs the application object), never released.
  static NotificationBus& shared();

  void postNetworkChanged();
  // Delivered only while the link still exists, so an observer never sees a stale pointer
  // (or a new link at a dead one's address).
  void postConnectionLost(HostLink* link);
  void postMemoryTrim();

 signals:
  void networkChanged();
  void connectionLost(vl::app::HostLink* link);
  void memoryTrim();

 private:
  NotificationBus();
};

}  // namespace vl::app
