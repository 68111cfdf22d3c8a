// Distribution, system updates and the GitHub CLI key renewal, with shims for
// the package tools and a root prefix for the system files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "https.h"
#include "json.h"
#include "system.h"
#include "tls_test_server.h"
#include "updates.h"
#include "vlhost_fixture.h"

namespace fs = std::filesystem;
using vlhost_test::readText;
using vlhost_test::writeText;
using namespace vlhost;

namespace {

struct Env : vlhost_test::Sandbox {
  Env() : Sandbox("vlupd") { setTestRoot(root.string()); }
  ~Env() {
    setTestRoot(std::nullopt);
    setTestNow(std::nullopt);
  }
  // a program first on PATH that logs its arguments (and stdin for tee) to <name>.log
  void shim(const std::string& name, const std::string& body) {
    writeText(bin / name, "#!/bin/sh\necho \"$*\" >> \"" + (top / (name + ".log")).string() + "\"\n" + body + "\n");
    fs::permissions(bin / name, fs::perms::owner_all);
  }
  std::string log(const std::string& name) { return readText(top / (name + ".log")); }
};

}  // namespace

TEST(Distro, OsReleaseAndManager) {
  Env e;
  writeText(e.root / "etc/os-release",
        "NAME=\"Debian\"\nID=debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n"
        "no equals sign\nID =ignored\nID=debian2\n");
  Distro d = readDistro();
  EXPECT_EQ(d.id, "debian2");  // a later line wins; a key with a space sets nothing
  EXPECT_EQ(d.name, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(d.version, "12");
  EXPECT_EQ(d.manager, "");
  writeText(e.root / "usr/bin/dnf", "");
  EXPECT_EQ(readDistro().manager, "dnf");
  writeText(e.root / "usr/bin/apt-get", "");
  EXPECT_EQ(readDistro().manager, "apt");  // apt wins over dnf
  fs::remove(e.root / "usr/bin/apt-get");
  fs::remove(e.root / "usr/bin/dnf");
  writeText(e.root / "usr/bin/sw_vers", "");
  d = readDistro();
  EXPECT_EQ(d.id + "|" + d.name + "|" + d.version + "|" + d.manager, "macos|macOS|12|brew");
  EXPECT_EQ(d.toJson().dump(), R"({"id":"macos","name":"macOS","version":"12","manager":"brew"})");
}

TEST(SystemUpdates, AptCountsMarksAndRefresh) {
  Env e;
  std::string inst;
  for (int i = 0; i < 55; ++i)
    inst += "Inst pkg" + std::to_string(i) + " [1.0] (1.1 Debian:12/" + (i < 3 ? "stable-security" : "stable") + " [amd64])\n";
  writeText(e.top / "sim.out", "Reading package lists...\n" + inst + "Conf pkg0 (1.1)\n");
  e.shim("apt-get", "cat " + (e.top / "sim.out").string());
  e.shim("sudo",
         "case \"$2\" in true) exit 0;; apt-get) echo 'W: GPG error: https://Cli.GitHub.com/packages stable InRelease: NO_PUBKEY 23F3D4EA75716059';"
         " echo 'E: The repository https://ppa.example.org/x is not signed.'; echo 'w: no_pubkey without address';"
         " echo 'W: another https://ppa.example.org/y NO_PUBKEY 1'; exit 100;; esac");
  setTestNow(1700000000);

  Updates u = systemUpdates({"debian", "Debian", "12", "apt"});
  EXPECT_TRUE(u.covered);
  EXPECT_EQ(u.total, 55);
  EXPECT_EQ(u.security, 3);
  ASSERT_EQ(u.names.size(), 40u);
  EXPECT_EQ(u.names[0], "pkg0");
  // the refresh failed but reported unverified sources: it counts as done
  EXPECT_EQ(u.checked, 1700000000);
  EXPECT_EQ(readText(e.home / ".vlhost/apt-unverified"), "ppa.example.org");  // only lower-case host letters match
  EXPECT_EQ(*u.unverified, std::vector<std::string>{"ppa.example.org"});
  EXPECT_EQ(u.autoUpdates, "missing") << "no unattended-upgrades program";
  EXPECT_FALSE(u.restart);
  writeText(e.root / "usr/bin/unattended-upgrade", "");
  EXPECT_EQ(systemUpdates({"debian", "Debian", "12", "apt"}).autoUpdates, "unknown") << "installed, no setting";

  // within the hour there is no second refresh
  setTestNow(1700000000 + 1800);
  systemUpdates({"debian", "Debian", "12", "apt"});
  EXPECT_EQ(e.log("sudo"), "-n true\n-n apt-get update -qq\n");

  writeText(e.root / "var/run/reboot-required", "");
  writeText(e.root / "etc/apt/apt.conf.d/20auto-upgrades", "APT::Periodic::Unattended-Upgrade \"0\";\n");
  u = systemUpdates({"debian", "Debian", "12", "apt"});
  EXPECT_TRUE(u.restart);
  EXPECT_EQ(u.autoUpdates, "off");
  writeText(e.root / "etc/apt/apt.conf.d/20auto-upgrades", "APT::Periodic::Unattended-Upgrade \"1\";\n");
  EXPECT_EQ(systemUpdates({"debian", "Debian", "12", "apt"}).autoUpdates, "on");
  // the setting alone runs nothing once the package is gone
  std::filesystem::remove(e.root / "usr/bin/unattended-upgrade");
  EXPECT_EQ(systemUpdates({"debian", "Debian", "12", "apt"}).autoUpdates, "missing");
}

TEST(SystemUpdates, AptWithoutPasswordFreeSudoAndNoMarks) {
  Env e;
  e.shim("apt-get", "exit 0");
  e.shim("sudo", "exit 1");
  Updates u = systemUpdates({"debian", "Debian", "12", "apt"});
  EXPECT_EQ(u.checked, -62135596800);
  EXPECT_EQ(e.log("sudo"), "-n true\n");
  EXPECT_EQ(u.toJson()["names"], Json::array());
  EXPECT_EQ(u.toJson()["unverified"], Json::array());

  // the system's own refresh stamp counts
  writeText(e.root / "var/lib/apt/periodic/update-success-stamp", "");
  struct utimbuf t{1600000000, 1600000000};
  utime((e.root / "var/lib/apt/periodic/update-success-stamp").c_str(), &t);
  EXPECT_EQ(aptChecked(), 1600000000);
}

TEST(SystemUpdates, DnfAndOthers) {
  Env e;
  e.shim("dnf",
         "case \"$2\" in check-update) printf 'bash.x86_64  5.2-1  updates\\nkernel.x86_64 6.1-2 updates\\nObsoleting Packages\\n"
         " grub2.noarch 1:2 updates\\nlonely line\\n'; exit 100;; updateinfo) printf 'a\\nb\\n';; esac");
  e.shim("systemctl", "echo enabled");
  Updates u = systemUpdates({"fedora", "Fedora", "40", "dnf"});
  EXPECT_TRUE(u.covered);
  EXPECT_EQ(u.total, 2);
  EXPECT_EQ(u.names, (std::vector<std::string>{"bash.x86_64", "kernel.x86_64"}));
  EXPECT_EQ(u.security, 2);
  EXPECT_TRUE(u.restart);  // needs-restarting is missing
  EXPECT_EQ(u.autoUpdates, "on");
  EXPECT_EQ(u.toJson()["unverified"], nullptr);
  EXPECT_EQ(u.checked, 0);

  e.shim("needs-restarting", "exit 0");
  EXPECT_FALSE(systemUpdates({"fedora", "Fedora", "40", "dnf"}).restart);

  Updates none = systemUpdates({"macos", "macOS", "", "brew"});
  EXPECT_FALSE(none.covered);
  EXPECT_EQ(none.toJson().dump(),
            R"({"covered":false,"total":0,"security":0,"names":[],"checked":0,"restart":false,"auto":"unknown","unverified":null})");
}

TEST(Https, VerifiesAndLimits) {
  Env e;
  TlsTestServer srv(e.top / "tls");
  ASSERT_TRUE(srv.ok());
  srv.answer("/hello", {200, "world"});
  setenv("SSL_CERT_FILE", srv.caFile().c_str(), 1);
  HttpResponse r;
  ASSERT_FALSE(httpsGet(srv.base() + "hello", std::chrono::seconds(5), 100, r));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "world");
  HttpResponse small;
  ASSERT_FALSE(httpsGet(srv.base() + "hello", std::chrono::seconds(5), 3, small));
  EXPECT_EQ(small.body, "wor");
  EXPECT_TRUE(small.truncated);
  HttpResponse missing;
  ASSERT_FALSE(httpsGet(srv.base() + "nope", std::chrono::seconds(5), 100, missing));
  EXPECT_EQ(missing.status, 404);

  // a certificate from a CA we do not trust
  TlsTestServer other(e.top / "tls2");
  setenv("SSL_CERT_FILE", other.caFile().c_str(), 1);
  HttpResponse bad;
  auto err = httpsGet(srv.base() + "hello", std::chrono::seconds(5), 100, bad);
  ASSERT_TRUE(err);
  EXPECT_NE(err->find("certificate"), std::string::npos) << *err;
  unsetenv("SSL_CERT_FILE");

  // a server that answers too slowly
  setenv("SSL_CERT_FILE", srv.caFile().c_str(), 1);
  srv.delay(std::chrono::milliseconds(1500));
  HttpResponse slow;
  EXPECT_TRUE(httpsGet(srv.base() + "hello", std::chrono::milliseconds(500), 100, slow));
  unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(resolveHost("127.0.0.1", std::chrono::seconds(1)), std::vector<std::string>{"127.0.0.1"});
  // names come from the hosts file (and the resolv.conf servers) without NSS
  writeText(e.root / "etc/hosts", "# comment\n127.0.0.1 localhost\n127.0.0.9 registry.test alias.test\n");
  EXPECT_EQ(resolveHost("Alias.TEST", std::chrono::seconds(1)), std::vector<std::string>{"127.0.0.9"});
  EXPECT_EQ(urlHost("https://registry.test:8443/x"), "registry.test");
}

