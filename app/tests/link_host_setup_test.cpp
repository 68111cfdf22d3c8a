// The server page's setup actions and the port forwards of a link, against the fake core:
// the exact command lines, input and limits, what each publishes on success and failure,
// and the refresh that follows. The refresh itself is observed only by its scanning flag.
#include <QCoreApplication>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "HealthTesting.h"
#include "HelperTesting.h"
#include "link/HostSetup.h"

using namespace vl::app;
using helpertest::installOnly;
using bridgetest::run;
using fakecore::Reply;

namespace {

// What the link published, in order: "busy:<text>", "busy:-", "message:<text>",
// "message:-", "info:-" and "scan".
struct Published {
  explicit Published(HostLink& l) : link(l) {
    QObject::connect(&l, &HostLink::busyChanged, &context, [this] { events.push_back("busy:" + text(link.busy())); });
    QObject::connect(&l, &HostLink::setupMessageChanged, &context,
                     [this] { events.push_back("message:" + text(link.setupMessage())); });
    QObject::connect(&l, &HostLink::hostInfoChanged, &context,
                     [this] { events.push_back(std::string("info:") + (link.hostInfo() ? "set" : "-")); });
    QObject::connect(&l, &HostLink::scanningChanged, &context, [this] {
      if (link.scanning()) events.push_back("scan");
    });
  }
  static std::string text(const std::optional<QString>& v) { return v ? v->toStdString() : "-"; }
  HostLink& link;
  std::vector<std::string> events;
  // The connections' context: they end with this record.
  QObject context;
};

// The link of the health tests, with the install's shell commands answered apart.
class Setup : public healthtest::HealthWorld {
 protected:
  void SetUp() override {
    HealthWorld::SetUp();
    auto helperAnswers = fakecore::script().exec;
    fakecore::script().exec = [this, helperAnswers](const fakecore::ExecCall& call) -> Reply {
      if (call.command.rfind("bash -lc ", 0) != 0) return helperAnswers(call);
      std::unique_lock lock(installMu);
      installs.push_back(call);
      installGate.wait(lock, [this] { return installOpen; });
      return installReply;
    };
  }
  void TearDown() override {
    openInstalls();
    HealthWorld::TearDown();
  }
  void holdInstalls() {
    std::lock_guard lock(installMu);
    installOpen = false;
  }
  void openInstalls() {
    {
      std::lock_guard lock(installMu);
      installOpen = true;
    }
    installGate.notify_all();
  }
  std::vector<fakecore::ExecCall> installCalls() {
    std::lock_guard lock(installMu);
    return installs;
  }
  static HostInfo someInfo() {
    HostInfo i;
    i.version = QStringLiteral("0.6.1");
    return i;
  }

  std::mutex installMu;
  std::condition_variable installGate;
  bool installOpen = true;
  Reply installReply;
  std::vector<fakecore::ExecCall> installs;
};

std::string execReply(const std::string& out, const std::string& err, int code) {
  return nlohmann::json{{"ok", true}, {"stdout", out}, {"stderr", err}, {"exitCode", code}}.dump();
}

const char* kHalfFlag = "\xF0\x9F\x87\xA9";

// A text of n user-perceived characters, each a flag (two code points, four UTF-16 units).
std::string flags(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";  // DE
  return s;
}

}  // namespace

