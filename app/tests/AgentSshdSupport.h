// Agent models over the test sshd with the built vlhost and the fake coding agent in a git
// repo of the test's remote HOME ("repo"), the agent named "chat1".
#pragma once

#include <QCoreApplication>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HelperSshdSupport.h"
#include "fake_claude.h"
#include "sessions/AgentSessionModel.h"
#include "store/Clock.h"
#include "store/UserSettings.h"
#include "temp_dir.h"
#include "wait.h"

namespace agenttest {

using namespace vl::app;
using bridgetest::run;
using bridgetest::spinUntil;
namespace fs = std::filesystem;
using helpertest::HelperOverSshd;
using SKind = AgentSessionStatus::Kind;

// Notes each record with the line count it was taken at: a count that does not rise marks
// a new generation, and a line taken twice would show as a record seen twice. With
// `interpret`, the records are also given their meaning.
class CountingModel : public AgentSessionModel {
 public:
  CountingModel(SessionTarget t, std::shared_ptr<HostLink> link, Clock* clock, bool interpret)
      : AgentSessionModel(std::move(t), std::move(link), clock), interpret_(interpret) {}
  struct Taken {
    Json record;
    int64_t received;
  };
  std::vector<Taken> taken;

  bool saw(const std::string& type, const std::string& subtype = "") const {
    return std::any_of(taken.begin(), taken.end(), [&](const Taken& t) {
      return t.record.value("type", "") == type && (subtype.empty() || t.record.value("subtype", "") == subtype);
    });
  }
  int restarts() const {
    int n = 0;
    for (size_t i = 1; i < taken.size(); ++i) n += taken[i].received <= taken[i - 1].received;
    return n;
  }

 protected:
  void handleRecord(const Json& record) override {
    taken.push_back({record, received()});
    if (interpret_) AgentSessionModel::handleRecord(record);
  }

 private:
  bool interpret_;
};

class AgentsOverSshd : public HelperOverSshd {
 protected:
  void SetUp() override {
    HelperOverSshd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    shared = std::shared_ptr<HostLink>(link.get(), [](HostLink*) {});
    fake = std::make_unique<vltest::FakeClaude>(home);
    repo = home + "/repo";
    fs::create_directories(repo);
    const auto g = vltest::run({"git", "-C", repo, "init", "-q"});
    ASSERT_EQ(g.status, 0) << g.err;
    ownHome();
  }
  void TearDown() override {
    if (model && model->stream()) model->stream()->close();
    model.reset();
    // The supervisor ends with its agent; an agent still held is stopped here (only this
    // test's: tests running beside it share the remote user), also when the test's last
    // step dropped the link's connection.
    if (link && fs::exists(home + "/.vlhost/agents/chat1")) vlhost("agent stop -id chat1");
    HelperOverSshd::TearDown();
  }

  void script(const std::vector<std::string>& actions) {
    fake->script(actions);
    ownHome();
  }
  std::string vlhost(const std::string& arguments, std::optional<QByteArray> input = std::nullopt) {
    SSHConnection::Ptr c = connection();
    if (!c) return "no connection";
    auto r = run(c->exec(helperCommandLine(QString::fromStdString(arguments)), input, 60000));
    return r.value ? r.value->stdoutText.toStdString() : r.errorText();
  }
  void startAgent() {
    ASSERT_EQ(install(), "ok");
    const std::string out = vlhost("agent start -id chat1 -dir '" + repo + "'");
    ASSERT_NE(out.find("\"state\""), std::string::npos) << out;
  }
  // One input line to the agent through its supervisor.
  void send(const std::string& line) {
    const std::string out = vlhost("agent send -id chat1", QByteArray::fromStdString(line + "\n"));
    ASSERT_NE(out.find("true"), std::string::npos) << out;
  }
  void say(const std::string& text) {
    send(R"({"type":"user","message":{"role":"user","content":")" + text + "\"}}");
  }
  CountingModel& attach() {
    if (!model) {
      SessionTarget t;
      t.name = QStringLiteral("chat1");
      t.path = QString::fromStdString(repo);
      model = std::make_unique<CountingModel>(t, shared, &clock, interpret);
      model->setSettings(&settings);
    }
    model->connect();
    EXPECT_TRUE(spinUntil([&] { return model->status().kind() != SKind::starting; }));
    return *model;
  }
  bool offline() {
    return spinUntil([&] { return model->status().kind() == SKind::offline; });
  }
  std::vector<std::string> eventLines() const {
    return vltest::fileLines(home + "/.vlhost/agents/chat1/events.jsonl");
  }
  // The agent's own lines that the model took, by their "n".
  std::vector<int> numbers() const {
    std::vector<int> out;
    for (const auto& t : model->taken)
      if (t.record.contains("n")) out.push_back(t.record["n"].get<int>());
    return out;
  }

  std::shared_ptr<HostLink> shared;
  std::unique_ptr<vltest::FakeClaude> fake;
  std::string repo;
  ManualClock clock;
  bool interpret = false;
  vltest::TempDir settingsDir{"vl-agent-settings"};
  UserSettings settings{QString::fromStdString(settingsDir / "settings.ini")};
  std::unique_ptr<CountingModel> model;
};

}  // namespace agenttest
