// The approval banners over a real host store on a temporary folder (manual clock, seeded
// access requests), the window's real registry and an owner check that asks a real password
// prompt ("secret" is the owner's password); each saved server's link connects through the
// fake core as its script says.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <optional>
#include <vector>

#include "ApprovalTesting.h"
#include "LaunchTestSupport.h"
#include "TestSupport.h"
#include "WindowTestSupport.h"
#include "bridge/CoreQueue.h"
#include "link/HostLink.h"
#include "store/DeviceLabel.h"
#include "store/UserSettings.h"
#include "window/DeviceApprovals.h"
#include "window/RootController.h"
#include "window/SidebarModel.h"

using namespace vl::app;
using approvaltest::keyLine;
using approvaltest::kKey;
using approvaltest::ScriptedServers;
using bridgetest::spinUntil;

namespace {

const QString kOwnKey = QStringLiteral("AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHBB");

class Approvals : public ::testing::Test {
 protected:
  using Server = ScriptedServers::Server;

  void SetUp() override {
    fakecore::reset();
    servers = std::make_unique<ScriptedServers>();
    fakecore::script().authorizedKey = [](const std::string& key, const std::string& comment) {
      return fakecore::Reply(R"({"line":"ecdsa-sha2-nistp256 )" + key + " " + comment + R"(","ok":true})");
    };
  }
  RootController::Options options() {
    RootController::Options o;
    o.factory.emplace(windowtest::standInSessions());
    o.linkOptions.clock = &fx.clock;
    o.linkOptions.settings = &settings;
    o.devicePublicKey = [] { return kOwnKey; };
    o.ownerCheck = &fx.check;
    o.pageLink = [this](HostLink& l) { servers->script(l); };
    return o;
  }
  // The window, made on first use with this device's key line.
  RootController& w() {
    if (window) return *window;
    window = std::make_unique<RootController>(*fx.store, settings, nullptr, options());
    window->loadOwnKeyLine();
    return *window;
  }
  void TearDown() override {
    // held links and a prompt still up end before the window goes
    servers->release();
    if (fx.prompt.active()) fx.prompt.cancel();
    window.reset();
    coreQueue()->waitForDone();
    QCoreApplication::processEvents();
  }
  DeviceApprovals& approvals() { return w().sidebar().approvals(); }

  Host save(const QString& name, Server behaviour, int64_t port = 22, const QString& hostname = QStringLiteral("box.example")) {
    return servers->save(*fx.store, name, behaviour, port, hostname);
  }
  AccessRequest seed(const QString& device, const QString& hostname = QStringLiteral("box.example"), int64_t port = 22) {
    return approvaltest::seed(*fx.store, device, hostname, port);
  }
  QStringList shownIDs() {
    QStringList out;
    for (const AccessRequest& r : approvals().shown()) out << r.id;
    return out;
  }
  QVariantMap banner(const AccessRequest& r) {
    for (const QVariant& b : approvals().banners())
      if (b.toMap().value("id") == r.id) return b.toMap();
    return {};
  }
  std::optional<AccessRequest> stored(const QString& id) const {
    for (const AccessRequest& r : fx.store->requests())
      if (r.id == id) return r;
    return std::nullopt;
  }
  // Approves and answers the owner's prompt: the password, another one, or cancel.
  void approve(const AccessRequest& r, const std::optional<QString>& typed = QStringLiteral("secret")) {
    const int before = fx.check.finished;
    approvals().approve(r.id);
    ASSERT_TRUE(spinUntil([&] { return fx.prompt.active(); })) << "no owner prompt";
    EXPECT_EQ(fx.prompt.reason(), DeviceApprovals::ownerReason(r));
    fx.answer(typed);
    ASSERT_TRUE(spinUntil([&] { return fx.check.finished > before; }));
  }
  // Waits for the end of the approval under way.
  void settle() { ASSERT_TRUE(spinUntil([&] { return !w().approving(); })); }
  std::vector<std::pair<QString, std::string>> added() { return servers->added(); }

  launchtest::StoreOnDisk fx;
  vltest::TempDir dir{"vl-approvals"};
  UserSettings settings{QString::fromStdString(dir.file("app.conf"))};
  std::unique_ptr<ScriptedServers> servers;
  std::unique_ptr<RootController> window;
};

}  // namespace

