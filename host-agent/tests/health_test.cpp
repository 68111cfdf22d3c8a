// The health command through the built binary: dispatch, the status report's
// parallel parts, the repairs and the detached slow run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <map>

#include <nlohmann/json.hpp>

#include "vlhost_fixture.h"
#include "wait.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

void write(const fs::path& p, const std::string& s, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
  fs::permissions(p, perms);
}
using vlhost_test::readText;

struct Server {
  vltest::TempDir tmp{"vlhealth"};
  fs::path top{tmp.path()}, home{top / "home"}, root{top / "root"}, bin{top / "bin"};
  Server() {
    fs::create_directories(home);
    fs::create_directories(root / "etc");
    fs::create_directories(bin);
    // programs a test does not provide answer as if missing or failing
    for (const char* p : {"sudo", "systemctl", "ss", "docker", "last", "getent", "npm", "gh", "needs-restarting"})
      shim(p, "exit 1");
  }
  ~Server() {
    // a detached slow run of ours may still be going
    std::system(("pkill -f '" + top.string() + "' 2>/dev/null").c_str());
  }
  void shim(const std::string& name, const std::string& body) {
    write(bin / name, "#!/bin/sh\necho \"$*\" >> \"" + (top / (name + ".log")).string() + "\"\n" + body + "\n",
          fs::perms::owner_all);
  }
  std::string log(const std::string& name) { return readText(top / (name + ".log")); }
  // extraEnv: NAME=value words that win over the fixed ones
  vlhost_test::Outcome run(const std::string& args, const std::string& extraEnv = "") {
    std::map<std::string, std::string> env = {{"HOME", home.string()},
                                              {"VLHOST_TEST_ROOT", root.string()},
                                              {"PATH", bin.string() + ":/usr/bin:/bin"},
                                              {"SHELL", "/bin/sh"},
                                              {"VLHOST_NPM_REGISTRY", "https://127.0.0.1:1/"}};
    for (const auto& w : vlhost_test::words(extraEnv)) env[w.substr(0, w.find('='))] = w.substr(w.find('=') + 1);
    std::vector<std::string> entries;
    for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
    return vlhost_test::runVlhost(vlhost_test::words(args), "", entries);
  }
};

}  // namespace

TEST(HealthCommand, Dispatch) {
  Server s;
  struct Case {
    std::string args;
    int status;
    std::string out;
  } cases[] = {
      {"health", 1, R"({"code":"usage","error":"health status|tools|github|fix|dependabot","ok":false})" "\n"},
      {"health Status", 1, R"({"code":"usage","error":"unknown health subcommand","ok":false})" "\n"},
      {"health status -bogus", 2, ""},
      {"health status -h", 0, ""},
      {"health fix", 1, R"({"code":"not_fixable","error":"this one is not fixed automatically","ok":false})" "\n"},
      {"health fix -id nope", 1, R"({"code":"not_fixable","error":"this one is not fixed automatically","ok":false})" "\n"},
  };
  for (const auto& c : cases) {
    auto r = s.run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.out, c.out) << c.args;
  }
  EXPECT_NE(s.run("health status -bogus").err.find("flag provided but not defined: -bogus"), std::string::npos);
}

