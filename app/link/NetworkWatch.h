// The one process-wide watch of this computer's network. When the list of usable
// interfaces changes it posts "vl.network.changed" on the notification bus, so that every
// link checks whether its connection survived. The first reports after start only set the
// baseline: nothing is posted until the watch has settled.
#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "store/Clock.h"

namespace vl::app {

class NotificationBus;

// One network interface as the usable-list rule sees it.
struct InterfaceState {
  struct Address {
    int family = 0;           // AF_INET or AF_INET6
    unsigned char bytes[16] = {};  // 4 bytes for IPv4
  };
  unsigned index = 0;
  QString name;
  bool up = false;
  bool running = false;
  bool loopback = false;
  std::vector<Address> addresses;
};

// The interface list: the names of the usable interfaces (up, running, not loopback, with
// an address that is not link-local) in interface-index order, joined with ",". Empty when
// there are none: the network is not usable at all.
QString interfaceList(std::vector<InterfaceState> interfaces);
// The interfaces of this computer as the kernel reports them now.
std::vector<InterfaceState> currentInterfaces();

// Where the watch's reports come from. start() runs once, on the watch thread; the source
// calls `report` with the current interface list, on that thread or any other.
class PathSource {
 public:
  using Report = std::function<void(const QString& list)>;
  virtual ~PathSource() = default;
  virtual void start(Report report) = 0;
};

// The kernel's routing socket (link and address groups): reports the list once at start
// and again after every burst of changes, rebuilt from scratch each time (also after the
// socket overran and lost messages).
std::unique_ptr<PathSource> makeNetlinkPathSource();

class NetworkWatch {
 public:
  // Reports within this time after start only set the baseline.
  static constexpr Clock::Duration kSettleTime{3000};
  static constexpr const char* kThreadName = "vl.network.watch";

  struct Options {
    std::unique_ptr<PathSource> source;  // nullptr: the routing socket
    Clock* clock = nullptr;              // nullptr: the system clock; must outlive the watch
    NotificationBus* bus = nullptr;      // nullptr: the process-wide bus
  };

  // Made on first use, on the GUI thread; stopped when the application object is destroyed.
  static NetworkWatch& shared();

  explicit NetworkWatch(Options options);
  ~NetworkWatch();
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

  // Starts the source and the settle wait, once; later calls do nothing. GUI thread.
  void start();

  // The list of the latest report (for tests and diagnostics); any thread.
  QString lastList() const;

 private:
  // On the watch thread.
  void pathChanged(const QString& list);
  void settle();

  Options options_;
  bool started_ = false;
  std::unique_ptr<QThread> thread_;
  std::unique_ptr<QObject> queue_;  // lives on thread_; work posted to it runs there in order
  std::unique_ptr<ClockWait> settleWait_;
  // Written on the watch thread only; the mutex is for lastList().
  mutable std::mutex mu_;
  QString last_;
  bool settled_ = false;
};

}  // namespace vl::app
