// The health, security and tool commands of the link: the exact command lines and limits,
// the results they make of the replies and the failures they pass on; against the fake
// core, and once for real with the built vlhost on This Computer.
#include <sys/utsname.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HealthTesting.h"
#include "HelperTesting.h"
#include "link/HelperRunner.h"

using namespace vl::app;
using bridgetest::run;
namespace fs = std::filesystem;

namespace {

using Call = std::function<QCoro::Task<std::string>(HostLink&)>;

// A call's outcome as text: its result, the failure's kind and text, or "decode".
std::string outcome(const bridgetest::Outcome<std::string>& out) {
  if (out.value) return *out.value;
  try {
    std::rethrow_exception(out.error);
  } catch (const DecodeError&) {
    return "decode";
  } catch (...) {
  }
  return helpertest::described(out.error);
}

std::string names(const QList<RepoSecurity>& repos) {
  std::string out;
  for (const RepoSecurity& r : repos) out += (out.empty() ? "" : ",") + r.repo.toStdString();
  return out;
}

Call health(bool fresh) {
  return [fresh](HostLink& l) -> QCoro::Task<std::string> {
    const HealthStatus s = co_await l.healthStatus(fresh);
    co_return "helper " + s.helper.toStdString();
  };
}
Call github(bool fresh) {
  return [fresh](HostLink& l) -> QCoro::Task<std::string> { co_return names(co_await l.repoSecurity(fresh)); };
}
Call fix(const char* id) {
  return [id](HostLink& l) -> QCoro::Task<std::string> {
    co_await l.fixCheck(QString::fromUtf8(id));
    co_return "done";
  };
}
Call dependabot(const char* repo) {
  return [repo](HostLink& l) -> QCoro::Task<std::string> {
    const std::optional<RepoSecurity> r = co_await l.turnOnDependabot(QString::fromUtf8(repo));
    co_return r ? r->repo.toStdString() : "none";
  };
}
Call tools(bool fresh) {
  return [fresh](HostLink& l) -> QCoro::Task<std::string> {
    const auto [system, list] = co_await l.toolStates(fresh);
    std::string out = system.manager.toStdString() + ":";
    for (const ToolState& t : list) out += " " + t.id.toStdString();
    co_return out;
  };
}

const std::string kToolsReply =
    R"({"system":{"id":"debian","name":"Debian","version":"12","manager":"apt"},"tools":[)"
    R"({"id":"git","name":"Git","kind":"apt","installed":true,"version":"2.39"},)"
    R"({"id":"node","name":"Node.js","kind":"npm","installed":false,"version":""}]})";

class HealthCommands : public healthtest::HealthWorld {};

}  // namespace

TEST_F(HealthCommands, EachSendsItsLineWithItsLimitAndMakesItsResult) {
  using healthtest::repoJson;
  const std::string two = "[" + repoJson(true, true, 0, true, "o/a") + "," + repoJson(false, false, -1, true, "o/b") + "]";
  struct Case {
    const char* name;
    Call call;
    std::string arguments;
    int32_t limit;
    std::string reply;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"health", health(false), "health status", 120000, healthtest::statusLine("{}"), "helper 0.6.1"},
      {"fresh health", health(true), "health status -fresh", 120000, healthtest::statusLine("{}"), "helper 0.6.1"},
      {"health that does not decode", health(false), "health status", 120000, R"({"system":{}})", "decode"},
      {"GitHub, its time not read", github(false), "health github", 120000, R"({"repos":)" + two + R"(,"at":1765800000})",
       "o/a,o/b"},
      {"fresh GitHub, no projects", github(true), "health github -fresh", 120000, R"({"repos":[]})", ""},
      {"GitHub without repos", github(false), "health github", 120000, R"({"at":1765800000})", "decode"},
      {"a fix, whatever else the reply holds", fix("ssh-root"), "health fix -id 'ssh-root'", 30000,
       R"({"ok":true,"restarted":"ssh"})", "done"},
      {"a refused fix", fix("ssh-root"), "health fix -id 'ssh-root'", 30000,
       R"({"ok":false,"error":"This fix needs the server's admin password."})",
       "failed: This fix needs the server's admin password."},
      {"a fix reply without ok", fix("x"), "health fix -id 'x'", 30000, R"({"restarted":"ssh"})", "decode"},
      {"a quote in the id", fix("it's"), "health fix -id 'it'\\''s'", 30000, R"({"ok":true})", "done"},
      {"Dependabot: the first project", dependabot("o/a"), "health dependabot -repo 'o/a'", 60000,
       R"({"ok":true,"repos":)" + two + "}", "o/a"},
      {"Dependabot: none listed", dependabot("o/a"), "health dependabot -repo 'o/a'", 60000, R"({"repos":[]})", "none"},
      {"Dependabot: a quote in the name", dependabot("o/it's"), "health dependabot -repo 'o/it'\\''s'", 60000,
       R"({"repos":[]})", "none"},
      {"tools", tools(false), "health tools", 90000, kToolsReply, "apt: git node"},
      {"fresh tools", tools(true), "health tools -fresh", 90000, kToolsReply, "apt: git node"},
      {"tools without a system", tools(false), "health tools", 90000, R"({"tools":[]})", "decode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reply(c.arguments, {c.reply});
    const size_t before = execs().size();
    EXPECT_EQ(outcome(run(c.call(*link))), c.result);
    const auto all = execs();
    ASSERT_EQ(all.size(), before + 1);
    EXPECT_EQ(all.back().arguments, c.arguments);
    EXPECT_EQ(all.back().timeoutMs, c.limit);
  }
  for (const fakecore::ExecCall& e : fakecore::execCalls()) EXPECT_TRUE(e.stdinNull) << e.command;
}

