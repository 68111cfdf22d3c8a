// The first-run view's controller: the records its two buttons build from what was typed,
// the port text's number, and the choice of this computer inside and outside a sandbox.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "bridge/LocalEnv.h"
#include "window/WelcomeView.h"

using namespace vl::app;

namespace {

// The records a view hands to its caller.
struct Added {
  // The lambda captures this and the connection has no context object, so this object must not
  // move, nor the view emit once it is gone. Make it before the first press, as earlier signals
  // are not replayed.
  explicit Added(WelcomeView& view) {
    QObject::connect(&view, &WelcomeView::add, [this](const QVariant& v) { hosts << v.value<Host>(); });
  }
  QList<Host> hosts;
};

// The sandbox variables belong to the whole process, so they are cleared before a test, in case
// the run itself sits in a sandbox, and again after it, even when an ASSERT ended it early.
class Welcome : public ::testing::Test {
 protected:
  void SetUp() override { clearSandbox(); }
  void TearDown() override { clearSandbox(); }
  static void clearSandbox() {
    for (const char* v : {"APP_SANDBOX_CONTAINER_ID", "FLATPAK_ID", "SNAP"}) ::unsetenv(v);
  }
};

TEST_F(Welcome, ConnectBuildsOneServerFromTheFormAndKeepsTheFields) {
  struct Case {
    const char* name;
    QString address, user;
    bool canConnect;
    QString hostname, savedUser;
  };
  // Blanks and tabs are cut from the ends, but line breaks stay and count as text.
  // QString::trimmed would cut those too and fail the two line-break rows.
  const Case cases[] = {
      {"plain", "box.example", "me", true, "box.example", "me"},
      {"blanks and tabs cut", " \tbox.example\t ", "\t me ", true, "box.example", "me"},
      {"blanks inside stay", "my box", "me too", true, "my box", "me too"},
      {"line breaks stay", "box\n", "\nme", true, "box\n", "\nme"},
      {"a line break alone counts", "\n", "me", true, "\n", "me"},
      {"address of blanks only", "   ", "me", false, "", ""},
      {"user of tabs only", "box", "\t\t", false, "", ""},
      {"both empty", "", "", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WelcomeView view;
    Added spy(view);
    view.setAddress(c.address);
    view.setUser(c.user);
    view.setPort(QStringLiteral(" 2222 "));
    EXPECT_EQ(view.canConnect(), c.canConnect);
    // Pressed even when canConnect is false: the controller itself must refuse, not just a
    // disabled button.
    view.connectServer();
    if (!c.canConnect) {
      EXPECT_EQ(spy.hosts.size(), 0);
      continue;
    }
    view.connectServer();
    const QList<Host>& hosts = spy.hosts;
    ASSERT_EQ(hosts.size(), 2) << "one record per press";
    EXPECT_NE(hosts[0].id, hosts[1].id) << "each press makes a new server";
    const Host& h = hosts[0];
    EXPECT_FALSE(h.id.isNull());
    EXPECT_EQ(h.name, QString());
    EXPECT_EQ(h.hostname, c.hostname);
    EXPECT_EQ(h.user, c.savedUser);
    EXPECT_EQ(h.port, 2222);
    EXPECT_EQ(h.network, Host::Network::system);
    EXPECT_EQ(h.auth, Host::Auth::deviceKey);
    EXPECT_TRUE(h.persistent);
    EXPECT_FALSE(h.local.has_value());
    EXPECT_FALSE(h.pinnedHostKey || h.pinnedFingerprint || h.group || h.jumpHostID || h.launch || h.projectLaunch);
    // nothing is reset
    EXPECT_EQ(view.address(), c.address);
    EXPECT_EQ(view.user(), c.user);
    EXPECT_EQ(view.port(), QStringLiteral(" 2222 "));
  }
}

TEST_F(Welcome, ThePortTextGivesItsNumberOr22) {
  struct Case {
    QString text;
    int64_t port;
  };
  // Once blanks and tabs are cut from the ends, the whole text must be one signed 64-bit decimal,
  // or the port is 22. The value is not narrowed to real ports: 70000 and -5 pass through. One
  // past INT64_MAX gives 22, and so does a leading line break, which strtoll would skip.
  const Case cases[] = {
      {"22", 22},
      {"", 22},
      {" \t ", 22},
      {"ssh", 22},
      {"22x", 22},
      {"2 2", 22},
      {"+", 22},
      {"-", 22},
      {"\n2222", 22},
      {" 2222\t", 2222},
      {"+2222", 2222},
      {"0", 0},
      {"-5", -5},
      {"70000", 70000},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", 22},
      {"1234567890123456789012345", 22},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WelcomeView::portFrom(c.text), c.port) << c.text.toStdString();
    // The record builder must agree with portFrom on the same text.
    EXPECT_EQ(WelcomeView::serverFrom(QStringLiteral("b"), QStringLiteral("u"), c.text).port, c.port)
        << c.text.toStdString();
  }
}

TEST_F(Welcome, ThisComputerIsOfferedOnlyOutsideASandbox) {
  struct Case {
    const char* variable;  // nullptr: none set
    bool offered;
  };
  const Case cases[] = {{nullptr, true}, {"FLATPAK_ID", false}, {"SNAP", false}, {"APP_SANDBOX_CONTAINER_ID", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable ? c.variable : "none");
    // Without this, FLATPAK_ID would still be set in the SNAP row, which would then pass even if
    // SNAP were ignored.
    clearSandbox();
    if (c.variable) ::setenv(c.variable, "org.example.Velmora", 1);
    WelcomeView view;
    Added spy(view);
    // whatever the form holds
    view.setAddress(QStringLiteral("box.example"));
    view.setUser(QStringLiteral("someone"));
    view.setPort(QStringLiteral("2200"));
    EXPECT_EQ(view.offersThisComputer(), c.offered);
    // Called inside a sandbox too, where it must add nothing.
    view.chooseThisComputer();
    if (!c.offered) {
      EXPECT_EQ(spy.hosts.size(), 0);
      continue;
    }
    const QList<Host>& hosts = spy.hosts;
    ASSERT_EQ(hosts.size(), 1);
    const Host& h = hosts[0];
    EXPECT_FALSE(h.id.isNull());
    EXPECT_EQ(h.name, QString());
    EXPECT_EQ(h.hostname, QStringLiteral("localhost"));
    EXPECT_EQ(h.user, userName());
    // Guards the line above, which two empty names would satisfy.
    EXPECT_FALSE(h.user.isEmpty());
    // Not the 2200 typed above: the form plays no part in this record.
    EXPECT_EQ(h.port, 22);
    EXPECT_EQ(h.network, Host::Network::system);
    EXPECT_EQ(h.auth, Host::Auth::tailscale);
    EXPECT_FALSE(h.persistent);
    // An empty optional does not equal true, so this also checks that local is set.
    EXPECT_EQ(h.local, true);
    EXPECT_FALSE(h.pinnedHostKey || h.pinnedFingerprint || h.group || h.jumpHostID || h.launch || h.projectLaunch);
  }
}

}  // namespace
