// The audit: sshd settings, the fixed checks, file modes and the permission fixes.
#include <array>
#include <cstdio>
#include <map>

#include "check_fixture.h"
#include "vlhost_fixture.h"

using vlhost::Check;

namespace {

class Audit : public CheckSandbox {};

struct SettingCase {
  const char* name;
  std::map<std::string, std::string> files;  // below /etc/ssh
  const char* keyword;
  const char* want;
};

TEST_F(Audit, SshdSettingReadsDropInsThenMainFile) {
  const SettingCase cases[] = {
      {"commented default", {{"sshd_config", "#PasswordAuthentication yes\n"}}, "PasswordAuthentication", ""},
      {"no files at all", {}, "PasswordAuthentication", ""},
      {"drop-in beats main",
       {{"sshd_config.d/50-cloud.conf", "PasswordAuthentication yes\n"}, {"sshd_config", "PasswordAuthentication no\n"}},
       "PasswordAuthentication", "yes"},
      {"drop-ins in name order",
       {{"sshd_config.d/20-b.conf", "PasswordAuthentication yes\n"},
        {"sshd_config.d/10-a.conf", "PasswordAuthentication no\n"}},
       "PasswordAuthentication", "no"},
      {"only .conf drop-ins",
       {{"sshd_config.d/10-a.conf.bak", "PasswordAuthentication yes\n"}, {"sshd_config", "PasswordAuthentication no\n"}},
       "PasswordAuthentication", "no"},
      {"first match wins in a file",
       {{"sshd_config", "PasswordAuthentication\nPasswordAuthentication No\nPasswordAuthentication yes\n"}},
       "PasswordAuthentication", "no"},
      {"CRLF, tabs and mixed case",
       {{"sshd_config", "  passwordAUTHENTICATION\tYES\r\nPort\t2222 \r\n"}}, "PasswordAuthentication", "yes"},
      {"port", {{"sshd_config", "# Port 22\nPort 2222\r\n"}}, "Port", "2222"},
      {"match block ignored to the end of its file",
       {{"sshd_config", "Match User bob\n  PasswordAuthentication yes\nPermitRootLogin yes\n"}},
       "PasswordAuthentication", ""},
      {"match in a drop-in, main file still read",
       {{"sshd_config.d/10-x.conf", "Match Address 10.0.0.0/8\nPasswordAuthentication yes\n"},
        {"sshd_config", "PasswordAuthentication no\nMatch all\nPasswordAuthentication yes\n"}},
       "PasswordAuthentication", "no"},
      {"include not followed",
       {{"sshd_config", "Include /etc/ssh/extra.conf\n"}, {"extra.conf", "PasswordAuthentication yes\n"}},
       "PasswordAuthentication", ""},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove_all(root + "/etc/ssh", ec);
    for (const auto& [name, text] : c.files) put("/etc/ssh/" + name, text);
    EXPECT_EQ(vlhost::sshdSetting(c.keyword), c.want) << c.name;
  }
}

TEST_F(Audit, UnreadableSettingsGiveUnknown) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  put("/etc/ssh/sshd_config", "PasswordAuthentication no\n", 0000);
  EXPECT_EQ(vlhost::sshdSetting("PasswordAuthentication"), "");
}

