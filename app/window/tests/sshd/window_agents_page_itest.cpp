// The Agents page over a real link: the test sshd gives the remote user a HOME of its own
// whose login shell finds the fake coding agent, and the link installs the built vlhost
// there, so the host agent reports Claude Code installed and not signed in. A key pasted
// through the secret sheet signs it in without ever standing on a command line or in a log;
// installs run provider packs whose install lines are small scripts: one waits on a FIFO
// the test opens, others fail with scripted output or put the fake agent on the PATH.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTextBoundaryFinder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "HelperSshdSupport.h"
#include "fake_claude.h"
#include "store/Clock.h"
#include "store/OwnerCheck.h"
#include "store/Shell.h"
#include "store/UserSettings.h"
#include "temp_dir.h"
#include "window/HostDetailView.h"
#include "window/ProjectsPage.h"
#include "window/ScenePhase.h"
#include "window/SecretSheet.h"

using namespace vl::app;
using bridgetest::spinUntil;
namespace fs = std::filesystem;

namespace {

// Everything the app logs while it is installed.
std::mutex logMu;
QString logged;
void keepLog(QtMsgType, const QMessageLogContext&, const QString& text) {
  std::lock_guard lock(logMu);
  logged += text + u'\n';
}

const ProviderPack& pack(const char* id) {
  for (const ProviderPack& p : ProviderPack::all())
    if (p.id == QLatin1String(id)) return p;
  throw std::logic_error("no such pack");
}

// The pack with another install line.
ProviderPack installing(const char* id, const QString& line) {
  ProviderPack p = pack(id);
  p.install = line;
  return p;
}

int graphemes(const QString& s) {
  QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, s);
  int n = 0;
  while (f.toNextBoundary() > 0) ++n;
  return n;
}

class AgentsPageOverSshd : public helpertest::HelperOverSshd {
 protected:
  void SetUp() override {
    HelperOverSshd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fake = std::make_unique<vltest::FakeClaude>(home);
    ownHome();
    // the page shares the fixture's link; the fixture owns it
    shared = std::shared_ptr<HostLink>(link.get(), [](HostLink*) {});
    QObject::connect(link.get(), &HostLink::scanningChanged, [this] {
      if (link->scanning()) ++refreshes;
    });
  }
  void TearDown() override {
    page.reset();
    if (link) spinUntil([this] { return !link->scanning() && !link->busy(); });
    shared.reset();
    HelperOverSshd::TearDown();
  }

  // A new page on the Agents page, after its first refresh.
  void openPage() {
    page = std::make_unique<HostDetailView>(
        shared, HostDetailView::Selection{},
        HostDetailView::Environment{*store, settings, phase, systemClock(), ownerCheck()});
    page->showPage(HostDetailView::Page::agents());
    const int before = refreshes;
    page->appeared();
    ASSERT_TRUE(spinUntil([&] { return refreshes > before && !link->scanning(); }));
    ASSERT_TRUE(link->hostInfo()) << link->helperProblem().value_or(QString()).toStdString();
  }
  // Waits for the refresh that ends an install or a stored secret.
  void waitForTheRefreshAfter(int before) {
    ASSERT_TRUE(spinUntil([&] { return refreshes > before && !link->scanning() && !link->busy(); }));
  }
  QString state(const char* id) const { return page->providerRow(pack(id)).state; }
  // The Agents page's rows as the view gets them: a provider's id and state, the busy
  // text or the message, with whether "Install" is enabled on a provider row.
  QStringList shown() const {
    QStringList out;
    for (const QVariant& v : page->projectsPage().agentsRowValues()) {
      const QVariantMap m = v.toMap();
      QString row = m.value("kind").toString() + u':' + m.value("text").toString();
      if (m.contains("state")) row += u'=' + m.value("state").toString();
      if (m.value("control") == QStringLiteral("install"))
        row += m.value("installEnabled").toBool() ? QStringLiteral("+") : QStringLiteral("-");
      out << row;
    }
    return out;
  }
  // Lets the install that reads the FIFO go on; the FIFO opens once the reader has it open.
  bool openGate() {
    int fd = -1;
    if (!spinUntil([&] { return (fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; })) return false;
    const bool ok = ::write(fd, "go\n", 3) == 3;
    ::close(fd);
    return ok;
  }

  std::unique_ptr<vltest::FakeClaude> fake;
  vltest::TempDir settingsDir{"vl-agents-page-settings"};
  UserSettings settings{QString::fromStdString(settingsDir.file("app.conf"))};
  ScenePhase phase;
  std::shared_ptr<HostLink> shared;
  std::unique_ptr<HostDetailView> page;
  int refreshes = 0;
  std::string gate = home + "/gate";
};

}  // namespace

