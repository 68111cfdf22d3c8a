// Qt Quick Test program of the chat screen: the Velmora.Conversation and Velmora.Chat
// modules, the app's settings in a temporary XDG_CONFIG_HOME (given to the tests as
// `settings`), and `screenTest`, which makes agent sessions on the fake core's link and
// chat views over them, writes agent lines into a session's attach stream, sets its status
// and reads the host agent commands and stdin that the screen's clicks produced.
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QObject>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QVariantList>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "../../../tests/HealthFixtures.h"
#include "../../../tests/SettingsTestSetup.h"
#include "FakeCore.h"
#include "sessions/AgentChatView.h"
#include "sessions/AgentSessionModel.h"
#include "store/Clock.h"
#include "store/HostStore.h"
#include "store/UserSettings.h"
#include "wait.h"

Q_IMPORT_QML_PLUGIN(Velmora_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Velmora_ChatPlugin)

using namespace vl::app;
using fakecore::Reply;

namespace {

std::string execReply(const std::string& out, int code = 0) {
  return nlohmann::json{{"ok", true}, {"stdout", out + "\n"}, {"stderr", ""}, {"exitCode", code}}.dump();
}

}  // namespace

class ScreenTest : public QObject {
  Q_OBJECT

 public:
  ScreenTest() {
    store_ = healthtest::selftestStore();
  }
  ~ScreenTest() override { drop(); }

  // `count` fresh sessions ("chat", "chat1", …; with a title, and the starting prompt
  // unless empty), each with a chat view; the sessions and views of earlier tests go. The
  // agents count as running, so responses go out at once. Returns the views.
  Q_INVOKABLE QVariantList make(const QString& title, const QString& prompt, int count = 1) {
    drop();
    fakecore::reset();
    healthtest::scriptConnect();
    fakecore::script().exec = [](const fakecore::ExecCall& c) {
      if (c.command.find("agent start") != std::string::npos)
        return Reply(execReply(R"({"ok":true,"state":{"status":"idle"}})"));
      return Reply(execReply(R"({"ok":true})"));
    };
    // an attach stream opens and stays open until the test closes it
    fakecore::script().shellOpen = [this](const fakecore::ShellOpenCall&) {
      return Reply(R"({"ok":true,"shell":)" + std::to_string(++shells_) + "}");
    };
    Host h;
    h.hostname = QStringLiteral("127.0.0.1");
    link_ = std::make_shared<HostLink>(h, *store_);
    healthtest::connectOverFakeCore(*link_);
    QVariantList out;
    for (int i = 0; i < count; ++i) {
      SessionTarget t;
      t.name = i == 0 ? QStringLiteral("chat") : QStringLiteral("chat%1").arg(i);
      t.title = title;
      t.path = QStringLiteral("/srv/app");
      t.chat = true;
      if (!prompt.isEmpty()) t.prompt = prompt;
      models_.push_back(std::make_unique<AgentSessionModel>(t, link_, &clock_));
      models_.back()->setSettings(&commandSettings_);
      models_.back()->setRunning(true);
      out.append(QVariant::fromValue<QObject*>(newView(int(models_.size()) - 1)));
    }
    return out;
  }
  // One more chat view over session `n`.
  Q_INVOKABLE QObject* newView(int n = 0) {
    views_.push_back(std::make_unique<AgentChatView>(models_.at(size_t(n)).get(), &clock_));
    QQmlEngine::setObjectOwnership(views_.back().get(), QQmlEngine::CppOwnership);
    return views_.back().get();
  }
  Q_INVOKABLE QObject* session(int n = 0) const { return models_.at(size_t(n)).get(); }
  // Ends every open attach stream as a dropped connection would.
  Q_INVOKABLE void closeStreams() { closeOpen(-1); }
  Q_INVOKABLE void advance(int ms) { clock_.advance(std::chrono::milliseconds(ms)); }
  // A variable of the test's environment; empty when unset.
  Q_INVOKABLE QString environment(const QString& name) const { return qEnvironmentVariable(name.toUtf8().constData()); }

