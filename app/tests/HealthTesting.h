// Fixtures of the health tests: a quiet health report to patch, a link over the fake core
// whose vlhost answers from a script per command, a notifier that records, temporary
// settings and the manual clock.
#pragma once

#include <QCoreApplication>
#include <QSettings>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "FakeCore.h"
#include "TestSupport.h"
#include "bridge/CoreQueue.h"
#include "link/HostLink.h"
#include "link/LocalNotifier.h"
#include "store/Clock.h"
#include "store/HostStore.h"
#include "store/Json.h"
#include "store/UserSettings.h"
#include "temp_dir.h"

namespace healthtest {

using namespace vl::app;

// A report with nothing to say.
inline const char* kQuietStatus = R"({
  "system": {"id": "debian", "name": "Debian GNU/Linux", "version": "12", "manager": "apt"},
  "updates": {"covered": true, "total": 0, "security": 0, "names": [], "checked": 0, "restart": false,
              "auto": "on", "unverified": []},
  "claude": {"installed": "2.0.1", "latest": "2.0.1"},
  "tools": [], "helper": "0.6.1", "adminWithoutPassword": false, "checks": []})";

// The quiet report with a JSON merge patch applied, as one reply line.
inline std::string statusLine(const std::string& patch) {
  Json s = parseJson(kQuietStatus);
  s.merge_patch(parseJson(patch));
  return s.dump();
}
inline HealthStatus status(const std::string& patch) { return HealthStatus::fromJson(parseJson(statusLine(patch))); }

// One project's security state as the host agent writes it.
inline std::string repoJson(bool alerts, bool fixes, int open, bool canChange, const std::string& name = "o/r") {
  return nlohmann::json{{"repo", name},   {"path", "/src/" + name}, {"alerts", alerts},
                        {"fixes", fixes}, {"open", open},          {"canChange", canChange}}
      .dump();
}

inline const char* kConnected =
    R"({"conn":41,"hostKey":{"type":"ssh-ed25519","fingerprint":"SHA256:abc","key":"AAAA","pinned":true},"ok":true})";

// The core's answer to an exec whose stdout is `out`.
inline std::string execReply(const std::string& out) {
  return nlohmann::json{{"ok", true}, {"stdout", out}, {"stderr", ""}, {"exitCode", 0}}.dump();
}

struct Note {
  QString title;
  QString body;
  QString identifier;
  bool operator==(const Note&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Note& n) {
    return os << "{" << n.title.toStdString() << " | " << n.body.toStdString() << " | " << n.identifier.toStdString()
              << "}";
  }
};

class RecordingNotifier : public Notifier {
 public:
  void notifyLocal(const QString& title, const QString& body, const QString& identifier) override {
    notes.push_back({title, body, identifier});
  }
  std::vector<Note> notes;
};

// A link to "box" over the fake core. vlhost's replies come from `replies`: the stdout of
// each command line after the program path, the last one of a list repeating; a command
// without replies gets the host agent's failure object. Every exec is noted with the
// clock's time.
class HealthWorld : public ::testing::Test {
 protected:
  struct Exec {
    std::string arguments;
    int32_t timeoutMs;
    WallTime at;
  };

  void SetUp() override {
    fakecore::reset();
    fakecore::script().connect = [](const std::string&, fakecore::SignCall) { return fakecore::Reply(kConnected); };
    fakecore::script().exec = [this](const fakecore::ExecCall& call) { return answer(call); };
    HostStore::Options o;
    o.arguments = QStringList{QStringLiteral("velmora"), QStringLiteral("--selftest-link")};
    store = std::make_unique<HostStore>(std::move(o));
    settings = std::make_unique<UserSettings>(QString::fromStdString(dir.file("settings.ini")));
    makeLink();
  }
  void TearDown() override {
    coreQueue()->waitForDone();
    QCoreApplication::processEvents();
    link.reset();
    store.reset();
  }

  void makeLink(const QString& name = QStringLiteral("box")) {
    Host h;
    h.id = QUuid::fromString(QStringLiteral("{6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b}"));
    h.name = name;
    h.hostname = QStringLiteral("127.0.0.1");
    HostLink::Options o;
    o.clock = &clock;
    o.settings = settings.get();
    o.notifier = &notifier;
    link = std::make_unique<HostLink>(h, *store, o);
    link->helperReady = true;
    link->setConnectStep([](HostLink& l) -> QCoro::Task<HostLink::Connection> {
      HostLink::Connection c = co_await SSHConnection::connect(ConnectConfig{});
      l.adoptConnection(c);
      l.setState(HostLink::State::connected());
      co_return c;
    });
  }
  void connect() {
    auto c = bridgetest::run(link->connection());
    ASSERT_TRUE(c.value) << c.errorText();
  }

  void reply(const std::string& arguments, std::vector<std::string> outs) {
    std::lock_guard lock(mu);
    replies[arguments] = std::move(outs);
  }
  std::vector<Exec> execs() {
    std::lock_guard lock(mu);
    return seen;
  }
  std::vector<std::string> commands() {
    std::vector<std::string> out;
    for (const Exec& e : execs()) out.push_back(e.arguments);
    return out;
  }

  // Forgets the replies, the execs seen and the seen-list.
  void forget() {
    {
      std::lock_guard lock(mu);
      replies.clear();
      seen.clear();
    }
    QSettings(settings->fileName(), QSettings::IniFormat).remove(UserSettings::healthSeenKey(link->host.id));
  }

  std::optional<QStringList> seenList() { return settings->healthSeen(link->host.id); }
  QString hostId() const { return uuidText(link->host.id); }

  vltest::TempDir dir{"vl-health"};
  ManualClock clock;
  RecordingNotifier notifier;
  std::unique_ptr<UserSettings> settings;
  std::unique_ptr<HostStore> store;
  std::unique_ptr<HostLink> link;

 private:
  fakecore::Reply answer(const fakecore::ExecCall& call) {
    static const std::string prefix = "\"$HOME/.local/bin/vlhost\" ";
    std::string arguments = call.command.rfind(prefix, 0) == 0 ? call.command.substr(prefix.size()) : call.command;
    std::lock_guard lock(mu);
    seen.push_back({arguments, call.timeoutMs, clock.now()});
    auto it = replies.find(arguments);
    if (it == replies.end() || it->second.empty()) {
      return fakecore::Reply(execReply(R"({"ok":false,"error":"no reply scripted"})" "\n"));
    }
    const std::string out = it->second.front();
    if (it->second.size() > 1) it->second.erase(it->second.begin());
    return fakecore::Reply(execReply(out + "\n"));
  }

  std::mutex mu;
  std::map<std::string, std::vector<std::string>> replies;
  std::vector<Exec> seen;
};

}  // namespace healthtest