TEST_F(Approvals, BannersListOnlyWellFormedFreshRequestsOfOtherDevicesInStoredOrder) {
  const AccessRequest first = seed(QStringLiteral("laptop"), QStringLiteral("<i>box</i>"));
  const AccessRequest second = seed(QStringLiteral("desk-1.a_b"), QStringLiteral("other.example"));
  struct Case {
    const char* name;
    QString device;
    QString keyLine;
    qint64 ageSeconds;
    bool approved;
    bool shown;
  };
  const QString label64(64, u'x');
  const QString label65(65, u'x');
  const std::vector<Case> cases = {
      {"exactly seven days old", "old", keyLine("old"), AccessRequest::kValidSeconds, false, true},
      {"a second older", "older", keyLine("older"), AccessRequest::kValidSeconds + 1, false, false},
      {"approved", "done", keyLine("done"), 0, true, false},
      {"64-character label", label64, keyLine(label64), 0, false, true},
      {"65-character label", label65, keyLine(label65), 0, false, false},
      {"short key", "short", keyLine("short", kKey.left(39)), 0, false, false},
      {"extra space", "spaced", QStringLiteral("ecdsa-sha2-nistp256  ") + kKey + " velmora:spaced", 0, false, false},
      {"trailing space", "tail", keyLine("tail") + " ", 0, false, false},
      {"second line", "two", keyLine("two") + "\n" + keyLine("three"), 0, false, false},
      {"name not the key's", "someone", keyLine("laptop2"), 0, false, false},
      {"this device's own line", "mine", QStringLiteral("ecdsa-sha2-nistp256 ") + kOwnKey + " velmora:" + deviceLabel(kOwnKey),
       0, false, false},
  };
  QStringList expected{first.id, second.id};
  for (const Case& c : cases) {
    AccessRequest r;
    r.hostname = QStringLiteral("box.example");
    r.user = QStringLiteral("me");
    r.deviceName = c.device;
    r.keyLine = c.keyLine;
    r.id = QStringLiteral("req-") + c.name;
    r.requested = fx.store->clock().nowDateTime().addSecs(-c.ageSeconds);
    r.approved = c.approved;
    fx.store->saveRequest(r);
    if (c.shown) expected << r.id;
  }
  // the own line is this device's real one
  ASSERT_EQ(w().ownKeyLine(), cases.back().keyLine);
  EXPECT_EQ(shownIDs(), expected);

  // each banner's texts come as plain records; nothing is working or failed yet
  const QVariantMap b = banner(first);
  EXPECT_EQ(b.value("title").toString(), QStringLiteral("laptop wants access"));
  EXPECT_EQ(b.value("detail").toString(), QStringLiteral("me@<i>box</i>"));
  EXPECT_EQ(b.value("problem").toString(), QString());
  EXPECT_EQ(b.value("working").toBool(), false);

  // time passes: the seven-day edge moves on
  int changes = 0;
  QObject::connect(&approvals(), &DeviceApprovals::bannersChanged, [&] { ++changes; });
  fx.clock.advance(std::chrono::seconds(1));
  expected.removeAll(QStringLiteral("req-exactly seven days old"));
  EXPECT_EQ(shownIDs(), expected);

  // Ignore removes only that request, from the store too
  approvals().ignore(second.id);
  EXPECT_FALSE(stored(second.id));
  EXPECT_TRUE(stored(first.id));
  EXPECT_GE(changes, 1);
  EXPECT_FALSE(shownIDs().contains(second.id));
}

TEST_F(Approvals, MatchingServersNeedTheSameHostnameUserAndPort) {
  Host a;
  a.hostname = QStringLiteral("box.example");
  a.user = QStringLiteral("me");
  a.port = 22;
  Host b = a;
  b.port = 2222;
  Host c = a;
  c.user = QStringLiteral("Me");
  Host d = a;
  d.hostname = QStringLiteral("BOX.example");
  Host e = a;
  e.name = QStringLiteral("twin");
  AccessRequest r;
  r.hostname = a.hostname;
  r.user = a.user;
  r.port = 22;
  const QList<Host> found = DeviceApprovals::matchingServers({a, b, c, d, e}, r);
  ASSERT_EQ(found.size(), 2);
  EXPECT_EQ(found[0].id, a.id);
  EXPECT_EQ(found[1].id, e.id);
  r.port = 2222;
  EXPECT_EQ(DeviceApprovals::matchingServers({a, b, c, d, e}, r), QList<Host>{b});
}

