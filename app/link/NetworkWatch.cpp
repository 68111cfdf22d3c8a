#include "link/NetworkWatch.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "link/NotificationBus.h"

namespace vl::app {

namespace {

bool linkLocal(const InterfaceState::Address& a) {
  if (a.family == AF_INET) return a.bytes[0] == 169 && a.bytes[1] == 254;
  if (a.family == AF_INET6) return a.bytes[0] == 0xfe && (a.bytes[1] & 0xc0) == 0x80;
  return true;
}

bool usable(const InterfaceState& i) {
  if (!i.up || !i.running || i.loopback) return false;
  return std::any_of(i.addresses.begin(), i.addresses.end(), [](const auto& a) { return !linkLocal(a); });
}

class NetlinkPathSource : public PathSource {
 public:
  ~NetlinkPathSource() override {
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
  }

  void start(Report report) override {
    report_ = std::move(report);
    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd_ >= 0) {
      sockaddr_nl addr{};
      addr.nl_family = AF_NETLINK;
      addr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd_);
        fd_ = -1;
      }
    }
    // Without the socket there are no change reports, only the first one.
    if (fd_ >= 0) {
      notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
      QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { drain(); });
    }
    report_(interfaceList(currentInterfaces()));
  }

 private:
  // Reads every message waiting, then reports once: a burst costs one rebuild. The
  // messages are not parsed; an overrun (ENOBUFS) loses some, which the rebuild covers.
  void drain() {
    char buf[16384];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0 || (n < 0 && (errno == ENOBUFS || errno == EINTR))) continue;
      break;
    }
    report_(interfaceList(currentInterfaces()));
  }

  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  Report report_;
};

}  // namespace

QString interfaceList(std::vector<InterfaceState> interfaces) {
  std::stable_sort(interfaces.begin(), interfaces.end(),
                   [](const InterfaceState& a, const InterfaceState& b) { return a.index < b.index; });
  QStringList names;
  for (const InterfaceState& i : interfaces) {
    if (usable(i)) names << i.name;
  }
  return names.join(QLatin1Char(','));
}

std::vector<InterfaceState> currentInterfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::map<QString, InterfaceState> byName;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name) continue;
    // An IPv4 address may carry a label ("eth0:1"); it belongs to the interface before the colon.
    QString name = QString::fromLocal8Bit(a->ifa_name).section(QLatin1Char(':'), 0, 0);
    InterfaceState& i = byName[name];
    if (i.name.isEmpty()) {
      i.name = name;
      i.index = ::if_nametoindex(name.toLocal8Bit().constData());
    }
    i.up = i.up || (a->ifa_flags & IFF_UP);
    i.running = i.running || (a->ifa_flags & IFF_RUNNING);
    i.loopback = i.loopback || (a->ifa_flags & IFF_LOOPBACK);
    if (!a->ifa_addr) continue;
    InterfaceState::Address addr;
    if (a->ifa_addr->sa_family == AF_INET) {
      addr.family = AF_INET;
      std::memcpy(addr.bytes, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, 4);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      addr.family = AF_INET6;
      std::memcpy(addr.bytes, &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, 16);
    } else {
      continue;
    }
    i.addresses.push_back(addr);
  }
  ::freeifaddrs(list);
  std::vector<InterfaceState> out;
  for (auto& [name, i] : byName) out.push_back(std::move(i));
  return out;
}

std::unique_ptr<PathSource> makeNetlinkPathSource() { return std::make_unique<NetlinkPathSource>(); }

NetworkWatch& NetworkWatch::shared() {
  static NetworkWatch* watch = nullptr;
  if (!watch) {
    watch = new NetworkWatch(Options{});
    // Stopped while the application object goes, before exit tears down what its
    // thread still uses; a thread left running there corrupts the heap.
    qAddPostRoutine([] { delete std::exchange(watch, nullptr); });
  }
  return *watch;
}

NetworkWatch::NetworkWatch(Options options) : options_(std::move(options)) {
  if (!options_.source) options_.source = makeNetlinkPathSource();
  if (!options_.clock) options_.clock = &systemClock();
  if (!options_.bus) options_.bus = &NotificationBus::shared();
}

NetworkWatch::~NetworkWatch() {
  settleWait_.reset();
  if (!thread_) return;
  // The source's socket notifier belongs to the watch thread: it goes there.
  QMetaObject::invokeMethod(queue_.get(), [this] { options_.source.reset(); }, Qt::BlockingQueuedConnection);
  thread_->quit();
  thread_->wait();
}

void NetworkWatch::start() {
  if (started_) return;
  started_ = true;
  thread_ = std::make_unique<QThread>();
  thread_->setObjectName(QString::fromLatin1(kThreadName));
  queue_ = std::make_unique<QObject>();
  queue_->moveToThread(thread_.get());
  thread_->start();
  QObject* queue = queue_.get();
  QMetaObject::invokeMethod(queue, [this, queue] {
    options_.source->start([this, queue](const QString& list) {
      QMetaObject::invokeMethod(queue, [this, list] { pathChanged(list); }, Qt::QueuedConnection);
    });
  }, Qt::QueuedConnection);
  // The wait runs on this thread's clock; the step itself runs on the watch thread, in
  // order with the reports posted before it.
  settleWait_ = options_.clock->after(kSettleTime, [this, queue] {
    QMetaObject::invokeMethod(queue, [this] { settle(); }, Qt::QueuedConnection);
  });
}

void NetworkWatch::settle() {
  std::lock_guard<std::mutex> lock(mu_);
  settled_ = true;
}

void NetworkWatch::pathChanged(const QString& list) {
  QString previous;
  bool settled = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    previous = std::exchange(last_, list);
    settled = settled_;
  }
  if (settled && list != previous && !list.isEmpty()) options_.bus->postNetworkChanged();
}

QString NetworkWatch::lastList() const {
  std::lock_guard<std::mutex> lock(mu_);
  return last_;
}

}  // namespace vl::app
