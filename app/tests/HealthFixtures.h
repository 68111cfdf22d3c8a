// The health tests' shared pieces without GoogleTest, so that the Qt Quick Test programs can
// use them too: the quiet health report to patch, the host agent's reply lines, a notifier
// that records, and the link to "box" over the fake core with its vlhost command lines.
#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FakeCore.h"
#include "link/HostLink.h"
#include "link/LocalNotifier.h"
#include "store/HostStore.h"
#include "store/Json.h"

namespace healthtest {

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
  Json s = parseJson(kQuietStatus);
  s.merge_patch(parseJson(patch));
  return s.dump();
}
inline HealthStatus status(const std::string& patch) { return HealthStatus::fromJson(parseJson(statusLine(patch))); }

// One project's security state as the host agent writes it.
inline Json repoObject(bool alerts, bool fixes, int open, bool canChange, const std::string& name = "o/r") {
  return Json{{"repo", name},   {"path", "/src/" + name}, {"alerts", alerts},
              {"fixes", fixes}, {"open", open},          {"canChange", canChange}};
}
inline std::string repoJson(bool alerts, bool fixes, int open, bool canChange, const std::string& name = "o/r") {
  return repoObject(alerts, fixes, open, canChange, name).dump();
}

// The host agent's failure object.
inline std::string failureLine(const std::string& error) { return Json{{"ok", false}, {"error", error}}.dump(); }

inline const char* kConnected =
    R"({"conn":41,"hostKey":{"type":"ssh-ed25519","fingerprint":"SHA256:abc","key":"AAAA","pinned":true},"ok":true})";

// The core's answer to an exec whose stdout is `out`.
inline std::string execReply(const std::string& out) {
  return Json{{"ok", true}, {"stdout", out}, {"stderr", ""}, {"exitCode", 0}}.dump();
}

// An exec's command line after the program path of vlhost.
inline std::string vlhostArguments(const std::string& command) {
  static const std::string prefix = "\"$HOME/.local/bin/vlhost\" ";
  return command.rfind(prefix, 0) == 0 ? command.substr(prefix.size()) : command;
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

// The fake core connects at once, with a pinned host key.
inline void scriptConnect() {
  fakecore::script().connect = [](const std::string&, fakecore::SignCall) { return fakecore::Reply(kConnected); };
}

// A host store as the self-test link runs it.
inline std::unique_ptr<HostStore> selftestStore() {
  HostStore::Options o;
  o.arguments = QStringList{QStringLiteral("velmora"), QStringLiteral("--selftest-link")};
  return std::make_unique<HostStore>(std::move(o));
}

// The server "box" (or `name`) at 127.0.0.1.
inline Host boxHost(const QString& name = QStringLiteral("box")) {
  Host h;
  h.id = QUuid::fromString(QStringLiteral("{6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b}"));
  h.name = name;
  h.hostname = QStringLiteral("127.0.0.1");
  return h;
}

// The link's helper is in place and it connects straight over the fake core.
inline void connectOverFakeCore(HostLink& link) {
  link.helperInstall().setReady(true);
  link.setConnectStep([](HostLink& l) -> QCoro::Task<HostLink::Connection> {
    HostLink::Connection c = co_await SSHConnection::connect(ConnectConfig{});
    l.adoptConnection(c);
    l.setState(HostLink::State::connected());
    co_return c;
  });
}

}  // namespace healthtest