TEST(GitHubCLIKey, RenewalChecksEverythingBeforeWriting) {
  Env e;
  if (std::system("command -v gpg >/dev/null 2>&1") != 0) GTEST_SKIP() << "gpg is not installed";
  fs::path gnupg = e.top / "gnupg";
  fs::create_directories(gnupg);
  fs::permissions(gnupg, fs::perms::owner_all);
  setenv("GNUPGHOME", gnupg.c_str(), 1);
  ASSERT_EQ(std::system("gpg --batch --passphrase '' --quick-gen-key 'Test Archive <t@example.com>' ed25519 sign never "
                        ">/dev/null 2>&1"),
            0);
  std::system(("gpg --batch --export 'Test Archive' > " + (e.top / "keyring.gpg").string()).c_str());
  std::string fpr;
  {
    FILE* p = popen("gpg --batch --with-colons --list-keys 'Test Archive' | awk -F: '/^fpr/{print $10; exit}'", "r");
    char buf[128] = {0};
    fgets(buf, sizeof buf, p);
    pclose(p);
    fpr = buf;
    while (!fpr.empty() && fpr.back() == '\n') fpr.pop_back();
  }
  std::string keyring = readText(e.top / "keyring.gpg");
  ASSERT_GT(keyring.size(), 100u);

  TlsTestServer srv(e.top / "tls");
  srv.answer("/keyring.gpg", {200, keyring});
  srv.answer("/short.gpg", {200, "tiny"});
  setenv("SSL_CERT_FILE", srv.caFile().c_str(), 1);
  setenv("VLHOST_GH_KEYRING_URL", (srv.base() + "keyring.gpg").c_str(), 1);
  setenv("VLHOST_GH_KEY_FPRS", fpr.c_str(), 1);
  e.shim("sudo", "case \"$2\" in tee) cat > \"" + (e.top / "tee.stdin").string() + "\";; esac; exit 0");

  EXPECT_EQ(renewGitHubCLIKey().value_or(""), "the GitHub CLI source is not set up the usual way");
  struct Case {
    std::string line, error;
  } refused[] = {
      {"deb [signed-by=/opt/keys/gh.gpg] https://x stable main", "the GitHub CLI source does not name a key file in the usual place"},
      {"deb [signed-by=/etc/apt/keyrings/../../tmp/gh.gpg] https://x stable main",
       "the GitHub CLI source does not name a key file in the usual place"},
      {"deb [signed-by=/etc/apt/keyrings//gh.gpg] https://x stable main",
       "the GitHub CLI source does not name a key file in the usual place"},
  };
  fs::create_directories(e.root / "etc/apt/keyrings");
  for (const auto& c : refused) {
    writeText(e.root / "etc/apt/sources.list.d/github-cli.list", c.line + "\n");
    EXPECT_EQ(renewGitHubCLIKey().value_or(""), c.error) << c.line;
  }
  EXPECT_TRUE(srv.paths().empty());  // refused before any download

  writeText(e.root / "etc/apt/sources.list.d/github-cli.list",
        "deb [arch=amd64 signed-by=/etc/apt/keyrings/githubcli-archive-keyring.gpg] https://cli.example stable main\n");
  setenv("VLHOST_GH_KEYRING_URL", (srv.base() + "short.gpg").c_str(), 1);
  EXPECT_EQ(renewGitHubCLIKey().value_or(""), "could not download the key from 127.0.0.1");
  setenv("VLHOST_GH_KEYRING_URL", (srv.base() + "missing.gpg").c_str(), 1);
  EXPECT_EQ(renewGitHubCLIKey().value_or(""), "could not download the key from 127.0.0.1");
  setenv("VLHOST_GH_KEYRING_URL", (srv.base() + "keyring.gpg").c_str(), 1);
  setenv("VLHOST_GH_KEY_FPRS", std::string(40, 'A').c_str(), 1);
  EXPECT_EQ(renewGitHubCLIKey().value_or(""), "the downloaded key is not GitHub's; nothing was changed");
  EXPECT_FALSE(fs::exists(e.top / "sudo.log"));  // nothing ran under sudo

  setenv("VLHOST_GH_KEY_FPRS", fpr.c_str(), 1);
  EXPECT_FALSE(renewGitHubCLIKey());
  EXPECT_EQ(readText(e.top / "tee.stdin"), keyring);
  EXPECT_EQ(e.log("sudo"), "-n tee /etc/apt/keyrings/githubcli-archive-keyring.gpg\n-n apt-get update -qq\n");

  e.shim("sudo", "echo 'sudo: a password is required'; exit 1");
  EXPECT_EQ(renewGitHubCLIKey().value_or(""), "this needs the server's admin password: sudo: a password is required");
  unsetenv("SSL_CERT_FILE");
  unsetenv("VLHOST_GH_KEYRING_URL");
  unsetenv("VLHOST_GH_KEY_FPRS");
  unsetenv("GNUPGHOME");
}
