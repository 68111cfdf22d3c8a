// NetworkWatch: the usable-interface list, the settle time and the change rule over a
// scripted path source and a manual clock, and once over the kernel's routing socket in a
// network namespace of the test's own.
#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "link/NetworkWatch.h"
#include "link/NotificationBus.h"
#include "process.h"
#include "store/Clock.h"

using namespace vl::app;
using bridgetest::spinUntil;

namespace {

InterfaceState::Address v4(const char* text) {
  InterfaceState::Address a;
  a.family = AF_INET;
  inet_pton(AF_INET, text, a.bytes);
  return a;
}
InterfaceState::Address v6(const char* text) {
  InterfaceState::Address a;
  a.family = AF_INET6;
  inet_pton(AF_INET6, text, a.bytes);
  return a;
}
InterfaceState iface(unsigned index, const char* name, std::vector<InterfaceState::Address> addresses,
                     bool up = true, bool running = true, bool loopback = false) {
  InterfaceState i;
  i.index = index;
  i.name = QString::fromLatin1(name);
  i.up = up;
  i.running = running;
  i.loopback = loopback;
  i.addresses = std::move(addresses);
  return i;
}

TEST(InterfaceList, KeepsUsableInterfacesInIndexOrder) {
  struct Case {
    const char* name;
    std::vector<InterfaceState> interfaces;
    const char* list;
  };
  const std::vector<Case> cases = {
      {"none", {}, ""},
      {"index order, not report order",
       {iface(3, "wlan0", {v4("192.0.2.7")}), iface(2, "eth0", {v6("2001:db8::1")})},
       "eth0,wlan0"},
      {"loopback, down and not running are left out",
       {iface(1, "lo", {v4("127.0.0.1")}, true, true, true), iface(2, "eth0", {v4("192.0.2.1")}, false, false),
        iface(3, "eth1", {v4("192.0.2.2")}, true, false), iface(4, "eth2", {v4("192.0.2.3")})},
       "eth2"},
      {"link-local or no address only is not usable",
       {iface(2, "eth0", {v4("169.254.3.4"), v6("fe80::1")}), iface(3, "eth1", {}),
        iface(4, "eth2", {v6("fe80::2"), v4("198.51.100.9")})},
       "eth2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(interfaceList(c.interfaces), QString::fromLatin1(c.list)) << c.name;
  }
}

// Reports whatever the test says, from the test's thread.
class ScriptedSource : public PathSource {
 public:
  struct Shared {
    std::mutex mu;
    Report report;
    std::atomic<int> starts{0};
  };
  explicit ScriptedSource(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  void start(Report report) override {
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->report = std::move(report);
    ++shared_->starts;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

struct PostsSeen {
  int count = 0;
  QMetaObject::Connection c = QObject::connect(&NotificationBus::shared(), &NotificationBus::networkChanged,
                                               [this] { ++count; });
  ~PostsSeen() { QObject::disconnect(c); }
};

TEST(NetworkWatchRules, SettleTimeSetsTheBaselineAndOnlyANewNonEmptyListPosts) {
  // A step is a report (a list) or, when `advanceMs` is set, time moving on.
  struct Step {
    const char* list;
    int advanceMs;
  };
  auto report = [](const char* list) { return Step{list, 0}; };
  auto wait = [](int ms) { return Step{nullptr, ms}; };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int posts;
  };
  const std::vector<Case> cases = {
      {"changes while settling set the baseline",
       {report("eth0"), report("wlan0"), wait(2999), report("eth0"), wait(1), report("eth0")}, 0},
      {"flapping while settling posts nothing",
       {report("eth0"), report(""), report("eth0"), report(""), wait(3000), report("")}, 0},
      {"the same list again posts nothing", {report("eth0"), wait(3000), report("wlan0"), report("wlan0")}, 1},
      {"another order is a change",
       {report("eth0"), wait(3000), report("eth0,wlan0"), report("wlan0,eth0")}, 2},
      {"losing the network posts nothing, its return posts",
       {report("eth0"), wait(3000), report(""), report("eth0"), report(""), report("")}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    auto shared = std::make_shared<ScriptedSource::Shared>();
    NetworkWatch::Options o;
    o.source = std::make_unique<ScriptedSource>(shared);
    o.clock = &clock;
    NetworkWatch watch(std::move(o));
    PostsSeen seen;
    watch.start();
    ASSERT_TRUE(spinUntil([&] { return shared->starts.load() == 1; }));
    for (const Step& s : c.steps) {
      if (s.list) {
        shared->report(QString::fromLatin1(s.list));
      } else {
        clock.advance(std::chrono::milliseconds(s.advanceMs));
      }
    }
    // A new list after all the steps always posts; the posts arrive in order, so with it
    // every post of the steps has arrived.
    shared->report(QStringLiteral("marker"));
    ASSERT_TRUE(spinUntil([&] { return seen.count >= c.posts + 1; })) << seen.count;
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.count, c.posts + 1);
  }
}

TEST(NetworkWatchRules, StartingAgainStartsNothingNew) {
  ManualClock clock;
  auto shared = std::make_shared<ScriptedSource::Shared>();
  NetworkWatch::Options o;
  o.source = std::make_unique<ScriptedSource>(shared);
  o.clock = &clock;
  NetworkWatch watch(std::move(o));
  EXPECT_EQ(clock.pendingWaits(), 0) << "making the watch starts nothing";
  watch.start();
  watch.start();
  watch.start();
  ASSERT_TRUE(spinUntil([&] { return shared->starts.load() >= 1; }));
  EXPECT_EQ(clock.pendingWaits(), 1);
  QCoreApplication::processEvents();
  EXPECT_EQ(shared->starts.load(), 1);
}

// The kernel's side: a namespace with only a loopback, where the test brings a veth pair
// up and down (one end with a documentation-range address, the other with none).
TEST(NetworkWatchKernel, RoutingSocketSeesInterfacesComeAndGo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own";
  // Only this thread moves; the watch thread made below and the ip children follow it.
  if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "cannot make a network namespace here";
  auto ip = [](std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    vltest::RunResult r = vltest::run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0;
  };
  if (!ip({"link", "add", "vl-a", "type", "veth", "peer", "name", "vl-b"})) GTEST_SKIP() << "no veth here";
  ASSERT_TRUE(ip({"addr", "add", "192.0.2.10/24", "dev", "vl-a"}));

  ManualClock clock;
  NetworkWatch::Options o;
  o.clock = &clock;
  NetworkWatch watch(std::move(o));
  PostsSeen seen;
  watch.start();
  clock.advance(NetworkWatch::kSettleTime);

  ASSERT_TRUE(ip({"link", "set", "vl-a", "up"}));
  ASSERT_TRUE(ip({"link", "set", "vl-b", "up"}));
  // vl-b has only its link-local address, so it never counts.
  ASSERT_TRUE(spinUntil([&] { return watch.lastList() == QStringLiteral("vl-a") && seen.count >= 1; }));
  ASSERT_TRUE(ip({"link", "set", "vl-a", "down"}));
  ASSERT_TRUE(spinUntil([&] { return watch.lastList().isEmpty(); }));
  ASSERT_TRUE(ip({"link", "set", "vl-a", "up"}));
  ASSERT_TRUE(spinUntil([&] { return watch.lastList() == QStringLiteral("vl-a") && seen.count >= 2; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(seen.count, 2);
}

}  // namespace