TEST_F(Audit, SignInChecksFollowTheSettings) {
  struct Case {
    const char* config;
    Check password, root;
  };
  const Check pwUnknown{"ssh_password", "Password sign-in", "unknown",
                        "Not set explicitly, or the settings file is not readable."};
  const Check rootUnknown{"ssh_root", "Root sign-in over SSH", "unknown",
                          "Not set explicitly, or the settings file is not readable."};
  const Check pwOn{"ssh_password", "Password sign-in", "warn", "On. Passwords can be guessed. Keys are safer."};
  const Check rootKeys{"ssh_root", "Root sign-in over SSH", "ok", "Keys only."};
  const Case cases[] = {
      {"PasswordAuthentication no\nPermitRootLogin no\n",
       {"ssh_password", "Password sign-in", "ok", "Off. Only keys or Tailscale can sign in."},
       {"ssh_root", "Root sign-in over SSH", "ok", "Off."}},
      {"PasswordAuthentication yes\nPermitRootLogin yes\n",
       {"ssh_password", "Password sign-in", "warn", "On. Passwords can be guessed. Keys are safer."},
       {"ssh_root", "Root sign-in over SSH", "warn", "On, including by password."}},
      // unset in readable files: sshd's defaults, passwords on and root by key only
      {"PermitRootLogin prohibit-password\n", pwOn, {"ssh_root", "Root sign-in over SSH", "ok", "Keys only."}},
      {"PermitRootLogin without-password\n", pwOn, {"ssh_root", "Root sign-in over SSH", "ok", "Keys only."}},
      {"PasswordAuthentication maybe\nPermitRootLogin forced-commands-only\n", pwUnknown, rootUnknown},
      {"", pwOn, rootKeys},
      {"#PasswordAuthentication yes\n#PermitRootLogin prohibit-password\n", pwOn, rootKeys},
  };
  for (const auto& c : cases) {
    put("/etc/ssh/sshd_config", c.config);
    auto cs = vlhost::auditChecks();
    ASSERT_GE(cs.size(), 2u);
    EXPECT_EQ(cs[0], c.password) << c.config;
    EXPECT_EQ(cs[1], c.root) << c.config;
  }
}

// An unset keyword takes sshd's default only when nothing could hide a setting: a settings
// file or a drop-in that cannot be read leaves the check unknown.
TEST_F(Audit, AnUnreadableSettingsFileLeavesAnUnsetKeywordUnknown) {
  const Check pwUnknown{"ssh_password", "Password sign-in", "unknown",
                        "Not set explicitly, or the settings file is not readable."};
  const Check rootUnknown{"ssh_root", "Root sign-in over SSH", "unknown",
                          "Not set explicitly, or the settings file is not readable."};
  auto signIn = [] {
    auto cs = vlhost::auditChecks();
    return std::vector<Check>{cs[0], cs[1]};
  };
  EXPECT_EQ(signIn(), (std::vector<Check>{pwUnknown, rootUnknown})) << "no settings file";
  put("/etc/ssh/sshd_config", "Include /etc/ssh/sshd_config.d/*.conf\n");
  // a drop-in that cannot be read (a folder under its name reads as nothing, also as root)
  fs::create_directories(root + "/etc/ssh/sshd_config.d/50-cloud-init.conf");
  EXPECT_EQ(signIn(), (std::vector<Check>{pwUnknown, rootUnknown}));
  fs::remove(root + "/etc/ssh/sshd_config.d/50-cloud-init.conf");
  put("/etc/ssh/sshd_config.d/50-cloud-init.conf", "PasswordAuthentication no\n");
  EXPECT_EQ(signIn()[0], (Check{"ssh_password", "Password sign-in", "ok", "Off. Only keys or Tailscale can sign in."}));
}

TEST_F(Audit, SshExposureFromListeningSockets) {
  struct Case {
    const char* name;
    const char* config;
    const char* ss;  // nullptr: no ss program
    int status;
    const char* wantStatus;
    const char* wantDetail;
  };
  const std::string tail = "). A firewall may still block it: this check cannot see firewall rules.";
  const std::string both = "SSH is listening on every network (0.0.0.0:22, [::]:22" + tail;
  const std::string moved = "SSH is listening on every network (*:2222" + tail;
  const Case cases[] = {
      {"IPv4 and IPv6", "",
       "LISTEN 0      128          0.0.0.0:22        0.0.0.0:*\nLISTEN 0      128             [::]:22           [::]:*\n",
       0, "warn", both.c_str()},
      {"moved port", "Port 2222\n",
       "LISTEN 0 128 *:2222 *:*\nLISTEN 0 128 127.0.0.1:22 0.0.0.0:*\n", 0, "warn", moved.c_str()},
      {"loopback and one address only", "",
       "LISTEN 0 128 127.0.0.1:22 0.0.0.0:*\nLISTEN 0 128 192.0.2.7:22 0.0.0.0:*\nLISTEN 0 128 [::1]:22 [::]:*\n", 0,
       "ok", "SSH is not listening on every network."},
      {"odd and truncated lines", "", "garbage\nLISTEN 0 128\n\nLISTEN 0 128 nocolon x\nLISTEN 0 128 0.0.0.0:80", 0,
       "ok", "SSH is not listening on every network."},
      {"ss fails", "", "", 1, "unknown", "Could not list listening ports."},
      {"no ss", "", nullptr, 0, "unknown", "Could not list listening ports."},
  };
  for (const auto& c : cases) {
    put("/etc/ssh/sshd_config", c.config);
    if (c.ss)
      shims->add("ss", {{"-tlnH", c.ss, c.status}});
    else
      shims->remove("ss");
    auto cs = vlhost::auditChecks();
    const Check* e = findCheck(cs, "ssh_exposure");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->title, "SSH reachable from the internet");
    EXPECT_EQ(e->status, c.wantStatus) << c.name;
    EXPECT_EQ(e->detail, c.wantDetail) << c.name;
  }
}