TEST(HealthCommand, StatusRunsItsThreePartsAtOnce) {
  Server s;
  write(s.root / "usr/bin/apt-get", "");
  write(s.root / "etc/os-release", "ID=debian\nPRETTY_NAME=\"Debian 12\"\nVERSION_ID=\"12\"\n");
  // Each part's first program waits until the other two have started; run one
  // after the other, the first would give up and leave a mark.
  std::string barrier = "touch \"" + s.top.string() + "/$1.started\"; i=0; while [ $i -lt 100 ]; do "
                        "n=$(ls \"" + s.top.string() + "\" | grep -c '\\.started$'); [ \"$n\" -ge 3 ] && break; "
                        "sleep 0.05; i=$((i+1)); done; [ $i -ge 100 ] && touch \"" + s.top.string() + "/serial\"; ";
  s.shim("apt-get", barrier.substr(0, barrier.find("$1")) + "updates" + barrier.substr(barrier.find("$1") + 2) +
                        "echo 'Inst bash [5.1] (5.2 Debian-Security:12/stable-security [amd64])'");
  s.shim("systemctl", barrier.substr(0, barrier.find("$1")) + "checks" + barrier.substr(barrier.find("$1") + 2) + "exit 0");
  write(s.bin / "loginsh",
        "#!/bin/sh\n" + barrier.substr(0, barrier.find("$1")) + "tools" + barrier.substr(barrier.find("$1") + 2) +
            "\nexec /bin/sh \"$@\"\n",
        fs::perms::owner_all);
  // a claude on the login PATH, and a cached update list is not used: the tools part runs the probe
  write(s.home / ".profile", "PATH=\"" + s.bin.string() + ":$PATH\"\n");
  s.shim("claude", "echo '2.0.1 (Claude Code)'");
  s.shim("sudo", "exit 0");

  auto r = s.run("health status", "SHELL=" + (s.bin / "loginsh").string());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(fs::exists(s.top / "serial"));
  auto j = r.reply();
  EXPECT_EQ(j["system"]["manager"], "apt");
  EXPECT_EQ(j["updates"]["total"], 1);
  EXPECT_EQ(j["updates"]["security"], 1);
  EXPECT_EQ(j["claude"], json({{"installed", "2.0.1"}, {"latest", "2.0.1"}}));
  EXPECT_EQ(j["tools"], json::array());
  EXPECT_EQ(j["helper"], "0.6.1");
  EXPECT_EQ(j["adminWithoutPassword"], true);
  ASSERT_TRUE(j["checks"].is_array());
  EXPECT_FALSE(j["checks"].empty());
  // the sudo probe runs after the three parts
  EXPECT_NE(s.log("sudo").find("-n true"), std::string::npos);
}

TEST(HealthCommand, StatusSplitsTheClaudeUpdate) {
  Server s;
  write(s.home / ".vlhost/cache/tools-v2.json",
        json({{"at", time(nullptr)},
              {"installed", {{"claude", "1.0.0"}, {"pm2", "5.0.0"}}},
              {"present", {"claude", "docker", "gh", "pm2"}},
              {"updates",
               {{{"id", "claude"}, {"name", "Claude Code"}, {"installed", "1.0.0"}, {"latest", "2.0.0"}, {"command", "claude update"}},
                {{"id", "npm:left-pad"}, {"name", "left-pad"}, {"installed", "1.0.0"}, {"latest", "1.3.0"},
                 {"command", "npm install -g left-pad@latest"}}}}})
            .dump());
  // the tools the login shell finds are those the cache was made with, so it holds
  write(s.home / ".profile", "PATH=\"" + s.bin.string() + "\"\n");
  s.shim("claude", "echo '9.9.9 (Claude Code)'");
  s.shim("pm2", "echo 9.9.9");
  auto j = s.run("health status").reply();
  EXPECT_EQ(j["claude"], json({{"installed", "1.0.0"}, {"latest", "2.0.0"}}));
  ASSERT_EQ(j["tools"].size(), 1u);
  EXPECT_EQ(j["tools"][0]["id"], "npm:left-pad");
  EXPECT_EQ(j["updates"]["covered"], false);  // no apt, no dnf: still an answer
  EXPECT_EQ(j["adminWithoutPassword"], false);
}