  // One agent line (a JSON text) into the attach stream.
  Q_INVOKABLE void feed(const QString& line) { models_.front()->consumeStream(line.toUtf8() + '\n'); }
  // The host agent's echo of a user message, after its checkpoint when `commit` is given.
  Q_INVOKABLE void echoUser(const QString& text, const QString& commit) {
    if (!commit.isEmpty())
      feed(QString::fromStdString(
          nlohmann::json{{"type", "vlhost"}, {"subtype", "checkpoint"}, {"commit", commit.toStdString()}}.dump()));
    feed(QString::fromStdString(nlohmann::json{{"type", "vlhost"},
                                               {"subtype", "input"},
                                               {"line",
                                                {{"type", "user"},
                                                 {"message", {{"role", "user"}, {"content", text.toStdString()}}}}}}
                                    .dump()));
  }
  Q_INVOKABLE void notices(int n) {
    for (int i = 0; i < n; ++i) models_.front()->appendItem(ChatItem::Notice{QStringLiteral("notice %1").arg(i)});
  }
  Q_INVOKABLE void trim(int keep) { models_.front()->trimItems(keep); }
  // "failed" (with `message`), "offline", "starting", "reconnecting", "idle", "working" or
  // "waiting".
  Q_INVOKABLE void setStatus(const QString& name, const QString& message = {}, int n = 0) {
    using S = AgentSessionStatus;
    AgentSessionModel* m = models_.at(size_t(n)).get();
    if (name == QLatin1String("failed")) m->setStatus(S::failed(message));
    else if (name == QLatin1String("offline")) m->setStatus(S::offline());
    else if (name == QLatin1String("starting")) m->setStatus(S::starting());
    else if (name == QLatin1String("reconnecting")) m->setStatus(S::reconnecting());
    else if (name == QLatin1String("idle")) m->setStatus(S::idle());
    else if (name == QLatin1String("working")) m->setStatus(S::working());
    else if (name == QLatin1String("waiting")) m->setStatus(S::waiting());
  }
  // The turn started `seconds` ago.
  Q_INVOKABLE void workingFor(int seconds) {
    models_.front()->setWorkingSince(clock_.nowDateTime().addSecs(-seconds));
  }
  Q_INVOKABLE void setTasks(const QStringList& subjects) {
    QList<AgentTask> list;
    for (const QString& s : subjects) list.append({QString::number(list.size() + 1), s, std::nullopt,
                                                   AgentTask::State::pending, std::nullopt});
    models_.front()->setTasks(list);
  }
  Q_INVOKABLE void becomeActive() { emit qGuiApp->applicationStateChanged(Qt::ApplicationActive); }
  Q_INVOKABLE void becomeInactive() { emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive); }

  // How many host agent commands held `words`, and how many streams were opened.
  Q_INVOKABLE int commandCount(const QString& words) const {
    int n = 0;
    for (const auto& c : fakecore::execCalls()) n += c.command.find(words.toStdString()) != std::string::npos;
    return n;
  }
  Q_INVOKABLE QStringList commands(const QString& words) const {
    QStringList out;
    for (const auto& c : fakecore::execCalls())
      if (c.command.find(words.toStdString()) != std::string::npos) out << QString::fromStdString(c.command);
    return out;
  }
  Q_INVOKABLE int streamsOpened() const { return int(fakecore::shellOpens().size()); }
  // Every record handed to "agent send", in order, as JSON texts.
  Q_INVOKABLE QStringList sent() const {
    QStringList out;
    for (const auto& c : fakecore::execCalls()) {
      if (c.command.find("agent send") == std::string::npos) continue;
      size_t start = 0;
      while (start < c.stdinData.size()) {
        const size_t nl = c.stdinData.find('\n', start);
        out << QString::fromStdString(c.stdinData.substr(start, nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
      }
    }
    return out;
  }
  // What the server's info says of Claude Code: "missing", "signedOut", "ready", or
  // "unknown" (no info yet).
  Q_INVOKABLE void setAgent(const QString& state) {
    if (state == u"unknown") {
      link_->setHostInfo(std::nullopt);
      return;
    }
    HostInfo info;
    info.version = QStringLiteral("1");
    if (state != u"missing") info.tools.insert(QStringLiteral("claude"), ToolInfo{QStringLiteral("/usr/bin/claude"), QStringLiteral("1.0")});
    info.signedIn.insert(QStringLiteral("claude"), state == u"ready");
    link_->setHostInfo(info);
  }
  // Gives the view its way to Set up Claude, which counts the times it is taken.
  Q_INVOKABLE void offerSetUp(QObject* view) {
    if (auto* v = qobject_cast<AgentChatView*>(view)) v->setSetUpAgent([this] { ++setUps_; });
  }
  Q_INVOKABLE int setUps() const { return setUps_; }
  Q_INVOKABLE QString agentSetup() const {
    switch (link_->agentSetup()) {
      case AgentSetup::unknown: return QStringLiteral("unknown");
      case AgentSetup::notInstalled: return QStringLiteral("notInstalled");
      case AgentSetup::notSignedIn: return QStringLiteral("notSignedIn");
      case AgentSetup::ready: return QStringLiteral("ready");
    }
    return QString();
  }
  Q_INVOKABLE QString clipboard() const { return QGuiApplication::clipboard()->text(); }
  Q_INVOKABLE void setClipboard(const QString& text) { QGuiApplication::clipboard()->setText(text); }

 private:
  void drop() {
    views_.clear();
    vltest::waitUntil([] {
      QCoreApplication::processEvents();
      return fakecore::liveReplies() == 0;
    });
    models_.clear();
    closeOpen(1);
    closedStreams_ = 0;
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    link_.reset();
  }
  // Ends the streams not ended yet, each once.
  void closeOpen(int64_t code) {
    const auto opens = fakecore::shellOpens();
    for (size_t i = closedStreams_; i < opens.size(); ++i) opens[i].closed(code, 0, "", opens[i].ctx);
    closedStreams_ = opens.size();
  }

  QTemporaryDir settingsDir_;
  UserSettings commandSettings_{settingsDir_.filePath(QStringLiteral("commands.ini"))};
  ManualClock clock_;
  std::unique_ptr<HostStore> store_;
  std::shared_ptr<HostLink> link_;
  int setUps_ = 0;
  std::vector<std::unique_ptr<AgentSessionModel>> models_;
  std::vector<std::unique_ptr<AgentChatView>> views_;
  std::atomic<int> shells_{0};
  size_t closedStreams_ = 0;
};

class Setup : public SettingsTestSetup {
 public:
  Setup() : SettingsTestSetup(QStringLiteral("screenTest"), [](UserSettings&) { return std::make_unique<ScreenTest>(); }) {}
};

QUICK_TEST_MAIN_WITH_SETUP(screen, Setup)

#include "../../../tests/moc_SettingsTestSetup.cpp"
#include "quick_main.moc"