TEST_F(Audit, TailscaleAndAutomaticUpdates) {
  auto get = [&](const char* id) { return *findCheck(vlhost::auditChecks(), id); };
  EXPECT_EQ(get("tailscale"), (Check{"tailscale", "Tailscale", "unknown", "Not found for this user."}));
  shims->always("tailscale", "");
  EXPECT_EQ(get("tailscale"), (Check{"tailscale", "Tailscale", "ok", "Installed."}));

  const std::string t = "Automatic security updates";
  EXPECT_EQ(get("updates"), (Check{"updates", t, "unknown", "Could not tell on this system."}));
  put("/etc/apt/apt.conf.d/20auto-upgrades",
      "APT::Periodic::Update-Package-Lists \"1\";\nAPT::Periodic::Unattended-Upgrade \"0\";\n");
  EXPECT_EQ(get("updates"), (Check{"updates", t, "warn", "Installed but switched off."}));
  put("/etc/apt/apt.conf.d/20auto-upgrades",
      "APT::Periodic::Update-Package-Lists \"1\";\nAPT::Periodic::Unattended-Upgrade \"1\";\n");
  EXPECT_EQ(get("updates"), (Check{"updates", t, "ok", "On."}));
  // an apt system without the unattended-upgrades program, whatever the setting says
  put("/usr/bin/apt-get", "");
  EXPECT_EQ(get("updates"), (Check{"updates", t, "warn", "Not installed."}));
  put("/usr/bin/unattended-upgrade", "");
  EXPECT_EQ(get("updates"), (Check{"updates", t, "ok", "On."}));
}

TEST_F(Audit, PermissionTableAndModeChecks) {
  struct Row {
    const char* id;
    const char* title;
    std::string path;
    mode_t wanted;
  };
  const Row rows[] = {
      {"perm_ssh", "SSH folder", home + "/.ssh", 0700},
      {"perm_keys", "Allowed keys file", home + "/.ssh/authorized_keys", 0600},
      {"perm_env", "Stored agent credentials", home + "/.vlhost/env", 0600},
      {"perm_claude", "Claude sign-in file", home + "/.claude/.credentials.json", 0600},
      {"perm_codex", "Codex sign-in file", home + "/.codex/auth.json", 0600},
  };
  const auto& table = vlhost::permTable();
  ASSERT_EQ(table.size(), std::size(rows));
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].id, rows[i].id);
    EXPECT_EQ(table[i].title, rows[i].title);
    EXPECT_EQ(table[i].path(), rows[i].path);
    EXPECT_EQ(table[i].wanted, rows[i].wanted);
    EXPECT_EQ(vlhost::permLookup(rows[i].id), &table[i]);
  }
  EXPECT_EQ(vlhost::permLookup("perm_nope"), nullptr);

  fs::create_directories(home + "/.ssh");
  chmod((home + "/.ssh").c_str(), 0755);
  put("~/.ssh/authorized_keys", "", 0400);
  put("~/.claude/.credentials.json", "{}", 0700);
  put("~/.vlhost/env", "", 0640);
  fs::create_symlink(home + "/.claude/.credentials.json", home + "/.codex-link");
  auto cs = vlhost::auditChecks();
  ASSERT_EQ(cs.size(), 10u);
  const std::vector<Check> want = {
      {"perm_ssh", "SSH folder", "warn", "Readable by others (755). Should be 700."},
      {"perm_keys", "Allowed keys file", "ok", "Only your account can read it."},
      {"perm_env", "Stored agent credentials", "warn", "Readable by others (640). Should be 600."},
      {"perm_claude", "Claude sign-in file", "warn", "Readable by others (700). Should be 600."},
      {"perm_codex", "Codex sign-in file", "ok", "Not present."},
  };
  EXPECT_EQ(std::vector<Check>(cs.begin() + 5, cs.end()), want);
  // a link is judged by what it points at
  EXPECT_EQ(vlhost::modeCheck("x", "X", home + "/.codex-link", 0600).detail, "Readable by others (700). Should be 600.");
}