TEST_F(Approvals, ApprovalTriesTheMatchingServersInStoredOrderUntilOneTakesTheKey) {
  struct Case {
    const char* name;
    std::vector<std::pair<QString, Server>> servers;  // all on box.example, port 22
    std::vector<QString> tried;
    bool approved;
    QString problem;
  };
  const std::vector<Case> cases = {
      {"the first takes it; the second is not touched", {{"a", Server::adds}, {"b", Server::adds}}, {"a"}, true, {}},
      {"a refusing first, then the second", {{"a", Server::refuses}, {"b", Server::adds}}, {"a", "b"}, true, {}},
      {"an unreachable first, then the second", {{"a", Server::unreachable}, {"b", Server::already}}, {"b"}, true, {}},
      {"already there counts", {{"a", Server::already}}, {"a"}, true, {}},
      {"every one fails", {{"a", Server::unreachable}, {"b", Server::refuses}}, {"b"}, false,
       DeviceApprovals::kUnreachable},
      {"none saved", {}, {}, false, DeviceApprovals::kNoServer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, b] : c.servers) save(name, b);
    // the same address on another port, and another address: never tried
    save(QStringLiteral("port"), Server::adds, 2222);
    save(QStringLiteral("elsewhere"), Server::adds, 22, QStringLiteral("else.example"));
    const AccessRequest r = seed(QStringLiteral("laptop"));
    const size_t before = added().size();
    approve(r);
    settle();
    std::vector<QString> tried;
    const auto calls = added();
    for (size_t i = before; i < calls.size(); ++i) {
      tried.push_back(calls[i].first);
      EXPECT_EQ(calls[i].second, (keyLine("laptop") + "\n").toStdString());
    }
    EXPECT_EQ(tried, c.tried);
    ASSERT_TRUE(stored(r.id));
    EXPECT_EQ(stored(r.id)->approved, c.approved);
    EXPECT_EQ(w().approvalProblem().value(r.id), c.problem);
    EXPECT_EQ(shownIDs().contains(r.id), !c.approved);
    if (c.approved) {
      // saved approved as it was otherwise, synced soon
      AccessRequest expected = r;
      expected.approved = true;
      EXPECT_EQ(*stored(r.id), expected);
      EXPECT_TRUE(fx.store->syncPending());
    } else {
      EXPECT_EQ(banner(r).value("problem").toString(), c.problem);
      EXPECT_EQ(banner(r).value("working").toBool(), false);
    }
    window.reset();
    fx.store->removeRequest(r.id);
    const QList<Host> saved = fx.store->hosts();
    for (const Host& h : saved) fx.store->removeHost(h.id);
  }
}