TEST(HealthCommand, FixRows) {
  Server s;
  write(s.root / "etc/os-release", "ID=debian\n");
  // updates on apt: the exact text reaches sudo tee
  write(s.root / "usr/bin/apt-get", "");
  s.shim("sudo", "cat > \"" + (s.top / "tee.stdin").string() + "\"; exit 0");
  EXPECT_EQ(s.run("health fix -id updates").out, "{\"ok\":true}\n");
  EXPECT_EQ(readText(s.top / "tee.stdin"),
            "APT::Periodic::Update-Package-Lists \"1\";\nAPT::Periodic::Unattended-Upgrade \"1\";\n");
  EXPECT_EQ(readText(s.top / "tee.stdin").size(), 80u);
  EXPECT_EQ(s.log("sudo"), "-n tee /etc/apt/apt.conf.d/20auto-upgrades\n");
  s.shim("sudo", "cat >/dev/null; echo 'line one'; echo 'sudo: a password is required'; exit 1");
  EXPECT_EQ(s.run("health fix -id updates").reply()["error"],
            "this needs the server's admin password: line one\nsudo: a password is required");
  EXPECT_EQ(s.run("health fix -id apt-key-cli.github.com").reply()["code"], "needs_admin");
  // not on apt
  fs::remove(s.root / "usr/bin/apt-get");
  write(s.root / "usr/bin/dnf", "");
  EXPECT_EQ(s.run("health fix -id updates").reply()["code"], "not_fixable");
  EXPECT_EQ(s.run("health fix -id apt-key-cli.github.com").reply()["code"], "not_fixable");

  EXPECT_EQ(s.run("health fix -id srv_old_claude").out, "{\"ok\":true,\"restarted\":0}\n");
  EXPECT_EQ(s.run("health fix -id ack_new_keys").out, "{\"ok\":true}\n");
  EXPECT_TRUE(fs::exists(s.home / ".vlhost/baseline.json"));

  // a permission fix never follows a link
  write(s.home / "target", "secret\n", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_directories(s.home / ".vlhost");
  fs::create_symlink(s.home / "target", s.home / ".vlhost/env");
  EXPECT_EQ(s.run("health fix -id perm_env").out, R"({"code":"fix","error":"nothing to fix there","ok":false})" "\n");
  EXPECT_EQ(fs::status(s.home / "target").permissions() & fs::perms::group_read, fs::perms::group_read);
  fs::remove(s.home / ".vlhost/env");
  write(s.home / ".vlhost/env", "A='b'\n", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  EXPECT_EQ(s.run("health fix -id perm_env").out, "{\"ok\":true}\n");
  EXPECT_EQ(fs::status(s.home / ".vlhost/env").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(HealthCommand, SlowChecksRunDetachedAndAreCached) {
  Server s;
  auto slowOf = [](const json& status) {
    for (const auto& c : status["checks"])
      if (c["id"] == "leaked_keys") return c;
    return json();
  };
  const json placeholder = {{"id", "leaked_keys"}, {"title", "Keys written into files"}, {"status", "unknown"},
                            {"detail", "Checking now. Look again in a minute."}};
  fs::path cache = s.home / ".vlhost/cache/slow-checks.json";
  fs::path marker = s.home / ".vlhost/cache/slow-checks.running";
  // the detached run waits for this file, so what a request shows meanwhile is known
  fs::path go = s.top / "go";
  std::string held = "VLHOST_TEST_SLOW_WAIT_FOR=" + go.string();

  EXPECT_EQ(slowOf(s.run("health status", held).reply()), placeholder);
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_FALSE(fs::exists(cache));
  // let it go: it writes the cache, then removes its marker
  write(go, "");
  EXPECT_EVENTUALLY(!fs::exists(marker));
  ASSERT_TRUE(fs::exists(cache));
  EXPECT_EQ(slowOf(s.run("health status").reply())["status"], "ok");

  // a marker younger than 180 s holds back a new run (a run stamps the marker before
  // it starts); a cache past 30 days is not shown
  fs::remove(go);
  write(cache, json({{"at", time(nullptr) - 31 * 86400}, {"checks", json::array()}}).dump());
  write(marker, "");
  fs::last_write_time(marker, fs::file_time_type::clock::now() - std::chrono::seconds(100));
  auto stamp = fs::last_write_time(marker);
  EXPECT_EQ(slowOf(s.run("health status", held).reply()), placeholder);
  EXPECT_EQ(fs::last_write_time(marker), stamp);

  // a cache seven hours old is shown while a new run starts (the marker has gone stale)
  write(cache, json({{"at", time(nullptr) - 7 * 3600},
                     {"checks", {{{"id", "leaked_keys"}, {"title", "Keys written into files"}, {"status", "warn"}, {"detail", "old"}}}}})
                   .dump());
  auto r = s.run("health status", held + " VLHOST_TEST_NOW=" + std::to_string(time(nullptr) + 200));
  EXPECT_EQ(slowOf(r.reply())["detail"], "old");
  EXPECT_NE(fs::last_write_time(marker), stamp);
  write(go, "");
  EXPECT_EVENTUALLY(!fs::exists(marker));
  EXPECT_EQ(slowOf(json::parse(readText(cache), nullptr, false))["status"], "ok");

  EXPECT_EQ(s.run("health slow").out, "{\"ok\":true}\n");
  EXPECT_FALSE(fs::exists(s.home / ".vlhost/cache/slow-checks.running"));
}
