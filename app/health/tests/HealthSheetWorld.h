// The health sheets' test world: a real HostLink to "box" over the fake core whose vlhost
// answers from a script per command line (each answer may wait for its gate: a late reply),
// the manual clock the link and its hand-overs wait on, a recording notifier, temporary
// settings, and SheetActions that record what they are asked. Used by the GoogleTest and
// the Qt Quick Test programs alike.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FakeCore.h"
#include "bridge/CoreQueue.h"
#include "health/SheetActions.h"
#include "link/HostLink.h"
#include "link/LocalNotifier.h"
#include "store/Clock.h"
#include "store/HostStore.h"
#include "store/UserSettings.h"
#include "temp_dir.h"

namespace healthsheettest {

using namespace vl::app;

// A report with nothing to say; its system is "Debian GNU/Linux".
inline const char* kQuietStatus = R"({
  "system": {"id": "debian", "name": "Debian GNU/Linux", "version": "12", "manager": "apt"},
  "updates": {"covered": true, "total": 0, "security": 0, "names": [], "checked": 0, "restart": false,
              "auto": "on", "unverified": []},
  "claude": {"installed": "2.0.1", "latest": "2.0.1"},
  "tools": [], "helper": "0.6.1", "adminWithoutPassword": false, "checks": []})";

// The quiet report with a JSON merge patch applied, as one reply line.
inline std::string statusLine(const std::string& patch = "{}") {
  nlohmann::json s = nlohmann::json::parse(kQuietStatus);
  s.merge_patch(nlohmann::json::parse(patch));
  return s.dump();
}

// A survey reply of projects named `names`, each with alerts on and nothing open.
inline std::string reposLine(const std::vector<std::string>& names = {}) {
  nlohmann::json repos = nlohmann::json::array();
  for (const std::string& n : names)
    repos.push_back({{"repo", n}, {"path", "/src/" + n}, {"alerts", true}, {"fixes", true}, {"open", 0}, {"canChange", true}});
  return nlohmann::json{{"repos", repos}}.dump();
}

inline std::string failureLine(const std::string& error) { return nlohmann::json{{"ok", false}, {"error", error}}.dump(); }

class RecordingNotifier : public Notifier {
 public:
  void notifyLocal(const QString&, const QString&, const QString&) override { ++count; }
  int count = 0;
};

// What the recording actions were asked, one text each: "terminal <title> | <command>",
// "ask <title> | <prompt> | <folder or none>" or "tools".
struct ActionLog {
  QStringList calls;
};

inline SheetActions recordingActions(std::shared_ptr<ActionLog> log) {
  SheetActions a;
  a.runInTerminal = [log](const QString& title, const QString& command) {
    log->calls << QStringLiteral("terminal ") + title + QStringLiteral(" | ") + command;
  };
  a.ask = [log](const QString& title, const QString& prompt, const std::optional<QString>& folder) {
    log->calls << QStringLiteral("ask ") + title + QStringLiteral(" | ") + prompt + QStringLiteral(" | ") +
                      folder.value_or(QStringLiteral("none"));
  };
  a.openTools = [log] { log->calls << QStringLiteral("tools"); };
  return a;
}

class World {
 public:
  struct Exec {
    std::string arguments;
    int32_t timeoutMs;
  };
  struct Answer {
    std::string out;
    std::shared_ptr<fakecore::Gate> gate;  // none: at once
    bool raw = false;                      // out is the core's own reply (a failed exec)
  };

