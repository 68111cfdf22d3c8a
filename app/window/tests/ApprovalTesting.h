// Access requests and the servers that approve them, for the approval banners' tests: key
// lines of other devices, requests seeded into a real store, and saved servers whose links
// connect through the fake core and whose vlhost adds the key, finds it already there,
// refuses it, or cannot be reached. While `hold` is set, links wait to connect until the
// test lets them go.
#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoro/QCoroSignal>

#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "FakeCore.h"
#include "HealthTesting.h"
#include "link/HostLink.h"
#include "store/AccessRequest.h"
#include "store/HostStore.h"

namespace approvaltest {

// 44 base64 characters.
inline const QString kKey = QStringLiteral("AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAy");

inline QString keyLine(const QString& device, const QString& key = kKey) {
  return QStringLiteral("ecdsa-sha2-nistp256 ") + key + QStringLiteral(" velmora:") + device;
}

// A request of `device` for me@hostname:port, made now, saved in `store`.
inline vl::app::AccessRequest seed(vl::app::HostStore& store, const QString& device,
                                   const QString& hostname = QStringLiteral("box.example"), int64_t port = 22) {
  vl::app::AccessRequest r;
  r.hostname = hostname;
  r.user = QStringLiteral("me");
  r.port = port;
  r.deviceName = device;
  r.keyLine = keyLine(device);
  r.id = vl::app::makeRequestID(r.hostname, r.user, r.port, r.deviceName);
  r.requested = store.clock().nowDateTime();
  store.saveRequest(r);
  return r;
}

class ScriptedServers : public QObject {
  Q_OBJECT
 public:
  // What a saved server does with "keys add".
  enum class Server { adds, already, refuses, unreachable };

  // Takes over the fake core's connect and exec.
  ScriptedServers() {
    fakecore::script().connect = [this](const std::string&, fakecore::SignCall) {
      const nlohmann::json hostKey{{"type", "ssh-ed25519"}, {"fingerprint", "SHA256:abc"}, {"key", "AAAA"}, {"pinned", true}};
      return fakecore::Reply(nlohmann::json{{"conn", ++conns_}, {"hostKey", hostKey}, {"ok", true}}.dump());
    };
    fakecore::script().exec = [this](const fakecore::ExecCall& call) { return answer(call); };
  }
  ~ScriptedServers() override { release(); }

  // A saved server with that behaviour (user "me").
  vl::app::Host save(vl::app::HostStore& store, const QString& name, Server behaviour, int64_t port = 22,
                     const QString& hostname = QStringLiteral("box.example")) {
    vl::app::Host h;
    h.name = name;
    h.hostname = hostname;
    h.user = QStringLiteral("me");
    h.port = port;
    set(h, behaviour);
    store.saveHost(h);
    return h;
  }
  void set(const vl::app::Host& h, Server behaviour) {
    std::lock_guard lock(mu_);
    behaviours_[h.id] = behaviour;
  }
  // The window's link maker: every link connects as its server's script says.
  void script(vl::app::HostLink& l) {
    l.helperInstall().setReady(true);
    l.setConnectStep([this](vl::app::HostLink& k) -> QCoro::Task<vl::app::HostLink::Connection> {
      const QUuid id = k.host().id;
      const QString name = k.host().name;
      if (hold) co_await qCoro(this, &ScriptedServers::released);
      Server b;
      {
        std::lock_guard lock(mu_);
        b = behaviours_.at(id);
      }
      if (b == Server::unreachable) {
        k.setState(vl::app::HostLinkState::failed(QStringLiteral("offline")));
        throw std::runtime_error("offline");
      }
      vl::app::HostLink::Connection c = co_await vl::app::SSHConnection::connect(vl::app::ConnectConfig{});
      {
        std::lock_guard lock(mu_);
        connOf_[c->id()] = {name, b};
      }
      k.adoptConnection(c);
      k.setState(vl::app::HostLink::State::connected());
      co_return c;
    });
  }
  // Held links go on.
  void release() {
    hold = false;
    emit released();
  }
  // The servers "keys add" ran on, in order, with what each got on stdin.
  std::vector<std::pair<QString, std::string>> added() {
    std::lock_guard lock(mu_);
    return keysAdd_;
  }

  bool hold = false;

 signals:
  void released();

 private:
  fakecore::Reply answer(const fakecore::ExecCall& call) {
    std::lock_guard lock(mu_);
    const auto [name, b] = connOf_.at(call.conn);
    std::string out = R"({"ok":false,"error":"no reply scripted"})";
    if (call.command.find("keys add") != std::string::npos) {
      keysAdd_.emplace_back(name, call.stdinData);
      const std::string keys = R"("keys":[{"device":"laptop","key":"AAAA","type":"ecdsa-sha2-nistp256"}],"ok":true})";
      out = R"({"code":"bad_key","error":"not a device key line","ok":false})";
      if (b == Server::adds) out = "{" + keys;
      if (b == Server::already) out = R"({"already":true,)" + keys;
    }
    return fakecore::Reply(healthtest::execReply(out + "\n"));
  }

  std::mutex mu_;
  std::atomic<int> conns_{0};
  std::map<QUuid, Server> behaviours_;
  std::map<int64_t, std::pair<QString, Server>> connOf_;
  std::vector<std::pair<QString, std::string>> keysAdd_;
};

}  // namespace approvaltest
