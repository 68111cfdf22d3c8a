// Fixtures of the health tests: a quiet health report to patch, a link over the fake core
// whose vlhost answers from a script per command, a notifier that records, temporary
// settings and the manual clock. The pieces without GoogleTest are in HealthFixtures.h.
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
#include "HealthFixtures.h"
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
    scriptConnect();
    fakecore::script().exec = [this](const fakecore::ExecCall& call) { return answer(call); };
    store = selftestStore();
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
    HostLink::Options o;
    o.clock = &clock;
    o.settings = settings.get();
    o.notifier = &notifier;
    link = std::make_unique<HostLink>(boxHost(name), *store, o);
    connectOverFakeCore(*link);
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
    QSettings(settings->fileName(), QSettings::IniFormat).remove(UserSettings::healthSeenKey(link->host().id));
  }

  std::optional<QStringList> seenList() { return settings->healthSeen(link->host().id); }
  QString hostId() const { return uuidText(link->host().id); }

  vltest::TempDir dir{"vl-health"};
  ManualClock clock;
  RecordingNotifier notifier;
  std::unique_ptr<UserSettings> settings;
  std::unique_ptr<HostStore> store;
  std::unique_ptr<HostLink> link;

 private:
  fakecore::Reply answer(const fakecore::ExecCall& call) {
    const std::string arguments = vlhostArguments(call.command);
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
