// HostLink over the real core and the test sshd, behind a TCP proxy that counts connections
// and can cut or freeze them.
#include <QCoreApplication>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "SshdSupport.h"
#include "link/HostLink.h"
#include "link/NotificationBus.h"
#include "store/HostStore.h"
#include "tcp_tools.h"

using namespace vl::app;
using bridgetest::run;
using bridgetest::spinUntil;

namespace {

class HostLinkOverSshd : public bridgetest::BridgeOverSshd {
 protected:
  void SetUp() override {
    BridgeOverSshd::SetUp();
    proxy = std::make_unique<vltest::TcpProxy>(sshd_->port());
    HostStore::Options o;
    o.arguments = QStringList{QStringLiteral("velmora"), QStringLiteral("--selftest-link")};
    store = std::make_unique<HostStore>(std::move(o));
    Host h;
    h.hostname = QStringLiteral("127.0.0.1");
    h.port = proxy->port();
    link = std::make_unique<HostLink>(h, *store);
    // The connect flow reduced to its core call with this test's device key.
    ConnectConfig c = config(sshd_->hostKey("ed25519").base64);
    c.port = proxy->port();
    link->setConnectStep([c, box = box_](HostLink& l) -> QCoro::Task<HostLink::Connection> {
      l.setState(HostLink::State::connecting());
      try {
        HostLink::Connection conn = co_await SSHConnection::connect(c, box);
        l.adoptConnection(conn);
        l.setState(HostLink::State::connected());
        co_return conn;
      } catch (const VLError& e) {
        l.setState(HostLink::State::failed(e.description()));
        throw;
      }
    });
    lostSeen = QObject::connect(&NotificationBus::shared(), &NotificationBus::connectionLost,
                                [this](HostLink* l) { lost.push_back(l); });
  }
  void TearDown() override {
    QObject::disconnect(lostSeen);
    proxy->resume();
    link.reset();
    store.reset();
    proxy.reset();
    BridgeOverSshd::TearDown();
  }

  struct Waiter {
    bridgetest::Outcome<HostLink::Connection> out;
    QCoro::Task<void> task;
  };
  static QCoro::Task<void> wait(HostLink& l, bridgetest::Outcome<HostLink::Connection>* out) {
    return bridgetest::collect(l.connection(), out);
  }

  std::unique_ptr<vltest::TcpProxy> proxy;
  std::unique_ptr<HostStore> store;
  std::unique_ptr<HostLink> link;
  std::vector<HostLink*> lost;
  QMetaObject::Connection lostSeen;
};

TEST_F(HostLinkOverSshd, TwoCallersShareOneTcpConnection) {
  bridgetest::Outcome<HostLink::Connection> a, b;
  auto ta = wait(*link, &a);
  auto tb = wait(*link, &b);
  ASSERT_TRUE(spinUntil([&] { return a.finished && b.finished; }));
  ASSERT_TRUE(a.value && b.value) << a.errorText() << b.errorText();
  EXPECT_EQ(*a.value, *b.value);
  EXPECT_EQ(proxy->accepted(), 1);
  auto r = run((*a.value)->exec("echo hi"));
  ASSERT_TRUE(r.value) << r.errorText();
  EXPECT_EQ(r.value->stdoutText, QStringLiteral("hi\n"));
}

TEST_F(HostLinkOverSshd, ServerGoneDuringTheAttemptFailsEveryCallerOnce) {
  proxy->pause();  // the TCP connection is accepted, the handshake waits
  bridgetest::Outcome<HostLink::Connection> a, b;
  auto ta = wait(*link, &a);
  auto tb = wait(*link, &b);
  ASSERT_TRUE(spinUntil([&] { return proxy->accepted() == 1; }));
  proxy->dropAll();
  ASSERT_TRUE(spinUntil([&] { return a.finished && b.finished; }));
  ASSERT_TRUE(a.error && b.error);
  EXPECT_EQ(a.error, b.error);
  EXPECT_EQ(link->state().kind(), HostLink::State::Kind::failed);
  EXPECT_FALSE(link->connecting());
  proxy->resume();
  // The next caller tries again, through a new TCP connection.
  auto again = run(link->connection());
  EXPECT_TRUE(again.value) << again.errorText();
  EXPECT_EQ(proxy->accepted(), 2);
}

TEST_F(HostLinkOverSshd, ANetworkChangeDropsADeadOrFrozenConnection) {
  struct Case {
    const char* name;
    bool freeze;  // else the connection is cut
  };
  for (const Case& c : {Case{"cut", false}, Case{"frozen: the probe ends at its limit", true}}) {
    SCOPED_TRACE(c.name);
    lost.clear();
    auto conn = run(link->connection());
    ASSERT_TRUE(conn.value) << conn.errorText();
    // A live connection survives the check.
    NotificationBus::shared().postNetworkChanged();
    ASSERT_TRUE(run(link->probeConnection()).finished);
    EXPECT_EQ(link->currentConnection(), *conn.value);

    if (c.freeze) {
      proxy->pause();
    } else {
      proxy->dropAll();
    }
    NotificationBus::shared().postNetworkChanged();
    ASSERT_TRUE(spinUntil([&] { return lost.size() == 1; }));
    EXPECT_EQ(lost[0], link.get());
    EXPECT_EQ(link->currentConnection(), nullptr);
    EXPECT_EQ(link->state(), HostLink::State::idle());
    EXPECT_TRUE((*conn.value)->closed());
    proxy->resume();
  }
}

}  // namespace