TEST_F(HealthCommands, TheInstallCheckComesFirstAndAFailedOneRunsNothing) {
  link->helperInstall().setReady(false);
  const std::string probe = "version 2>/dev/null; echo; uname -sm";
  reply(probe, {"\nPlan 9 mips"});
  EXPECT_EQ(outcome(run(health(false)(*link))), "unsupportedHost: This kind of host is not supported yet (Plan 9 mips).");
  EXPECT_EQ(commands(), std::vector<std::string>{probe});

  reply(probe, {"0.6.1\n\nLinux x86_64"});
  reply("health status", {healthtest::statusLine("{}")});
  EXPECT_EQ(outcome(run(health(false)(*link))), "helper 0.6.1");
  EXPECT_EQ(commands(), (std::vector<std::string>{probe, probe, "health status"}));
  EXPECT_TRUE(link->helperInstall().ready());
}

namespace {

}  // namespace

// The built vlhost on This Computer answers one "health status" that decodes and gives
// attention phrases; the system programs it asks are stand-ins, the npm registry a closed port.
TEST(HealthCommandsForReal, TheBuiltHostAgentsHealthStatus) {
  if (!helpertest::onAmd64()) GTEST_SKIP() << "the built vlhost is the amd64 build only on x86_64";
  ASSERT_TRUE(fs::exists(helpertest::builtVlhost())) << helpertest::builtVlhost();
  helpertest::LocalHome home;
  vltest::TempDir resources{"vl-health-res"};
  helpertest::package(helpertest::builtVlhost(), resources.path(), "vlhost-linux-amd64");
  for (const char* p : {"sudo", "systemctl", "ss", "docker", "last", "getent", "npm", "gh", "dnf", "needs-restarting"})
    home.shim(p, "#!/bin/sh\nexit 1\n");
  home.shim("apt-get", "#!/bin/sh\necho 'Inst bash [5.2.15-2] (5.2.15-2+b7 Debian-Security:12/stable-security [amd64])'\n");
  // the slow checks count as running already, so none starts behind the test's back
  fs::create_directories(home.path() + "/.vlhost/cache");
  vltest::writeFile(home.path() + "/.vlhost/cache/slow-checks.running", "");
  qputenv("VLHOST_NPM_REGISTRY", "https://127.0.0.1:1/");

  helpertest::LocalLink computer(resources.path());
  HostLink& link = computer.link;
  auto status = run(link.healthStatus(false));
  qunsetenv("VLHOST_NPM_REGISTRY");
  ASSERT_TRUE(status.value) << status.errorText();
  EXPECT_EQ(status.value->helper, QStringLiteral("0.6.1"));
  EXPECT_FALSE(status.value->system.id.isEmpty());
  EXPECT_EQ(status.value->updates.names, QStringList{QStringLiteral("bash")}) << "the apt-get stand-in answered";
  EXPECT_FALSE(status.value->checks.isEmpty());
}
