// Qt Quick Test program of the main window: gives the QML tests `windows`, which makes a
// window controller over a real store on a temporary folder (in-memory keyring) and a
// real registry whose chats are real agent sessions on links of the fake core (its host
// agent takes their input; a test writes their attach stream and reads what they sent) and
// whose terminals are stand-ins, and lets a test set what a link publishes. Its `vaultKeys`
// is the vault key's part of the app's scene over the same store.
#include <QDBusConnection>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaEnum>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QRegularExpression>
#include <QVariantMap>
#include <QtQuickTest/quicktest.h>

#include <QCoro/QCoroSignal>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "AgentCallsTesting.h"
#include "FakeCore.h"
#include "HealthFixtures.h"
#include "LaunchTestSupport.h"
#include "VaultKeyScene.h"
#include "WindowTestSupport.h"
#include "bridge/CoreQueue.h"
#include "sessions/AgentSessionModel.h"
#include "sessions/ChatItem.h"
#include "settings/SettingsView.h"
#include "store/HostStore.h"
#include "store/UserSettings.h"
#include "terminal/TerminalView.h"
#include "window/HostDetailView.h"
#include "window/RootController.h"

Q_IMPORT_QML_PLUGIN(Velmora_WindowPlugin)

using namespace vl::app;

namespace {

QStringList bundledPicturesInSources() {
  static const QRegularExpression picture(QStringLiteral("\"(qrc:/[^\"\\\\]+\\.(?:svg|png))\""));
  const QString app = QStringLiteral(VL_SOURCE_DIR "/app");
  QStringList out;
  for (QDirIterator it(app, {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
    const QString path = it.next();
    if (path.contains(QStringLiteral("/tests/"))) continue;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QString text = QString::fromUtf8(f.readAll());
    for (auto m = picture.globalMatch(text); m.hasNext();)
      out << path.mid(app.size() + 1) + QStringLiteral(": ") + m.next().captured(1);
  }
  return out;
}

}  // namespace

class Windows : public QObject {
  Q_OBJECT
  Q_PROPERTY(vl::app::RootController* root READ root NOTIFY made)
  Q_PROPERTY(QObject* vaultKeys READ vaultKeys NOTIFY made)

 public:
  ~Windows() override { reset(); }

  RootController* root() const { return root_.get(); }
  QObject* vaultKeys() const { return vaultKeys_.get(); }

  // A fresh window over a fresh store: `servers` plain servers ("box1", "box2", …, or
  // the texts of `names`, in the groups of `groups`), access requests of the devices named
  // in `requests` for box1 (me@box1.example), and
  // `lastHost` (an index into them) as "lastHostID", and `sealed` (a passphrase: another
  // computer's key sealed under it is in the sync folder). The window belongs to this object.
  Q_INVOKABLE QObject* make(const QVariantMap& spec) {
    reset();
    scriptHostAgent();
    fx_ = std::make_unique<launchtest::StoreOnDisk>();
    settings_ = std::make_unique<UserSettings>(QString::fromStdString(fx_->dir.file("app.conf")));
    QList<Host> saved;
    for (int i = 0; i < spec.value(QStringLiteral("servers")).toInt(); ++i) {
      Host h;
      h.hostname = QStringLiteral("box%1.example").arg(i + 1);
      h.name = QStringLiteral("box%1").arg(i + 1);
      h.user = QStringLiteral("me");
      const QVariantList names = spec.value(QStringLiteral("names")).toList();
      if (i < names.size()) h.name = names[i].toString();
      const QVariantList groups = spec.value(QStringLiteral("groups")).toList();
      if (i < groups.size()) h.group = groups[i].toString();
      fx_->store->saveHost(h);
      saved << h;
    }
    for (const QVariant& device : spec.value(QStringLiteral("requests")).toList()) {
      AccessRequest r;
      r.hostname = QStringLiteral("box1.example");
      r.user = QStringLiteral("me");
      r.deviceName = device.toString();
      r.keyLine = QStringLiteral("ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAy velmora:") + r.deviceName;
      r.id = makeRequestID(r.hostname, r.user, r.port, r.deviceName);
      r.requested = fx_->store->clock().nowDateTime();
      fx_->store->saveRequest(r);
    }
    if (spec.contains(QStringLiteral("lastHost")))
      settings_->setLastHostID(saved.value(spec.value(QStringLiteral("lastHost")).toInt()).id.toString(QUuid::WithoutBraces).toUpper());
    vaultKeys_ = std::make_unique<windowtest::VaultKeyScene>(*fx_->store);
    if (spec.contains(QStringLiteral("sealed"))) {
      vaultKeys_->plantSealedKey(spec.value(QStringLiteral("sealed")).toString());
      vaultKeys_->refresh();
    }
    RootController::Options o;
    // "agentChats": chats go over the page's own (offline) link; else each over a link of
    // its own to the fake core, which connects at once
    const bool agentChats = spec.value(QStringLiteral("agentChats")).toBool();
    o.factory.emplace(SessionModelFactory{[this, agentChats](const SessionTarget& t, std::shared_ptr<HostLink> link)
                                              -> std::shared_ptr<RegisteredAgentSession> {
                                            if (!agentChats) {
                                              HostLink::Options lo;
                                              lo.settings = settings_.get();
                                              auto own = std::make_shared<HostLink>(link->host(), *fx_->store, lo);
                                              healthtest::connectOverFakeCore(*own);
                                              link = std::move(own);
                                            }
                                            auto chat = std::make_shared<AgentSessionModel>(t, std::move(link));
                                            chat->setSettings(settings_.get());
                                            lastChat_ = chat.get();
                                            // a shared pointer owns it; handed to a test, the engine must never collect
                                            // it
                                            QQmlEngine::setObjectOwnership(chat.get(), QQmlEngine::CppOwnership);
                                            return chat;
                                          },
                                          [this](const SessionTarget& t, std::shared_ptr<HostLink>) {
                                            auto terminal = std::make_shared<windowtest::StandInTerminal>(t);
                                            lastTerminal_ = terminal.get();
                                            QQmlEngine::setObjectOwnership(terminal.get(), QQmlEngine::CppOwnership);
                                            return terminal;
                                          }});
    o.devicePublicKey = [] { return QString(); };
    o.settingsView = [this](QObject* parent) {
      return new SettingsView(*settings_, *fx_->store, fx_->check,
                              QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                            QStringLiteral("window-no-bus")),
                              parent);
    };
    o.ownerCheck = &fx_->check;
    // Every link is offline: its refresh ends at once with "offline", or once the test
    // lets go of the links it holds.
    holdLinks_ = spec.value(QStringLiteral("holdLinks")).toBool();
    o.pageLink = [this](HostLink& link) {
      link.setConnectStep([this](HostLink& l) -> QCoro::Task<HostLink::Connection> {
        if (holdLinks_) co_await qCoro(this, &Windows::linksReleased);
        l.setState(HostLinkState::failed(QStringLiteral("offline")));
        throw std::runtime_error("offline");
        co_return HostLink::Connection();
      });
    };
    root_ = std::make_unique<RootController>(*fx_->store, *settings_, nullptr, std::move(o));
    QQmlEngine::setObjectOwnership(root_.get(), QQmlEngine::CppOwnership);
    emit made();
    return root_.get();
  }

  // The owner's prompt: whether it asks, with what reason, and the answer ("" cancels).
  Q_INVOKABLE bool ownerAsking() const { return fx_ && fx_->prompt.active(); }
  Q_INVOKABLE QString ownerReason() const { return fx_ ? fx_->prompt.reason() : QString(); }
  Q_INVOKABLE void answerOwner(const QString& typed) {
    fx_->answer(typed.isEmpty() ? std::nullopt : std::optional<QString>(typed));
  }
  // Held links go on (and fail).
  Q_INVOKABLE void releaseLinks() {
    holdLinks_ = false;
    emit linksReleased();
  }
  Q_INVOKABLE int pendingRequests() const { return fx_ ? int(fx_->store->pendingRequests(QString()).size()) : 0; }
  // The vault folder turns into a file and a change is saved: the store shows its failure.
  Q_INVOKABLE void breakVault() {
    const QString folder = QString::fromStdString(fx_->dir.file("data/Velmora"));
    QDir().rename(folder, folder + QStringLiteral(".away"));
    QFile blocker(folder);
    if (blocker.open(QIODevice::WriteOnly)) blocker.close();
    if (!fx_->store->requests().isEmpty()) fx_->store->saveRequest(fx_->store->requests().first());
  }

  // The chat session made last, and the terminal.
  Q_INVOKABLE QObject* lastChat() const { return lastChat_; }
  Q_INVOKABLE QObject* lastTerminal() const { return lastTerminal_; }

  // What the chats asked since the last clearCalls: "connect" per attach stream opened,
  // then their input in order ("send <text>", "decide <request> allow|deny", "interrupt").
  Q_INVOKABLE QStringList chatCalls() const {
    QStringList out;
    for (size_t i = opensMark_; i < fakecore::shellOpens().size(); ++i) out << QStringLiteral("connect");
    return out + windowtest::agentSends(execsMark_);
  }
  Q_INVOKABLE void clearCalls() {
    opensMark_ = fakecore::shellOpens().size();
    execsMark_ = fakecore::execCalls().size();
  }
  // One agent line (a JSON text) into the last chat's attach stream.
  Q_INVOKABLE void feedChat(const QString& line) {
    if (lastChat_) lastChat_->consumeStream(line.toUtf8() + '\n');
  }
  // The last chat's status by its case's name ("offline", "idle", ...).
  Q_INVOKABLE QString chatStatus() const {
    if (!lastChat_) return QString();
    const auto kind = static_cast<int>(lastChat_->status().kind());
    return QString::fromLatin1(QMetaEnum::fromType<AgentSessionStatus::Kind>().valueToKey(kind));
  }
  Q_INVOKABLE void setChatWorking(bool on) {
    if (lastChat_) lastChat_->setStatus(on ? AgentSessionStatus::working() : AgentSessionStatus::idle());
  }
  // Every open attach stream ends, as when the host agent's attach ends.
  Q_INVOKABLE void endChatStreams() {
    const auto opens = fakecore::shellOpens();
    for (size_t i = endedStreams_; i < opens.size(); ++i) opens[i].closed(1, 0, "", opens[i].ctx);
    endedStreams_ = opens.size();
  }
  // The selected server's cached slash commands: one, `name`; and how many the last chat has.
  Q_INVOKABLE void cacheCommand(const QString& name) {
    if (root_ && root_->hostSelection())
      settings_->setSlashCommands(*root_->hostSelection(), encodeSlashCommands({SlashCommand{name, QString()}}));
  }
  Q_INVOKABLE int chatCommands() const { return lastChat_ ? int(lastChat_->commands().size()) : 0; }

  // A snippet in the window's store.
  Q_INVOKABLE void addSnippet(const QString& name, const QString& text) {
    fx_->store->saveSnippet(Snippet::make(name, text));
  }
  Q_INVOKABLE int snippetCount() const { return fx_ ? int(fx_->store->snippets().size()) : 0; }
  // The app as if run inside Flatpak (views made from now on see it).
  Q_INVOKABLE void setSandboxed(bool on) {
    if (on) qputenv("FLATPAK_ID", "org.example.Velmora");
    else qunsetenv("FLATPAK_ID");
  }

  // Saved servers, as the store has them.
  // "file: url" of every bundled picture (a "qrc:" SVG or PNG) the app's QML sources name
  // (tests left out); this program holds every module's resources.
  Q_INVOKABLE QStringList bundledPictures() const { return bundledPicturesInSources(); }
  // A variable of the test's environment; empty when unset.
  Q_INVOKABLE QString environment(const QString& name) const { return qEnvironmentVariable(name.toUtf8().constData()); }
  Q_INVOKABLE int hostCount() const { return fx_ ? int(fx_->store->hosts().size()) : 0; }
  Q_INVOKABLE QString pinnedFingerprint(int index) const {
    return fx_->store->hosts().value(index).pinnedFingerprint.value_or(QString());
  }
  Q_INVOKABLE QString lastHostID() const { return settings_->lastHostID(); }
  Q_INVOKABLE void removeHostBehindTheWindow(int index) { fx_->store->removeHost(fx_->store->hosts().value(index).id); }

  // What the selected server's link publishes: its state ("confirmHostKey", "failed",
  // "connected"), its message, and one chat (with a prompt-less target) or none.
  Q_INVOKABLE void setLinkState(const QString& kind, const QString& message = QString()) {
    HostLink* link = selectedLink();
    if (!link) return;
    if (kind == QLatin1String("confirmHostKey"))
      link->setState(HostLinkState::confirmHostKey(
          HostKeyInfo{QStringLiteral("ssh-ed25519"), QStringLiteral("SHA256:Zm9vYmFy"), QStringLiteral("AAAAC3kkey"), false}));
    else if (kind == QLatin1String("failed")) link->setState(HostLinkState::failed(message));
    else {
      // connected by hand has no connection behind it: a health check already ran, so the
      // home page's background check does not try to connect
      if (!link->healthAttention()) link->setHealthAttention(QStringList{});
      link->setState(HostLinkState::connected());
    }
  }
  Q_INVOKABLE void addChat(const QString& title) {
    HostLink* link = selectedLink();
    if (!link) return;
    claudeUnlessKnown(*link);
    ChatInfo c;
    c.id = QStringLiteral("chat-") + title;
    c.dir = QStringLiteral("/home/me/app");
    c.title = title;
    link->setChats(link->chats() + QList<ChatInfo>{c});
  }
  // One more git project on the selected server.
  Q_INVOKABLE void addProject(const QString& path) {
    if (HostLink* link = selectedLink()) link->setRepos(link->repos() + QList<RepoInfo>{RepoInfo{path, QStringLiteral("main"), 0}});
  }
  // The selected server's info: known (an empty record) or none.
  Q_INVOKABLE void setHostInfo(bool known) {
    if (HostLink* link = selectedLink()) link->setHostInfo(known ? std::optional<HostInfo>(HostInfo{}) : std::nullopt);
  }
  // The selected server's info names Claude Code, or names no tool at all.
  Q_INVOKABLE void setClaude(bool installed) {
    if (HostLink* link = selectedLink()) link->setHostInfo(claudeInfo(installed));
  }
  // The selected server's host agent problem, or none for an empty text.
  Q_INVOKABLE void setHelperProblem(const QString& text) {
    if (HostLink* link = selectedLink())
      link->setHelperProblem(text.isEmpty() ? std::nullopt : std::optional<QString>(text));
  }
  // The terminal session (a stand-in) and the agent session the registry holds for a
  // target of the selected server, by name; null when it holds none.
  Q_INVOKABLE QObject* storedTerminal(const QString& name) const {
    if (!root_ || !root_->hostSelection()) return nullptr;
    return dynamic_cast<QObject*>(root_->registry().sessions().value(sessionKey(*root_->hostSelection(), name)).get());
  }
  Q_INVOKABLE QObject* storedChat(const QString& name) const {
    if (!root_ || !root_->hostSelection()) return nullptr;
    return dynamic_cast<QObject*>(
        root_->registry().agentSessions().value(sessionKey(*root_->hostSelection(), name)).get());
  }
  // Opens a target on the selected server: "chat" (a chat in /home/me/app), "project"
  // (a shell-only project there), "folder" (a folder that is neither), "home" (no folder).
  Q_INVOKABLE void openTarget(const QString& kind, const QString& title) {
    if (!root_ || !root_->hostSelection()) return;
    SessionTarget t;
    t.hostID = *root_->hostSelection();
    t.name = kind + QStringLiteral("-") + sanitizedSessionName(title);
    t.title = title;
    if (kind != QLatin1String("home")) t.path = QStringLiteral("/home/me/app");
    t.chat = kind == QLatin1String("chat");
    t.shellOnly = kind == QLatin1String("project");
    root_->setTarget(t);
  }
  // Hides one chat id on the selected server, or nothing with an empty id.
  Q_INVOKABLE void hideChat(const QString& id) {
    if (!root_ || !root_->hostSelection()) return;
    HiddenItems h = fx_->store->hidden(*root_->hostSelection());
    h.chats = id.isEmpty() ? QStringList() : QStringList{id};
    fx_->store->saveHidden(h);
  }
  // The host page's chat alerts: the chat being renamed or deleted, or a problem text.
  Q_INVOKABLE void presentChatAlert(const QString& field, const QString& text) {
    HostDetailView* page = root_ ? root_->hostPage() : nullptr;
    if (!page) return;
    ChatInfo c;
    c.id = QStringLiteral("c-1");
    c.title = text;
    if (field == QLatin1String("renaming")) page->setRenaming(c);
    else if (field == QLatin1String("deleting")) page->setDeleting(c);
    else page->setChatProblem(text);
  }
  // A running agent's chat on the link of saved server `index`.
  Q_INVOKABLE void addRunningAgent(int index, const QString& title) {
    if (!root_) return;
    const std::shared_ptr<HostLink> link = root_->registry().links().value(fx_->store->hosts().value(index).id);
    if (!link) return;
    ChatInfo c;
    c.id = QStringLiteral("agent-") + title;
    c.dir = QStringLiteral("/home/me/app");
    c.title = title;
    c.agent = c.id;
    c.status = QStringLiteral("working");
    claudeUnlessKnown(*link);
    link->setChats(link->chats() + QList<ChatInfo>{c});
  }
  Q_INVOKABLE QString hostID(int index) const {
    return fx_ ? fx_->store->hosts().value(index).id.toString(QUuid::WithoutBraces).toUpper() : QString();
  }
  // Opens a new chat on the selected server that carries a prompt.
  Q_INVOKABLE void openChatWithPrompt(const QString& prompt) {
    if (!root_ || !root_->hostSelection()) return;
    SessionTarget t;
    t.hostID = *root_->hostSelection();
    t.name = QStringLiteral("n-prompted");
    t.title = QStringLiteral("New chat");
    t.path = QStringLiteral("/home/me/app");
    t.chat = true;
    t.prompt = prompt;
    if (HostLink* link = selectedLink()) claudeUnlessKnown(*link);
    root_->setTarget(t);
  }

  Q_INVOKABLE void reset() {
    releaseLinks();
    root_.reset();
    endCoreCalls();
    vaultKeys_.reset();
    lastChat_ = nullptr;
    lastTerminal_ = nullptr;
    settings_.reset();
    fx_.reset();
  }

 signals:
  void made();
  void linksReleased();

 private:
  static HostInfo claudeInfo(bool installed) {
    HostInfo info;
    if (installed) info.tools.insert(QStringLiteral("claude"), ToolInfo{});
    return info;
  }
  // Chats open as chats on a server whose info is not known yet: Claude Code is there.
  static void claudeUnlessKnown(HostLink& link) {
    if (!link.hostInfo()) link.setHostInfo(claudeInfo(true));
  }

  // The host agent of the chats' links: their history is empty, their input taken, and an
  // attach stream opens and stays open until the test or the reset ends it.
  void scriptHostAgent() {
    fakecore::reset();
    opensMark_ = execsMark_ = endedStreams_ = 0;
    healthtest::scriptConnect();
    fakecore::script().exec = [](const fakecore::ExecCall& c) {
      return windowtest::answerAgentInput(c, [](const fakecore::ExecCall& call) -> fakecore::Reply {
        if (call.command.find(" chats read ") != std::string::npos)
          return windowtest::agentReply(R"({"messages":[],"ok":true,"truncated":false})");
        return windowtest::agentReply(R"({"ok":true})");
      });
    };
    fakecore::script().shellOpen = [this](const fakecore::ShellOpenCall&) {
      return fakecore::Reply(R"({"ok":true,"shell":)" + std::to_string(++shells_) + "}");
    };
  }
  // The chats' calls on their way end, then their streams, before the links and the
  // store they hold go.
  void endCoreCalls() {
    for (int round = 0; round < 3; ++round) {
      QElapsedTimer waited;
      waited.start();
      while ((fakecore::liveReplies() > 0 || coreQueue()->activeThreadCount() > 0) && waited.elapsed() < 10000)
        QCoreApplication::processEvents();
      endChatStreams();
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
  }

  HostLink* selectedLink() const {
    if (!root_ || !root_->hostPage()) return nullptr;
    return root_->hostPage()->link().get();
  }

  bool holdLinks_ = false;
  std::unique_ptr<launchtest::StoreOnDisk> fx_;
  std::unique_ptr<UserSettings> settings_;
  std::unique_ptr<RootController> root_;
  std::unique_ptr<windowtest::VaultKeyScene> vaultKeys_;
  QPointer<AgentSessionModel> lastChat_;
  QObject* lastTerminal_ = nullptr;
  size_t opensMark_ = 0;
  size_t execsMark_ = 0;
  size_t endedStreams_ = 0;
  std::atomic<int> shells_{0};
};

class Setup : public QObject {
  Q_OBJECT
 public slots:
  void qmlEngineAvailable(QQmlEngine* engine) {
    engine->addImportPath(QStringLiteral("qrc:/"));
    engine->rootContext()->setContextProperty(QStringLiteral("windows"), &windows_);
  }
  void cleanupTestCase() {
    windows_.reset();
    windows_.setSandboxed(false);
  }

 private:
  Windows windows_;
};

QUICK_TEST_MAIN_WITH_SETUP(main_window, Setup)

#include "quick_main.moc"