TEST_F(AgentsPageOverSshd, APastedAPIKeyBringsReadyAndNeverReachesACommandLineOrALog) {
  ASSERT_NO_FATAL_FAILURE(openPage());
  EXPECT_EQ(shown(), (QStringList{"provider:claude=Installed, not signed in", "provider:codex=Not installed+"}));

  // the host agent, wrapped: each run records its arguments and the server's process list
  // while it runs
  const std::string real = program + ".real";
  fs::rename(program, real);
  vltest::writeFile(program,
                    "#!/bin/sh\n"
                    "printf '%s\\n' \"$*\" >> \"$HOME/argv.log\"\n"
                    "ps -eo args >> \"$HOME/ps.log\"\n"
                    "exec \"$0.real\" \"$@\"\n",
                    0755);
  ownHome();

  const QString secret = QStringLiteral("sk-ant-api03-it's$HOME\\x");
  const QtMessageHandler previous = qInstallMessageHandler(keepLog);
  page->pasteAPIKey(pack("claude"));
  ASSERT_NE(page->secretSheet(), nullptr);
  EXPECT_EQ(page->secretSheet()->title(), QStringLiteral("API key for Claude Code"));
  const int before = refreshes;
  page->secretSheet()->save(QStringLiteral("  ") + secret + QStringLiteral("\n"));
  EXPECT_FALSE(page->keyEntry()) << "the sheet closed";
  ASSERT_NO_FATAL_FAILURE(waitForTheRefreshAfter(before));
  qInstallMessageHandler(previous);

  EXPECT_FALSE(link->setupMessage()) << link->setupMessage()->toStdString();
  EXPECT_EQ(state("claude"), QStringLiteral("Ready"));
  EXPECT_EQ(page->providerRow(pack("claude")).control, HostDetailView::ProviderRow::Control::ready);
  const std::string env = home + "/.vlhost/env";
  EXPECT_EQ(vltest::readFile(env), "ANTHROPIC_API_KEY=" + q(secret).toStdString() + "\n");
  EXPECT_EQ(helpertest::modeOf(env), 0600);

  const std::string argv = vltest::readFile(home + "/argv.log");
  const std::string ps = vltest::readFile(home + "/ps.log");
  EXPECT_NE(argv.find("env set"), std::string::npos) << argv;
  EXPECT_NE(ps.find("env set"), std::string::npos) << "the list was taken while the store ran";
  for (const std::string& where : {argv, ps, logged.toStdString()}) {
    EXPECT_EQ(where.find("sk-ant-api03"), std::string::npos) << where;
  }
}

TEST_F(AgentsPageOverSshd, AnInstallShowsItsProgressAndDisablesEveryInstallUntilItEndsAlsoWithThePageGone) {
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  ownHome();
  ASSERT_NO_FATAL_FAILURE(openPage());
  const int before = refreshes;
  page->installProvider(installing("codex", QStringLiteral("read line < \"$HOME/gate\"; echo \"$line\" > \"$HOME/first\"")));
  ASSERT_TRUE(spinUntil([&] { return link->busy().has_value(); }));
  EXPECT_EQ(shown(), (QStringList{"provider:claude=Installed, not signed in", "provider:codex=Not installed-",
                                  "busy:Installing Codex"}));
  // a second tap, were it possible, is ignored by the link
  page->installProvider(installing("claude", QStringLiteral("touch \"$HOME/second\"")));
  EXPECT_EQ(link->busy(), QStringLiteral("Installing Codex"));

  // the page goes; the install runs on, and a new page shows its outcome
  page.reset();
  ASSERT_TRUE(openGate());
  ASSERT_NO_FATAL_FAILURE(waitForTheRefreshAfter(before));
  EXPECT_EQ(vltest::readFile(home + "/first"), "go\n");
  EXPECT_FALSE(fs::exists(home + "/second"));
  EXPECT_FALSE(link->setupMessage());
  ASSERT_NO_FATAL_FAILURE(openPage());
  EXPECT_EQ(shown(), (QStringList{"provider:claude=Installed, not signed in", "provider:codex=Not installed+"}))
      << "exit 0 with the agent still missing: no message";
}

