// The health sheets' test world: a real HostLink to "box" over the fake core whose vlhost
// answers from a script per command line (each answer may wait for its gate: a late reply),
// the manual clock the link and its hand-overs wait on, a recording notifier, temporary
// settings, and SheetActions that record what they are asked. Used by the GoogleTest and
// the Qt Quick Test programs alike, so it takes the health tests' pieces from
// HealthFixtures.h, which is free of GoogleTest.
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
#include "HealthFixtures.h"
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

using healthtest::failureLine;
using healthtest::RecordingNotifier;
using healthtest::statusLine;

// Lets the answers on their way arrive, and what they start run.
inline void settle() {
  for (int i = 0; i < 5; ++i) {
    coreQueue()->waitForDone();
    QCoreApplication::processEvents();
  }
}

// A survey reply of projects named `names`, each with alerts on and nothing open.
inline std::string reposLine(const std::vector<std::string>& names = {}) {
  nlohmann::json repos = nlohmann::json::array();
  for (const std::string& n : names)
    repos.push_back(healthtest::repoObject(true, true, 0, true, n));
  return nlohmann::json{{"repos", repos}}.dump();
}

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
    healthtest::scriptConnect();
    fakecore::script().exec = [this](const fakecore::ExecCall& call) { return answer(call); };
    store = healthtest::selftestStore();
    settings = std::make_unique<UserSettings>(QString::fromStdString(dir.file("settings.ini")));
    HostLink::Options lo;
    lo.clock = &clock;
    lo.settings = settings.get();
    lo.notifier = &notifier;
    link = std::make_shared<HostLink>(healthtest::boxHost(), *store, lo);
    healthtest::connectOverFakeCore(*link);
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
    const std::string arguments = healthtest::vlhostArguments(call.command);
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
    return fakecore::Reply(healthtest::execReply(a.out + "\n"));
  }

  std::mutex mu_;
  std::map<std::string, std::deque<Answer>> replies_;
  std::vector<Exec> seen_;
  std::vector<std::shared_ptr<fakecore::Gate>> gates_;
};

}  // namespace healthsheettest