TEST_F(Setup, AnInstallRunsInALoginShellAndReportsTheEndOfItsOutput) {
  const std::string tail300 = flags(300);
  struct Case {
    const char* name;
    Reply reply;
    std::optional<std::string> message;
  };
  const std::vector<Case> cases = {
      {"done", execReply("added 1 package\n", "npm warn\n", 0), std::nullopt},
      {"failed: error output, trimmed", execReply("progress\n", " \n E: no network \n\n", 100),
       "Install did not finish: E: no network"},
      {"failed without error output: normal output", execReply("\n  only stdout\n", "", 1),
       "Install did not finish: only stdout"},
      {"no exit status", execReply("", "Killed\n", -1), "Install did not finish: Killed"},
      {"long output: its last 300 characters, whole", execReply("", "head " + flags(20) + "x\xCC\x81" + tail300 + "\n", 2),
       "Install did not finish: " + tail300},
      // Regional indicators pair up from the start: the lone one at the end is one character,
      // and no flag before it is split.
      {"output that ends inside a flag", execReply("", flags(310) + kHalfFlag, 2),
       "Install did not finish: " + flags(299) + kHalfFlag},
      {"the core's failure", Reply(R"({"code":"exec_failed","error":"context deadline exceeded","ok":false})"),
       "context deadline exceeded"},
  };
  connect();
  const ProviderPack pack = installOnly(QStringLiteral("Claude Code"),
                                       QStringLiteral("curl -fsSL https://example.invalid/i.sh | bash -s -- 'it''s' \"$HOME\" \\\n x"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    installReply = c.reply;
    link->setHostInfo(someInfo());
    link->setSetupMessage(QStringLiteral("an old problem"));
    Published seen(*link);
    const size_t before = installCalls().size();

    auto out = run(link->installProvider(pack));
    ASSERT_TRUE(out.value) << out.errorText();

    const auto calls = installCalls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back().command,
              "bash -lc 'curl -fsSL https://example.invalid/i.sh | bash -s -- '\\''it'\\'''\\''s'\\'' \"$HOME\" \\\n x'");
    EXPECT_EQ(calls.back().timeoutMs, 600000);
    EXPECT_TRUE(calls.back().stdinNull);
    std::vector<std::string> expected = {"busy:Installing Claude Code", "message:-"};
    if (c.message) expected.push_back("message:" + *c.message);
    expected.insert(expected.end(), {"info:-", "scan", "busy:-"});
    EXPECT_EQ(seen.events, expected);
    EXPECT_EQ(Published::text(link->setupMessage()), c.message.value_or("-"));
  }
}

TEST_F(Setup, OneInstallAtATimeAndOneWithoutAConnection) {
  connect();
  holdInstalls();
  installReply = execReply("", "", 0);
  bridgetest::Outcome<void> first;
  auto running = bridgetest::collect(
      link->installProvider(installOnly(QStringLiteral("Claude Code"), QStringLiteral("true"))), &first);
  ASSERT_TRUE(bridgetest::spinUntil([&] { return installCalls().size() == 1; }));

  auto second = run(link->installProvider(installOnly(QStringLiteral("Codex"), QStringLiteral("false"))));
  EXPECT_TRUE(second.value);
  EXPECT_EQ(Published::text(link->busy()), "Installing Claude Code");
  openInstalls();
  ASSERT_TRUE(bridgetest::spinUntil([&] { return first.finished; }));
  EXPECT_FALSE(link->busy());
  EXPECT_EQ(installCalls().size(), 1u);

  // A server that cannot be reached: its error, and the page is read again all the same.
  link->dropConnection();
  fakecore::script().connect = [](const std::string&, fakecore::SignCall) {
    return Reply(R"({"code":"connect_failed","error":"dial: connection refused","ok":false})");
  };
  Published seen(*link);
  run(link->installProvider(installOnly(QStringLiteral("Codex"), QStringLiteral("true"))));
  EXPECT_EQ(seen.events.front(), "busy:Installing Codex");
  EXPECT_EQ(Published::text(link->setupMessage()), "dial: connection refused");
  EXPECT_EQ(seen.events.back(), "busy:-");
  EXPECT_NE(std::find(seen.events.begin(), seen.events.end(), "scan"), seen.events.end());
  EXPECT_EQ(installCalls().size(), 1u);
}