TEST_F(Audit, PermissionFixes) {
  fs::create_directories(home + "/.ssh");
  chmod((home + "/.ssh").c_str(), 0777);
  std::string keys = put("~/.ssh/authorized_keys", "k\n", 0664);
  std::string env = put("~/.vlhost/env", "", 0644);
  EXPECT_EQ(vlhost::fixPermission(*vlhost::permLookup("perm_ssh")), std::nullopt);
  EXPECT_EQ(modeOf(home + "/.ssh"), 0700u);
  EXPECT_EQ(vlhost::fixPermission(*vlhost::permLookup("perm_keys")), std::nullopt);
  EXPECT_EQ(modeOf(keys), 0600u);
  EXPECT_EQ(vlhost::fixPermission(*vlhost::permLookup("perm_env")), std::nullopt);
  EXPECT_EQ(modeOf(env), 0600u);

  // missing: nothing to fix
  EXPECT_EQ(vlhost::fixPermission(*vlhost::permLookup("perm_codex")), "nothing to fix there");

  // a file swapped for a link: the link and its target stay as they are
  std::string target = put("/elsewhere/credentials.json", "{}", 0644);
  fs::create_directories(home + "/.claude");
  fs::create_symlink(target, home + "/.claude/.credentials.json");
  EXPECT_EQ(vlhost::fixPermission(*vlhost::permLookup("perm_claude")), "nothing to fix there");
  EXPECT_EQ(modeOf(target), 0644u);

  // the folder itself a link
  fs::rename(home + "/.ssh", home + "/ssh-real");
  fs::create_directory_symlink(home + "/ssh-real", home + "/.ssh");
  chmod((home + "/ssh-real").c_str(), 0755);
  EXPECT_EQ(vlhost::fixPermission(*vlhost::permLookup("perm_ssh")), "nothing to fix there");
  EXPECT_EQ(modeOf(home + "/ssh-real"), 0755u);
}

// The command as the app runs it: one reply line, checks in their order and key order.
TEST_F(Audit, CommandReply) {
  put("/etc/ssh/sshd_config", "PasswordAuthentication no\n");
  shims->add("ss", {{"-tlnH", "LISTEN 0 128 127.0.0.1:22 0.0.0.0:*\n"}});
  auto r = vlhost_test::runVlhost({"audit", "extra", "args"}, "", {"VLHOST_TEST_ROOT=" + root});
  std::string outText = r.out + r.err;  // nothing may come on stderr either
  EXPECT_TRUE(r.status == 0);
  ASSERT_FALSE(outText.empty());
  EXPECT_EQ(outText.back(), '\n');
  EXPECT_EQ(outText.find('\n'), outText.size() - 1) << outText;
  EXPECT_EQ(outText.rfind("{\"checks\":[{\"id\":\"ssh_password\",\"title\":\"Password sign-in\",\"status\":\"ok\","
                          "\"detail\":\"Off. Only keys or Tailscale can sign in.\"},",
                          0),
            0u)
      << outText;
  auto j = nlohmann::json::parse(outText);
  EXPECT_EQ(j["ok"], true);
  std::vector<std::string> ids;
  for (const auto& c : j["checks"]) ids.push_back(c["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"ssh_password", "ssh_root", "ssh_exposure", "tailscale", "updates",
                                           "perm_ssh", "perm_keys", "perm_env", "perm_claude", "perm_codex"}));
  EXPECT_TRUE(outText.ends_with("],\"ok\":true}\n")) << outText;
}

}  // namespace
