// Qt Quick Test program of the composer and the suggestion list: the Velmora.Conversation
// and Velmora.Chat modules, the app's settings in a temporary XDG_CONFIG_HOME (given to the
// tests as `settings`), and `composerTest`, which makes chat views over one session on the
// fake core (a target with a folder), moves their manual clock on, holds or fails uploads,
// answers file searches, reads what was sent and plays an input method's composition.
#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QObject>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QVariantList>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <mutex>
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

class ComposerTest : public QObject {
  Q_OBJECT

 public:
  ComposerTest() {
    fakecore::reset();
    healthtest::scriptConnect();
    fakecore::script().exec = [this](const fakecore::ExecCall& c) { return answer(c); };
    fakecore::script().shellOpen = [this](const fakecore::ShellOpenCall&) {
      return Reply(R"({"ok":true,"shell":)" + std::to_string(++shells_) + "}");
    };
    store_ = healthtest::selftestStore();
    Host h;
    h.hostname = QStringLiteral("127.0.0.1");
    link_ = std::make_shared<HostLink>(h, *store_);
    healthtest::connectOverFakeCore(*link_);
    SessionTarget t;
    t.name = QStringLiteral("chat");
    t.path = QStringLiteral("/srv/app");
    model_ = std::make_unique<AgentSessionModel>(t, link_, &clock_);
    model_->setSettings(&commandSettings_);
  }
  ~ComposerTest() override {
    release();
    views_.clear();
    vltest::waitUntil([] {
      QCoreApplication::processEvents();
      return fakecore::liveReplies() == 0;
    });
    model_.reset();
    for (const auto& c : fakecore::shellOpens()) c.closed(1, 0, "", c.ctx);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    link_.reset();
    store_.reset();
  }

  // A fresh chat view over the session; the views of earlier tests go.
  Q_INVOKABLE QObject* makeView() {
    release();
    views_.clear();
    views_.push_back(std::make_unique<AgentChatView>(model_.get(), &clock_));
    QQmlEngine::setObjectOwnership(views_.back().get(), QQmlEngine::CppOwnership);
    return views_.back().get();
  }
  Q_INVOKABLE void advance(int ms) { clock_.advance(std::chrono::milliseconds(ms)); }
  // The session's slash commands, each as [name, detail].
  Q_INVOKABLE void setCommands(const QVariantList& pairs) {
    QList<SlashCommand> list;
    for (const QVariant& p : pairs) list.append({p.toList().value(0).toString(), p.toList().value(1).toString()});
    model_->setCommands(list);
  }
  Q_INVOKABLE void attach(QObject* view, const QString& name) {
    if (auto* v = qobject_cast<AgentChatView*>(view)) v->pending()->append({QUuid::createUuid(), name, "x"});
  }
  // Every "project files" search answers these paths.
  Q_INVOKABLE void answerFiles(const QStringList& paths) {
    std::vector<std::string> list;
    for (const QString& p : paths) list.push_back(p.toStdString());
    std::lock_guard<std::mutex> g(lock_);
    files_ = nlohmann::json{{"files", list}, {"ok", true}}.dump();
  }
  // Uploads wait until release(); with `fail` they then fail as a dropped server would.
  Q_INVOKABLE void holdUploads(bool fail) {
    std::lock_guard<std::mutex> g(lock_);
    gate_ = std::make_shared<fakecore::Gate>();
    failUploads_ = fail;
  }
  Q_INVOKABLE void release() {
    std::shared_ptr<fakecore::Gate> gate;
    {
      std::lock_guard<std::mutex> g(lock_);
      gate = std::exchange(gate_, nullptr);
    }
    if (gate) gate->open();
  }
  Q_INVOKABLE void stopFailing() {
    std::lock_guard<std::mutex> g(lock_);
    failUploads_ = false;
  }
  Q_INVOKABLE int uploadsWaiting() const {
    std::lock_guard<std::mutex> g(lock_);
    return gate_ ? gate_->arrivals() : 0;
  }
  // How many host agent commands held `words`.
  Q_INVOKABLE int commandCount(const QString& words) const {
    int n = 0;
    for (const auto& c : fakecore::execCalls()) n += c.command.find(words.toStdString()) != std::string::npos;
    return n;
  }
  // The user messages' texts handed to "agent send", in order.
  Q_INVOKABLE QStringList sentTexts() const {
    QStringList out;
    for (const auto& c : fakecore::execCalls()) {
      if (c.command.find("agent send") == std::string::npos) continue;
      size_t start = 0;
      while (start < c.stdinData.size()) {
        const size_t nl = c.stdinData.find('\n', start);
        const auto record = nlohmann::json::parse(c.stdinData.substr(start, nl - start), nullptr, false);
        if (record.is_object() && record.value("type", "") == "user")
          out << QString::fromStdString(record["message"]["content"].get<std::string>());
        start = nl + 1;
      }
    }
    return out;
  }
  // An input method's composition in progress (`preedit`), or ended with `commit`.
  Q_INVOKABLE void compose(QObject* item, const QString& preedit) {
    QInputMethodEvent e(preedit, {});
    QCoreApplication::sendEvent(item, &e);
  }
  Q_INVOKABLE void commit(QObject* item, const QString& text) {
    QInputMethodEvent e;
    e.setCommitString(text);
    QCoreApplication::sendEvent(item, &e);
  }

 private:
  Reply answer(const fakecore::ExecCall& c) {
    std::shared_ptr<fakecore::Gate> gate;
    bool fail = false;
    std::string files;
    {
      std::lock_guard<std::mutex> g(lock_);
      gate = gate_;
      fail = failUploads_;
      files = files_;
    }
    if (c.command.find("fs attach") != std::string::npos) {
      if (gate) gate->wait();
      if (fail)
        return Reply(execReply(R"({"code":"x","error":"connection lost","ok":false})", 1));
      return Reply(execReply(R"({"ok":true,"path":"/up/)" + std::to_string(++uploads_) + R"(","size":1})"));
    }
    if (c.command.find("project files") != std::string::npos) return Reply(execReply(files));
    if (c.command.find("agent start") != std::string::npos)
      return Reply(execReply(R"({"ok":true,"state":{"status":"idle"}})"));
    return Reply(execReply(R"({"ok":true})"));
  }

  QTemporaryDir settingsDir_;
  UserSettings commandSettings_{settingsDir_.filePath(QStringLiteral("commands.ini"))};
  ManualClock clock_;
  std::unique_ptr<HostStore> store_;
  std::shared_ptr<HostLink> link_;
  std::unique_ptr<AgentSessionModel> model_;
  std::vector<std::unique_ptr<AgentChatView>> views_;
  mutable std::mutex lock_;
  std::shared_ptr<fakecore::Gate> gate_;
  bool failUploads_ = false;
  std::string files_ = R"({"files":[],"ok":true})";
  std::atomic<int> uploads_{0};
  std::atomic<int> shells_{0};
};

class Setup : public SettingsTestSetup {
 public:
  Setup() : SettingsTestSetup(QStringLiteral("composerTest"), [](UserSettings&) { return std::make_unique<ComposerTest>(); }) {}
};

QUICK_TEST_MAIN_WITH_SETUP(composer, Setup)

#include "../../../tests/moc_SettingsTestSetup.cpp"
#include "quick_main.moc"