  World() {
    fakecore::reset();
    fakecore::script().connect = [](const std::string&, fakecore::SignCall) {
      return fakecore::Reply(
          R"({"conn":41,"hostKey":{"type":"ssh-ed25519","fingerprint":"SHA256:abc","key":"AAAA","pinned":true},"ok":true})");
    };
    fakecore::script().exec = [this](const fakecore::ExecCall& call) { return answer(call); };
    HostStore::Options o;
    o.arguments = QStringList{QStringLiteral("velmora"), QStringLiteral("--selftest-link")};
    store = std::make_unique<HostStore>(std::move(o));
    settings = std::make_unique<UserSettings>(QString::fromStdString(dir.file("settings.ini")));
    Host h;
    h.id = QUuid::fromString(QStringLiteral("{6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b}"));
    h.name = QStringLiteral("box");
    h.hostname = QStringLiteral("127.0.0.1");
    HostLink::Options lo;
    lo.clock = &clock;
    lo.settings = settings.get();
    lo.notifier = &notifier;
    link = std::make_shared<HostLink>(h, *store, lo);
    link->helperReady = true;
    link->setConnectStep([](HostLink& l) -> QCoro::Task<HostLink::Connection> {
      HostLink::Connection c = co_await SSHConnection::connect(ConnectConfig{});
      l.adoptConnection(c);
      l.setState(HostLink::State::connected());
      co_return c;
    });
  }
  ~World() {
    // A load keeps its own link past its page, so its next call may still be on the way:
    // let the calls settle, or they reach the fake core as the next world scripts it.
    for (int still = 0; still < 3;) {
      const size_t seen = execs().size();
      openAll();
      coreQueue()->waitForDone();
      QCoreApplication::processEvents();
      still = execs().size() == seen ? still + 1 : 0;
    }
    link.reset();
    store.reset();
    fakecore::reset();
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Appends answers for a command line (after the program path); the last one repeats.
  void reply(const std::string& arguments, const std::string& out, std::shared_ptr<fakecore::Gate> gate = nullptr) {
    std::lock_guard lock(mu_);
    replies_[arguments].push_back({out, std::move(gate), false});
  }
  // The core's own reply instead of the command's output: a lost connection, a time-out.
  void replyRaw(const std::string& arguments, const std::string& coreReply) {
    std::lock_guard lock(mu_);
    replies_[arguments].push_back({coreReply, nullptr, true});
  }
  // An answer that waits until its gate opens.
  std::shared_ptr<fakecore::Gate> late(const std::string& arguments, const std::string& out) {
    auto gate = std::make_shared<fakecore::Gate>();
    {
      std::lock_guard lock(mu_);
      gates_.push_back(gate);
    }
    reply(arguments, out, gate);
    return gate;
  }
  std::vector<Exec> execs() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  std::vector<std::string> commands() {
    std::vector<std::string> out;
    for (const Exec& e : execs()) out.push_back(e.arguments);
    return out;
  }
  void openAll() {
    std::vector<std::shared_ptr<fakecore::Gate>> gates;
    {
      std::lock_guard lock(mu_);
      gates = gates_;
    }
    for (auto& g : gates) g->open();
  }

  vltest::TempDir dir{"vl-health-sheet"};
  ManualClock clock;
  RecordingNotifier notifier;
  std::unique_ptr<UserSettings> settings;
  std::unique_ptr<HostStore> store;
  std::shared_ptr<HostLink> link;
  std::shared_ptr<ActionLog> log = std::make_shared<ActionLog>();

 private:
  fakecore::Reply answer(const fakecore::ExecCall& call) {
    static const std::string prefix = "\"$HOME/.local/bin/vlhost\" ";
    const std::string arguments = call.command.rfind(prefix, 0) == 0 ? call.command.substr(prefix.size()) : call.command;
    Answer a{failureLine("no reply scripted"), nullptr, false};
    {
      std::lock_guard lock(mu_);
      seen_.push_back({arguments, call.timeoutMs});
      auto it = replies_.find(arguments);
      if (it != replies_.end() && !it->second.empty()) {
        a = it->second.front();
        if (it->second.size() > 1) it->second.pop_front();
      }
    }
    if (a.gate) a.gate->wait();
    if (a.raw) return fakecore::Reply(a.out);
    return fakecore::Reply(
        nlohmann::json{{"ok", true}, {"stdout", a.out + "\n"}, {"stderr", ""}, {"exitCode", 0}}.dump());
  }

  std::mutex mu_;
  std::map<std::string, std::deque<Answer>> replies_;
  std::vector<Exec> seen_;
  std::vector<std::shared_ptr<fakecore::Gate>> gates_;
};

}  // namespace healthsheettest
