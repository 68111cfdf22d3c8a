// The launch flag string as the built host agent reads it: "agent start" through a shell
// line, as the app sends it, with the fake coding agent on a temporary HOME.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <optional>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_claude.h"
#include "process.h"
#include "store/LaunchOptions.h"
#include "store/Shell.h"

using namespace vl::app;
using nlohmann::json;

namespace {

std::string vlhostPath() {
  const char* dir = std::getenv("VL_TEST_BUILD_DIR");
  return std::string(dir && *dir ? dir : VL_BINARY_DIR) + "/host-agent/vlhost";
}

class LaunchFlagsOnVlhost : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int64_t pid : supervisors) {
      const std::string cmd = vltest::readFile("/proc/" + std::to_string(pid) + "/cmdline");
      if (cmd.find(std::string("agent\0supervise\0", 16)) != std::string::npos) kill(static_cast<pid_t>(pid), SIGKILL);
    }
    for (const auto& r : fake.runs()) kill(-json::parse(r)["pgid"].get<int>(), SIGKILL);
  }

  // "agent start" with the options' flag string, run by a shell like every command the app sends.
  json start(const LaunchOptions& o) {
    const QString line = q(QString::fromStdString(vlhostPath())) + QStringLiteral(" agent start -id a1 -dir ") +
                         q(QString::fromStdString(proj)) + o.helperFlags();
    auto r = vltest::run({"/bin/sh", "-c", line.toStdString()}, "", {"HOME=" + home.path(), "SHELL=/bin/sh"});
    json j = json::parse(r.out, nullptr, false);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    if (j.is_object() && j.contains("state")) supervisors.push_back(j["state"]["pid"].get<int64_t>());
    return j.is_discarded() ? json() : j;
  }
  std::string status() {
    json s = json::parse(vltest::readFile(home.path() + "/.vlhost/agents/a1/state.json"), nullptr, false);
    return s.is_object() ? s.value("status", "") : "";
  }

  vltest::TempDir home{"vl-store-launch"};
  std::string proj = home.path() + "/proj dir";
  vltest::FakeClaude fake{home.path()};
  std::vector<int64_t> supervisors;
};

}  // namespace

TEST_F(LaunchFlagsOnVlhost, ArgumentsAndVariablesArriveExactlyAndOrderDoesNotRestart) {
  ASSERT_EQ(vltest::run({"mkdir", "-p", proj}).status, 0);
  LaunchOptions o;
  o.permission = QStringLiteral("acceptEdits");
  o.claudeArgs = QStringLiteral("--append-system-prompt \"it's /srv/a b\" --x='/a  b' 'q\"'");
  o.env = QStringLiteral("VL_PATHS=/srv/a b:/o'k\nVL_QUOTE=it's \"q\" \\ /x");

  json first = start(o);
  ASSERT_TRUE(first.value("ok", false)) << first;
  EXPECT_FALSE(first.contains("already"));
  ASSERT_EVENTUALLY(fake.runs().size() == 1);
  json run = json::parse(fake.runs()[0]);
  std::vector<std::string> argv = run["argv"];
  auto at = std::find(argv.begin(), argv.end(), "--append-system-prompt");
  ASSERT_NE(at, argv.end()) << run["argv"];
  EXPECT_EQ(std::vector<std::string>(at, argv.end()),
            (std::vector<std::string>{"--append-system-prompt", "it's /srv/a b", "--x=/a  b", "q\"", "--add-dir",
                                      home.path() + "/.vlhost/uploads"}));
  EXPECT_EQ(run["env"]["VL_PATHS"], "/srv/a b:/o'k");
  EXPECT_EQ(run["env"]["VL_QUOTE"], "it's \"q\" \\ /x");
  ASSERT_EVENTUALLY(status() == "idle");

  // the same variables in the other order: the same bytes, so the running agent is kept
  LaunchOptions reordered = o;
  reordered.env = QStringLiteral("VL_QUOTE=it's \"q\" \\ /x\n\nVL_PATHS=/srv/a b:/o'k");
  ASSERT_EQ(reordered.helperFlags(), o.helperFlags());
  json second = start(reordered);
  EXPECT_EQ(second.value("already", false), true) << second;
  EXPECT_EQ(second["state"]["pid"], first["state"]["pid"]);
  EXPECT_EQ(fake.runs().size(), 1u);
}