TEST_F(AgentsPageOverSshd, AFailedInstallShowsTheEndOfItsOutputInWholeCharacters) {
  ASSERT_NO_FATAL_FAILURE(openPage());
  struct Case {
    const char* what;
    QString line;
    std::optional<QString> message;  // none: checked below
  };
  const std::vector<Case> cases = {
      {"error output, trimmed", QStringLiteral("echo fetching; printf ' \\n E: no network \\n\\n' >&2; exit 3"),
       QStringLiteral("Install did not finish: E: no network")},
      {"no error output: the standard output", QStringLiteral("printf '\\n  only stdout  \\n'; exit 1"),
       QStringLiteral("Install did not finish: only stdout")},
      // three megabytes of output, then error output that is not UTF-8 and ends inside a
      // character
      {"megabytes, not UTF-8, cut inside a character",
       QStringLiteral("head -c 3000000 /dev/zero | tr '\\0' x; i=0; while [ $i -lt 400 ]; do printf '\\303\\251'; "
                      "i=$((i+1)); done >&2; printf '\\377\\360\\237' >&2; exit 2"),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = refreshes;
    page->installProvider(installing("codex", c.line));
    ASSERT_NO_FATAL_FAILURE(waitForTheRefreshAfter(before));
    ASSERT_TRUE(link->setupMessage());
    const QString message = *link->setupMessage();
    EXPECT_EQ(shown().last(), QStringLiteral("message:") + message);
    EXPECT_EQ(state("codex"), QStringLiteral("Not installed")) << "the rows came back";
    if (c.message) {
      EXPECT_EQ(message, *c.message);
      continue;
    }
    const QString prefix = QStringLiteral("Install did not finish: ");
    ASSERT_TRUE(message.startsWith(prefix)) << message.toStdString();
    const QString tail = message.mid(prefix.size());
    EXPECT_EQ(graphemes(tail), 300);
    EXPECT_EQ(QString::fromUtf8(tail.toUtf8()), tail) << "no half of a surrogate pair";
    EXPECT_TRUE(tail.startsWith(QStringLiteral("\u00e9\u00e9")));
    EXPECT_TRUE(tail.endsWith(QChar(0xFFFD)));
    EXPECT_FALSE(tail.contains(u'x')) << "the standard output is not used";
  }
}

TEST_F(AgentsPageOverSshd, AnInstallThatPutsTheAgentOnThePathBringsItsRowBackInstalled) {
  fs::remove(home + "/.profile");
  ASSERT_NO_FATAL_FAILURE(openPage());
  EXPECT_EQ(state("claude"), QStringLiteral("Not installed"));
  const QString line = QStringLiteral("printf 'PATH=\"%s:$PATH\"; export PATH\\n' ") +
                       q(QString::fromStdString(vltest::FakeClaude::binDir())) + QStringLiteral(" > \"$HOME/.profile\"");
  const int before = refreshes;
  page->installProvider(installing("claude", line));
  ASSERT_NO_FATAL_FAILURE(waitForTheRefreshAfter(before));
  EXPECT_FALSE(link->setupMessage()) << link->setupMessage()->toStdString();
  EXPECT_EQ(shown(), (QStringList{"provider:claude=Installed, not signed in", "provider:codex=Not installed+"}));
  EXPECT_EQ(page->providerRow(pack("claude")).control, HostDetailView::ProviderRow::Control::signIn);
}

TEST_F(AgentsPageOverSshd, APathChangedOnTheServerIsSeenOnRefreshWithoutRestartingTheApp) {
  fs::remove(home + "/.profile");
  ASSERT_NO_FATAL_FAILURE(openPage());
  EXPECT_EQ(state("claude"), QStringLiteral("Not installed"));
  EXPECT_EQ(link->agentSetup(), AgentSetup::notInstalled);

  // the user puts the agent on the login PATH in a terminal of their own
  vltest::writeFile(home + "/.profile", "PATH=\"" + vltest::FakeClaude::binDir() + ":$PATH\"; export PATH\n", 0644);
  ownHome();
  const int before = refreshes;
  page->refresh();
  ASSERT_NO_FATAL_FAILURE(waitForTheRefreshAfter(before));
  EXPECT_EQ(state("claude"), QStringLiteral("Installed, not signed in"));
  EXPECT_EQ(link->agentSetup(), AgentSetup::notSignedIn);

  // and taken off it again: shown again on the Agents page
  fs::remove(home + "/.profile");
  page->showPage(HostDetailView::Page::chats());
  const int again = refreshes;
  page->showPage(HostDetailView::Page::agents());
  ASSERT_NO_FATAL_FAILURE(waitForTheRefreshAfter(again));
  EXPECT_EQ(state("claude"), QStringLiteral("Not installed"));
}

TEST_F(AgentsPageOverSshd, ASecretTheHostAgentRefusesShowsItsTextAndTheRowsComeBackAlsoWithThePageGone) {
  ASSERT_NO_FATAL_FAILURE(openPage());
  ProviderPack odd = pack("codex");
  odd.apiKeyName = QStringLiteral("lower case");
  page->pasteAPIKey(odd);
  ASSERT_NE(page->secretSheet(), nullptr);
  const int before = refreshes;
  page->secretSheet()->save(QStringLiteral("sk-proj-1"));
  page.reset();
  ASSERT_NO_FATAL_FAILURE(waitForTheRefreshAfter(before));
  ASSERT_NO_FATAL_FAILURE(openPage());
  EXPECT_EQ(shown(), (QStringList{"provider:claude=Installed, not signed in", "provider:codex=Not installed+",
                                  "message:invalid name or value"}));
  EXPECT_FALSE(fs::exists(home + "/.vlhost/env"));
}