TEST_F(Setup, ASecretGoesOverStdinAndARefusalShowsTheHostAgentsText) {
  connect();
  const QString secret = QStringLiteral("sk-it's $HOME \\ \xC3\xA9");
  struct Case {
    const char* name;
    std::string reply;
    std::optional<std::string> message;
  };
  const std::vector<Case> cases = {
      {"stored", R"({"names":["ANTHROPIC_API_KEY"],"ok":true})", std::nullopt},
      {"refused", R"({"ok":false,"error":"invalid name or value"})", "invalid name or value"},
      {"a reply without names", R"({"ok":true})", "env names: member \"names\" is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reply("env set", {c.reply});
    link->setHostInfo(someInfo());
    link->setSetupMessage(QStringLiteral("an old problem"));
    Published seen(*link);
    const size_t before = fakecore::execCalls().size();
    run(link->storeSecret(QStringLiteral("ANTHROPIC_API_KEY"), secret));

    const auto calls = fakecore::execCalls();
    ASSERT_GT(calls.size(), before);
    const fakecore::ExecCall& call = calls[before];
    EXPECT_EQ(call.command, "\"$HOME/.local/bin/vlhost\" env set");
    EXPECT_FALSE(call.stdinNull);
    EXPECT_EQ(call.stdinData, "ANTHROPIC_API_KEY=" + secret.toStdString() + "\n");
    EXPECT_EQ(call.timeoutMs, 45000);
    for (const auto& e : calls) EXPECT_EQ(e.command.find("sk-it"), std::string::npos) << e.command;
    EXPECT_EQ(Published::text(link->setupMessage()), c.message.value_or("-"));
    ASSERT_GE(seen.events.size(), 3u);
    EXPECT_EQ(seen.events.front(), "message:-");
    EXPECT_NE(std::find(seen.events.begin(), seen.events.end(), "info:-"), seen.events.end());
    EXPECT_EQ(seen.events.back(), "scan");
  }
}

// The host agent takes every line on its stdin for a pair: a line break in the name or the
// value would set a second variable of the server's environment file (PATH here).
TEST_F(Setup, ASecretWithALineBreakIsRefusedBeforeAnythingIsSent) {
  connect();
  struct Case {
    const char* what;
    QString name;
    QString value;
  };
  const std::vector<Case> cases = {
      {"line feed in the value", QStringLiteral("PROBE_TOKEN"), QStringLiteral("a\nPATH=/evil")},
      {"carriage return in the value", QStringLiteral("PROBE_TOKEN"), QStringLiteral("a\rPATH=/evil")},
      {"both at the end of the value", QStringLiteral("PROBE_TOKEN"), QStringLiteral("sk-token\r\n")},
      {"line feed in the name", QStringLiteral("PATH=/evil\nPROBE_TOKEN"), QStringLiteral("a")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reply("env set", {R"({"names":["PATH","PROBE_TOKEN"],"ok":true})"});
    link->setHostInfo(someInfo());
    link->setSetupMessage(QStringLiteral("an old problem"));
    Published seen(*link);
    run(link->storeSecret(c.name, c.value));

    for (const auto& e : fakecore::execCalls()) EXPECT_EQ(e.command.find("env set"), std::string::npos) << e.command;
    EXPECT_EQ(Published::text(link->setupMessage()), "invalid name or value");
    // The page is read again all the same, as after any refusal.
    ASSERT_GE(seen.events.size(), 3u);
    EXPECT_EQ(seen.events.front(), "message:-");
    EXPECT_NE(std::find(seen.events.begin(), seen.events.end(), "info:-"), seen.events.end());
    EXPECT_EQ(seen.events.back(), "scan");
  }
  // A value of one line still goes, as typed.
  run(link->storeSecret(QStringLiteral("PROBE_TOKEN"), QStringLiteral("a PATH=/x")));
  const auto calls = fakecore::execCalls();
  ASSERT_FALSE(calls.empty());
  auto sent = std::find_if(calls.begin(), calls.end(),
                           [](const fakecore::ExecCall& e) { return e.command.find("env set") != std::string::npos; });
  ASSERT_NE(sent, calls.end());
  EXPECT_EQ(sent->stdinData, "PROBE_TOKEN=a PATH=/x\n");
  EXPECT_EQ(Published::text(link->setupMessage()), "-");
}

TEST_F(Setup, EndingAChatTerminalSendsItsIdAndDropsEveryFailure) {
  connect();
  struct Case {
    const char* name;
    std::vector<std::string> replies;
  };
  const std::vector<Case> cases = {
      {"ended", {R"({"ok":true})"}},
      {"refused", {R"({"ok":false,"error":"no such agent"})"}},
      {"a reply that does not decode", {R"({"done":1})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reply("chats endterminal -agent 'c-it'\\''s'", c.replies);
    link->setSetupMessage(QStringLiteral("kept"));
    Published seen(*link);
    const size_t before = execs().size();
    auto out = run(link->endTerminal(QStringLiteral("c-it's")));
    EXPECT_TRUE(out.value);
    const auto all = execs();
    ASSERT_EQ(all.size(), before + 1);
    EXPECT_EQ(all.back().arguments, "chats endterminal -agent 'c-it'\\''s'");
    EXPECT_EQ(all.back().timeoutMs, 45000);
    EXPECT_TRUE(seen.events.empty());
  }
  // No connection: nothing is sent and nothing shown.
  link->dropConnection();
  fakecore::script().connect = [](const std::string&, fakecore::SignCall) {
    return Reply(R"({"code":"connect_failed","error":"dial: connection refused","ok":false})");
  };
  const size_t before = execs().size();
  Published seen(*link);
  EXPECT_TRUE(run(link->endTerminal(QStringLiteral("c-1"))).value);
  EXPECT_EQ(execs().size(), before);
  EXPECT_TRUE(seen.events.empty());
}

TEST_F(Setup, ForwardsAreKeptInOrderAndClosedByTheirIds) {
  std::atomic<int> next{7};
  std::vector<std::pair<std::string, int32_t>> asked;
  std::mutex askedMu;
  fakecore::script().forwardOpen = [&](int64_t, const std::string& host, int32_t port) -> Reply {
    {
      std::lock_guard lock(askedMu);
      asked.emplace_back(host, port);
    }
    if (port <= 0 || port > 65535) return Reply(R"({"code":"forward_failed","error":"invalid port","ok":false})");
    const int id = next++;
    return Reply(R"({"forward":)" + std::to_string(id) + R"(,"localPort":)" + std::to_string(40000 + id) + R"(,"ok":true})");
  };
  for (auto [host, port] : {std::pair{"", 3000}, std::pair{"", 3000}, std::pair{"db.internal", 5432}}) {
    ASSERT_TRUE(run(link->openForward(QString::fromLatin1(host), port)).value);
  }
  using F = ActiveForward;
  const QList<F> three = {F{7, "", 3000, 40007}, F{8, "", 3000, 40008}, F{9, "db.internal", 5432, 40009}};
  EXPECT_EQ(link->forwards(), three);
  // One connection carries them all, and the link keeps it.
  EXPECT_EQ(fakecore::calls("vl_connect"), 1);
  EXPECT_TRUE(fakecore::closedConns().empty());
  EXPECT_TRUE(link->currentConnection());

  for (int64_t bad : {0, 65536}) {
    auto out = run(link->openForward(QString(), bad));
    ASSERT_TRUE(out.error);
    EXPECT_EQ(failureText(out.error), "invalid port");
  }
  EXPECT_EQ(link->forwards(), three);

  link->closeForward(8);
  EXPECT_EQ(fakecore::closedForwards(), (std::vector<int64_t>{8}));
  EXPECT_EQ(link->forwards(), (QList<F>{three[0], three[2]}));
  link->closeForward(42);
  EXPECT_EQ(link->forwards(), (QList<F>{three[0], three[2]}));
  link->closeForward(-1);
  EXPECT_EQ(fakecore::closedForwards(), (std::vector<int64_t>{8, 42}));

  // A drop closes every one.
  link->dropConnection();
  EXPECT_EQ(fakecore::closedForwards(), (std::vector<int64_t>{8, 42, 7, 9}));
  EXPECT_TRUE(link->forwards().isEmpty());

  // No connection: the connection's error, and nothing listed.
  fakecore::script().connect = [](const std::string&, fakecore::SignCall) {
    return Reply(R"({"code":"connect_failed","error":"dial: connection refused","ok":false})");
  };
  auto out = run(link->openForward(QString(), 3000));
  EXPECT_EQ(failureText(out.error), "dial: connection refused");
  EXPECT_TRUE(link->forwards().isEmpty());
}

TEST_F(Setup, OnThisComputerAForwardIsTheRemotePortItself) {
  helpertest::LocalLink here(std::string{});
  for (auto [host, port] : {std::pair{"", 3000}, std::pair{"", 3000}, std::pair{"db.internal", 80}}) {
    ASSERT_TRUE(run(here.link.openForward(QString::fromLatin1(host), port)).value);
  }
  using F = ActiveForward;
  EXPECT_EQ(here.link.forwards(), (QList<F>{F{-1, "", 3000, 3000}, F{-1, "", 3000, 3000}, F{-1, "db.internal", 80, 80}}));
  // They share the id -1, so closing one closes all of them; the core is not asked.
  here.link.closeForward(-1);
  EXPECT_TRUE(here.link.forwards().isEmpty());
  EXPECT_EQ(fakecore::calls("vl_forward_open"), 0);
  EXPECT_EQ(fakecore::calls("vl_forward_close"), 0);
}