namespace {

// What the host agent answers to the options' flag string; "agent list" checks the extra
// options and variables like every sub-command and starts nothing.
std::string refusalOnVlhost(const LaunchOptions& o, const std::string& home) {
  const QString line = q(QString::fromStdString(vlhostPath())) + QStringLiteral(" agent list") + o.helperFlags();
  const auto r = vltest::run({"/bin/sh", "-c", line.toStdString()}, "", {"HOME=" + home, "SHELL=/bin/sh"});
  const json j = json::parse(r.out, nullptr, false);
  if (r.status == 0) return std::string();
  return j.is_object() ? j.value("code", "unreadable") : "unreadable: " + r.out + r.err;
}

QString repeated(const QString& piece, int times) {
  QStringList out;
  for (int i = 0; i < times; ++i) out << piece;
  return out.join(u' ');
}

}  // namespace

TEST_F(LaunchFlagsOnVlhost, TheSheetRefusesExactlyWhatTheHostAgentRefuses) {
  struct Case {
    const char* name;
    QString args;
    std::optional<QString> env;
    const char* refusal;  // the host agent's code, empty when it takes them
  };
  QStringList names25;
  for (int i = 0; i < 25; ++i) names25 << QStringLiteral("VL_%1=x").arg(i);
  const QStringList names24 = names25.mid(0, 24);
  const QString same25 = repeated(QStringLiteral("VL_SAME=x\n"), 25);
  const Case cases[] = {
      {"plain", QStringLiteral("--model opus --verbose"), QStringLiteral("VL_A=1"), ""},
      {"24 options", repeated(QStringLiteral("--v"), 24), std::nullopt, ""},
      {"25 options", repeated(QStringLiteral("--v"), 25), std::nullopt, "bad_args"},
      {"an empty option", QStringLiteral("--model ''"), std::nullopt, "bad_args"},
      {"400 bytes", QStringLiteral("--x=") + QString(198, QChar(0xE9)), std::nullopt, ""},
      {"401 bytes", QStringLiteral("--x=") + QString(198, QChar(0xE9)) + u'y', std::nullopt, "bad_args"},
      {"a line feed inside quotes", QStringLiteral("'a\nb'"), std::nullopt, "bad_args"},
      {"a carriage return", QStringLiteral("a\rb"), std::nullopt, "bad_args"},
      {"reserved", QStringLiteral("--model opus --resume"), std::nullopt, "bad_args"},
      {"reserved with a value", QStringLiteral("--permission-mode=plan"), std::nullopt, "bad_args"},
      {"reserved short", QStringLiteral("-c"), std::nullopt, "bad_args"},
      {"only like a reserved one", QStringLiteral("--continue-later --model=-p -pp"), std::nullopt, ""},
      {"24 variables", QString(), names24.join(u'\n'), ""},
      {"25 variables", QString(), names25.join(u'\n'), "bad_env"},
      {"one name 25 times", QString(), same25, ""},
      {"a forbidden name", QString(), QStringLiteral("VL_A=1\nPS4=+"), "bad_env"},
      {"forbidden in lower case", QString(), QStringLiteral("ld_preload=/x.so"), "bad_env"},
      {"a DYLD_ name", QString(), QStringLiteral("dyld_insert_libraries=/x"), "bad_env"},
      {"like a forbidden one", QString(), QStringLiteral("PS5=x\nENVY=1\nLD_PRELOADED=1"), ""},
      {"600 bytes", QString(), QStringLiteral("VL_V=") + QString(300, QChar(0xE9)), ""},
      {"601 bytes", QString(), QStringLiteral("VL_V=") + QString(300, QChar(0xE9)) + u'y', "bad_env"},
      {"a NUL in a value", QString(), QStringLiteral("VL_V=a") + QChar(u'\0') + u'b', "bad_env"},
      {"a name the app leaves out", QString(), QStringLiteral("1A=x\nA B=y"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchOptions o;
    o.claudeArgs = c.args;
    o.env = c.env;
    const std::string code = refusalOnVlhost(o, home.path());
    ASSERT_EQ(code, c.refusal);
    const std::string want = c.refusal;
    EXPECT_EQ(o.argsProblem().has_value(), want == "bad_args");
    EXPECT_EQ(o.envProblem().has_value(), want == "bad_env");
  }
}