TEST_F(Approvals, AnOwnerCheckThatDoesNotGrantChangesNothingAndShowsNothing) {
  save(QStringLiteral("a"), Server::adds);
  const AccessRequest r = seed(QStringLiteral("laptop"));
  struct Case {
    const char* name;
    bool available;
    std::optional<QString> typed;
  };
  for (const Case& c : std::vector<Case>{{"wrong password", true, QStringLiteral("guess")},
                                         {"cancelled", true, std::nullopt},
                                         {"no owner check on this computer", false, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    fx.check.isAvailable = c.available;
    if (c.available) {
      approve(r, c.typed);
    } else {
      const int before = fx.check.finished;
      approvals().approve(r.id);
      ASSERT_TRUE(spinUntil([&] { return fx.check.finished > before; }));
      EXPECT_FALSE(fx.prompt.active());
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(w().approving());
    EXPECT_TRUE(w().approvalProblem().isEmpty());
    EXPECT_TRUE(added().empty());
    EXPECT_EQ(stored(r.id), r);
    EXPECT_EQ(banner(r).value("working").toBool(), false);
  }

  // a malformed key line ends before the owner is asked
  fx.check.isAvailable = true;
  AccessRequest bad = r;
  bad.keyLine += QStringLiteral("\n");
  const int checks = fx.check.checks;
  approvals().approveRequest(bad);
  QCoreApplication::processEvents();
  EXPECT_EQ(fx.check.checks, checks);
  EXPECT_FALSE(w().approving());
}

TEST_F(Approvals, OneApprovalRunsAtATimeWhileIgnoreOnAnotherBannerWorks) {
  const Host h = save(QStringLiteral("a"), Server::unreachable);
  const AccessRequest first = seed(QStringLiteral("laptop"));
  const AccessRequest second = seed(QStringLiteral("phone"));
  const AccessRequest third = seed(QStringLiteral("tablet"));

  // a first attempt fails: its text stays while the retry runs
  approve(first);
  settle();
  EXPECT_EQ(banner(first).value("problem").toString(), DeviceApprovals::kUnreachable);
  servers->set(h, Server::adds);
  servers->hold = true;
  approve(first);
  ASSERT_EQ(w().approving(), first.id);
  EXPECT_EQ(banner(first).value("working").toBool(), true);
  EXPECT_EQ(banner(first).value("problem").toString(), DeviceApprovals::kUnreachable);
  EXPECT_EQ(banner(second).value("working").toBool(), false);

  // Approve on another banner does nothing, not even the prompt; Ignore works
  const int checks = fx.check.checks;
  approvals().approve(second.id);
  QCoreApplication::processEvents();
  EXPECT_EQ(fx.check.checks, checks);
  EXPECT_FALSE(fx.prompt.active());
  approvals().ignore(third.id);
  EXPECT_FALSE(stored(third.id));
  EXPECT_EQ(w().approving(), first.id);

  // the held server takes the key: the text goes with the banner
  servers->release();
  settle();
  EXPECT_TRUE(stored(first.id)->approved);
  EXPECT_FALSE(w().approvalProblem().contains(first.id));
  EXPECT_EQ(shownIDs(), QStringList{second.id});

  // afterwards the other banner's Approve works
  approve(second);
  settle();
  EXPECT_TRUE(stored(second.id)->approved);
  EXPECT_EQ(added().size(), 2u);
}

TEST_F(Approvals, ApproveOnAnotherBannerWhileTheOwnerIsAskedEndsWithoutAWord) {
  save(QStringLiteral("a"), Server::adds);
  const AccessRequest first = seed(QStringLiteral("laptop"));
  const AccessRequest second = seed(QStringLiteral("phone"));
  approvals().approve(first.id);
  ASSERT_TRUE(spinUntil([&] { return fx.prompt.active(); }));
  approvals().approve(second.id);
  ASSERT_TRUE(spinUntil([&] { return fx.check.finished == 1; }));
  EXPECT_EQ(fx.prompt.reason(), DeviceApprovals::ownerReason(first)) << "the first prompt stays up";
  fx.answer(QStringLiteral("secret"));
  ASSERT_TRUE(spinUntil([&] { return fx.check.finished == 2; }));
  settle();
  EXPECT_TRUE(stored(first.id)->approved);
  EXPECT_FALSE(stored(second.id)->approved);
  EXPECT_FALSE(w().approvalProblem().contains(second.id));
  EXPECT_EQ(added().size(), 1u);
}

TEST_F(Approvals, AWindowClosedDuringTheApprovalStillMarksAnAddedKeyApproved) {
  save(QStringLiteral("a"), Server::adds);
  const AccessRequest r = seed(QStringLiteral("laptop"));
  const AccessRequest asked = seed(QStringLiteral("phone"));
  servers->hold = true;
  approve(r);
  ASSERT_EQ(w().approving(), r.id);
  window.reset();
  servers->release();
  ASSERT_TRUE(spinUntil([&] { return stored(r.id)->approved; }));
  EXPECT_EQ(added().size(), 1u);

  // closed while the owner's prompt is up: the granted check then does nothing
  approvals().approve(asked.id);
  ASSERT_TRUE(spinUntil([&] { return fx.prompt.active(); }));
  window.reset();
  fx.answer(QStringLiteral("secret"));
  ASSERT_TRUE(spinUntil([&] { return fx.check.finished == fx.check.checks; }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(stored(asked.id)->approved);
  EXPECT_EQ(added().size(), 1u);
}
