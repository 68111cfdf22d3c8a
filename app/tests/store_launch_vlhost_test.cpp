// The launch flag string as the built host agent reads it: "agent start" through a shell
// line, as the app sends it, with the fake coding agent on a temporary HOME.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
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
