// The "Updates" section's rows from tables of health reports, the command lines and prompts
// byte for byte and through `sh -n`, and the key renewal line run for real: its paths,
// address and fingerprint moved into a temporary root, sudo and apt-get as logging
// stand-ins, and a real gpg with throwaway keys.
#include <sys/stat.h>

#include <QStringList>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "HealthSheetWorld.h"
#include "health/UpdateRows.h"
#include "process.h"
#include "store/Clock.h"
#include "temp_dir.h"

using namespace vl::app;
namespace fs = std::filesystem;

namespace {

HealthStatus report(const std::string& patch) {
  return HealthStatus::fromJson(Json::parse(healthsheettest::statusLine(patch)));
}

// A row as one line: "symbol tint | title | detail | label [prominent] [guarded]".
QString line(const UpdateRow& r) {
  QString s = r.symbol + QStringLiteral(" ") + r.tint + QStringLiteral(" | ") + r.title + QStringLiteral(" | ") + r.detail;
  if (r.action != UpdateRow::Action::None) s += QStringLiteral(" | ") + r.label;
  if (r.prominent) s += QStringLiteral(" [prominent]");
  if (r.guarded) s += QStringLiteral(" [guarded]");
  return s;
}

QStringList lines(const std::string& patch, const Clock& clock) {
  QStringList out;
  for (const UpdateRow& r : updateRows(report(patch), clock)) out << line(r);
  return out;
}

const QString kHelper = QStringLiteral("checkmark.circle.fill green | Velmora helper | 0.6.1, kept up to date by the app");
const QString kClaude = QStringLiteral("checkmark.circle.fill green | Claude Code | 2.0.1, up to date");
const QString kOther = QStringLiteral(
    "checkmark.circle.fill green | Other tools | Up to date, checked against each tool's official releases");
const QString kAutoOn = QStringLiteral("checkmark.circle.fill green | Automatic security updates | On");

bool shellParses(const QString& command) {
  return vltest::run({"sh", "-n", "-c", command.toStdString()}).status == 0;
}

}  // namespace

TEST(UpdateRows, RowsFollowTheReport) {
  ManualClock clock;  // 1'700'000'000 s
  const auto tool = [](const char* name) {
    return nlohmann::json{{"id", name}, {"name", name}, {"installed", "1.0"}, {"latest", "1.1"}, {"command", "true"}}.dump();
  };
  struct Case {
    const char* name;
    std::string patch;
    QStringList rows;
  };
  const std::vector<Case> cases{
      {"quiet", "{}",
       {QStringLiteral("checkmark.circle.fill green | System | Up to date | Check"), kAutoOn, kClaude, kOther, kHelper}},
      {"one update",
       R"({"updates":{"total":1,"security":0}})",
       {QStringLiteral("arrow.down.circle.fill accent | System | 1 update | Install [prominent]"), kAutoOn, kClaude, kOther, kHelper}},
      {"security, restart, two sources, auto off",
       R"({"updates":{"total":5,"security":1,"restart":true,"auto":"off","unverified":["cli.github.com","repo.example.org"]}})",
       {QStringLiteral("arrow.down.circle.fill orange | System | 5 updates, 1 for security | Install [prominent]"),
        QStringLiteral("arrow.clockwise.circle.fill orange | Restart needed | Some updates only take effect after a restart. | Restart"),
        QStringLiteral("exclamationmark.circle.fill orange | Updates from cli.github.com are skipped | The key that proves its packages "
                       "are genuine is missing or out of date. | Fix [guarded]"),
        QStringLiteral("exclamationmark.circle.fill orange | Updates from repo.example.org are skipped | The key that proves its "
                       "packages are genuine is missing or out of date. | Ask Claude"),
        QStringLiteral("exclamationmark.circle.fill orange | Automatic security updates | Off | Turn on"), kClaude, kOther, kHelper}},
      {"checked two hours back",
       R"({"updates":{"checked":1699992800}})",
       {QStringLiteral("checkmark.circle.fill green | System | Up to date, checked 2h ago | Check"), kAutoOn, kClaude, kOther, kHelper}},
      {"checked in the future", R"({"updates":{"checked":1800000000}})",
       {QStringLiteral("checkmark.circle.fill green | System | Up to date, checked just now | Check"), kAutoOn, kClaude, kOther, kHelper}},
      {"checked negative, unverified null, auto unknown", R"({"updates":{"checked":-5,"unverified":null,"auto":"unknown"}})",
       {QStringLiteral("checkmark.circle.fill green | System | Up to date | Check"),
        QStringLiteral("exclamationmark.circle.fill orange | Automatic security updates | Could not tell"), kClaude, kOther, kHelper}},
      {"apt without unattended-upgrades: no Turn on", R"({"system":{"manager":"apt"},"updates":{"auto":"missing"}})",
       {QStringLiteral("checkmark.circle.fill green | System | Up to date | Check"),
        QStringLiteral("exclamationmark.circle.fill orange | Automatic security updates | Not installed"), kClaude, kOther,
        kHelper}},
      {"dnf with auto off: no Turn on", R"({"system":{"manager":"dnf"},"updates":{"auto":"off"}})",
       {QStringLiteral("checkmark.circle.fill green | System | Up to date | Check"),
        QStringLiteral("exclamationmark.circle.fill orange | Automatic security updates | Off"), kClaude, kOther, kHelper}},
      {"unknown manager, covered, auto off: no Turn on", R"({"system":{"manager":"unknown"},"updates":{"auto":"off"}})",
       {QStringLiteral("checkmark.circle.fill green | System | Up to date | Check"),
        QStringLiteral("exclamationmark.circle.fill orange | Automatic security updates | Off"), kClaude, kOther, kHelper}},
      {"a Mac", R"({"system":{"manager":"brew","name":"macOS"},"updates":{"covered":false}})", {kClaude, kOther, kHelper}},
      {"not covered", R"({"system":{"manager":"pacman","name":"Arch Linux"},"updates":{"covered":false,"restart":true}})",
       {QStringLiteral("questionmark.circle secondary | System | Updates for Arch Linux are not checked by the app yet. | Ask Claude"),
        kClaude, kOther, kHelper}},
      {"not covered, no name", R"({"system":{"manager":"","name":""},"updates":{"covered":false}})",
       {QStringLiteral("questionmark.circle secondary | System | Updates for this system are not checked by the app yet. | Ask Claude"),
        kClaude, kOther, kHelper}},
      {"claude outdated", R"({"claude":{"installed":"2.1.3","latest":"2.1.7"}})",
       {QStringLiteral("checkmark.circle.fill green | System | Up to date | Check"), kAutoOn,
        QStringLiteral("arrow.down.circle.fill accent | Claude Code | 2.1.3, 2.1.7 is available | Update"), kOther, kHelper}},
      {"claude latest unknown", R"({"claude":{"installed":"2.1.3","latest":""}})",
       {QStringLiteral("checkmark.circle.fill green | System | Up to date | Check"), kAutoOn,
        QStringLiteral("checkmark.circle.fill green | Claude Code | 2.1.3, up to date"), kOther, kHelper}},
      {"claude missing, tools absent", R"({"claude":{"installed":"","latest":"2.1.7"},"tools":null})",
       {QStringLiteral("checkmark.circle.fill green | System | Up to date | Check"), kAutoOn, kOther, kHelper}},
      {"one tool", R"({"tools":[)" + tool("gh") + "]}",
       {QStringLiteral("checkmark.circle.fill green | System | Up to date | Check"), kAutoOn, kClaude,
        QStringLiteral("arrow.down.circle.fill accent | gh | 1.0, 1.1 is available | Update"), kHelper}},
      {"two tools", R"({"tools":[)" + tool("gh") + "," + tool("node") + "]}",
       {QStringLiteral("checkmark.circle.fill green | System | Up to date | Check"), kAutoOn, kClaude,
        QStringLiteral("arrow.down.circle.fill accent | Tools | 2 updates, checked against each tool's official releases | Update all "
                       "[prominent]"),
        QStringLiteral("arrow.down.circle.fill accent | gh | 1.0, 1.1 is available | Update"),
        QStringLiteral("arrow.down.circle.fill accent | node | 1.0, 1.1 is available | Update"), kHelper}},
  };
  for (const Case& c : cases) EXPECT_EQ(lines(c.patch, clock), c.rows) << c.name;
}

TEST(UpdateRows, CommandLinesAndPromptsAreExactAndParse) {
  const QString apt = QStringLiteral(
      "sudo apt-get update && sudo env DEBIAN_FRONTEND=noninteractive NEEDRESTART_MODE=a apt-get -y -o "
      "Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold upgrade --with-new-pkgs");
  const QString aptCheck =
      QStringLiteral("sudo apt-get update && apt-get -s upgrade --with-new-pkgs | grep -E '^(Inst|[0-9]+ upgraded)' || true");
  struct Case {
    QString got;
    QString want;
  };
  const std::vector<Case> cases{
      {installUpdatesCommand(QStringLiteral("dnf")), QStringLiteral("sudo dnf -y upgrade")},
      {installUpdatesCommand(QStringLiteral("apt")), apt},
      {installUpdatesCommand(QStringLiteral("unknown")), apt},
      {checkUpdatesCommand(QStringLiteral("dnf")), QStringLiteral("sudo dnf check-update")},
      {checkUpdatesCommand(QStringLiteral("apt")), aptCheck},
      {checkUpdatesCommand(QStringLiteral("")), aptCheck},
      {updateAllCommand({{"a", "A", "1", "2", "a"}, {"b", "B", "1", "2", "b"}}), QStringLiteral("echo; echo '== A'; a; echo; echo '== B'; b")},
      {updateAllCommand({{"x", "it's $HOME", "1", "2", "npm i -g x"}, {"y", "y'; rm -rf ~; '", "1", "2", "true"}}),
       QStringLiteral("echo; echo '== it'\\''s $HOME'; npm i -g x; echo; echo '== y'\\''; rm -rf ~; '\\'''; true")},
      {autoUpdatesCommand(),
       QStringLiteral("printf 'APT::Periodic::Update-Package-Lists \"1\";\\nAPT::Periodic::Unattended-Upgrade \"1\";\\n' | sudo tee "
                      "/etc/apt/apt.conf.d/20auto-upgrades")},
      {renewKeyCommand(),
       QStringLiteral(
           "f=$(grep -o 'signed-by=[^] ]*' /etc/apt/sources.list.d/github-cli.list | head -n 1 | cut -d= -f2); t=$(mktemp); if case "
           "\"$f\" in /etc/apt/keyrings/*/*|/usr/share/keyrings/*/*) false;; /etc/apt/keyrings/?*.gpg|/usr/share/keyrings/?*.gpg) "
           "true;; *) false;; esac && curl -fsSL 'https://cli.github.com/packages/githubcli-archive-keyring.gpg' -o \"$t\" && [ "
           "\"$(gpg --show-keys --with-colons \"$t\" | awk -F: '$1==\"pub\"{getline; print $10}')\" = "
           "'2C6106201985B60E6C7AC87323F3D4EA75716059' ]; then sudo install -m 0644 \"$t\" \"$f\" && sudo apt-get update && rm -f "
           "~/.vlhost/apt-unverified; else echo 'The GitHub CLI key could not be checked, so nothing was changed.'; fi; rm -f \"$t\"")},
      {serverUpdatesPrompt(),
       QStringLiteral("Check whether this server has system updates waiting, especially security ones. Tell me in plain words what "
                      "you find. Do not install anything without asking me first.")},
      {sourceKeyPrompt(QStringLiteral("repo.example.org")),
       QStringLiteral("apt on this server skips updates from repo.example.org because its signing key is missing or expired. Find "
                      "the official current key from that project's own site, explain what you will change, and ask me before "
                      "changing anything.")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.want);
    if (!c.got.startsWith(QLatin1String("Check whether")) && !c.got.startsWith(QLatin1String("apt on"))) {
      EXPECT_TRUE(shellParses(c.got)) << c.got.toStdString();
    }
  }
  // each tool stays one quoted echo: the joined line prints the names as they are
  const auto echoed = vltest::run(
      {"sh", "-c", updateAllCommand({{"x", "it's $HOME", "1", "2", "true"}, {"y", "y'; exit 3; '", "1", "2", "true"}}).toStdString()});
  EXPECT_EQ(echoed.status, 0);
  EXPECT_EQ(echoed.out, "\n== it's $HOME\n\n== y'; exit 3; '\n");
}

namespace {

// The key renewal line in a temporary root: its absolute paths under the root, the keyring
// address a file: URL there, the pinned fingerprint that of a throwaway key.
class KeyRenewal : public ::testing::Test {
 protected:
  void SetUp() override {
    gnupg = dir.path() + "/gnupg";
    fs::create_directories(gnupg);
    ::chmod(gnupg.c_str(), 0700);
    pinned = makeKey("Pinned <pinned@example.org>", dir.path() + "/pinned.gpg");
    other = makeKey("Other <other@example.org>", dir.path() + "/other.gpg");
    ASSERT_FALSE(pinned.empty());
    ASSERT_FALSE(other.empty());
    vltest::writeFile(dir.path() + "/both.gpg",
                      vltest::readFile(dir.path() + "/pinned.gpg") + vltest::readFile(dir.path() + "/other.gpg"), 0644);
    root = dir.path() + "/root";
    for (const char* d : {"/etc/apt/sources.list.d", "/etc/apt/keyrings/sub", "/usr/share/keyrings", "/bin", "/home/.vlhost"})
      fs::create_directories(root + d);
    vltest::writeFile(root + "/bin/sudo", "#!/bin/sh\necho \"sudo $*\" >> \"$VL_LOG\"\nexec \"$@\"\n", 0755);
    vltest::writeFile(root + "/bin/apt-get", "#!/bin/sh\necho \"apt-get $*\" >> \"$VL_LOG\"\n", 0755);
  }

  std::string makeKey(const std::string& uid, const std::string& file) {
    const std::vector<std::string> env{"GNUPGHOME=" + gnupg};
    if (vltest::run({"gpg", "--batch", "--passphrase", "", "--quick-gen-key", uid, "ed25519", "sign", "never"}, {}, env).status != 0)
      return {};
    const auto exported = vltest::run({"gpg", "--batch", "--export", uid}, {}, env);
    vltest::writeFile(file, exported.out, 0644);
    const auto colons = vltest::run({"gpg", "--batch", "--with-colons", "--fingerprint", uid}, {}, env);
    for (const auto& l : QString::fromStdString(colons.out).split(QLatin1Char('\n')))
      if (l.startsWith(QLatin1String("fpr:"))) return l.section(QLatin1Char(':'), 9, 9).toStdString();
    return {};
  }

  // Runs the line with `download` as the keyring and `signedBy` in the source's entry.
  vltest::RunResult renew(const std::string& download, const std::string& signedBy) {
    vltest::writeFile(root + "/etc/apt/sources.list.d/github-cli.list",
                      "deb [arch=amd64" + (signedBy.empty() ? std::string() : " signed-by=" + signedBy) +
                          "] https://cli.github.com/packages stable main\n",
                      0644);
    vltest::writeFile(root + "/home/.vlhost/apt-unverified", "cli.github.com\n", 0644);
    std::string cmd = renewKeyCommand().toStdString();
    const auto swap = [&cmd](const std::string& from, const std::string& to) {
      for (size_t at = cmd.find(from); at != std::string::npos; at = cmd.find(from, at + to.size())) cmd.replace(at, from.size(), to);
    };
    swap(" /etc/apt/", " " + root + "/etc/apt/");
    swap("|/usr/share/keyrings/", "|" + root + "/usr/share/keyrings/");
    swap(std::string("'") + kGitHubCLIKeyringURL + "'", "'file://" + download + "'");
    swap(std::string("'") + kGitHubCLIKeyFingerprint + "'", "'" + pinned + "'");
    EXPECT_EQ(cmd.find(" /etc/"), std::string::npos) << cmd;
    EXPECT_EQ(cmd.find("|/usr/"), std::string::npos) << cmd;
    return vltest::run({"sh", "-c", cmd}, {},
                       {"PATH=" + root + "/bin:/usr/bin:/bin", "HOME=" + root + "/home", "GNUPGHOME=" + gnupg,
                        "VL_LOG=" + dir.path() + "/log", "TMPDIR=" + dir.path()});
  }

  // Temporary files the line left in its TMPDIR.
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().rfind("tmp.", 0) == 0) out.push_back(e.path().string());
    return out;
  }

  std::string log() { return fs::exists(dir.path() + "/log") ? vltest::readFile(dir.path() + "/log") : std::string(); }

  vltest::TempDir dir{"vl-key-renewal"};
  std::string gnupg, root, pinned, other;
};

}  // namespace

TEST_F(KeyRenewal, ThePinnedKeyInstallsWithMode0644) {
  for (const std::string& place : {root + "/etc/apt/keyrings/githubcli.gpg", root + "/usr/share/keyrings/githubcli-archive-keyring.gpg"}) {
    fs::remove(dir.path() + "/log");
    const auto r = renew(dir.path() + "/pinned.gpg", place);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(fs::exists(place)) << place << r.out << r.err;
    EXPECT_EQ(vltest::readFile(place), vltest::readFile(dir.path() + "/pinned.gpg"));
    struct stat st {};
    ASSERT_EQ(::stat(place.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_FALSE(fs::exists(root + "/home/.vlhost/apt-unverified"));
    const std::string l = log();
    EXPECT_EQ(l.rfind("sudo install -m 0644 " + dir.path() + "/tmp.", 0), 0u) << l;
    EXPECT_NE(l.find(" " + place + "\nsudo apt-get update\napt-get update\n"), std::string::npos) << l;
    EXPECT_TRUE(leftovers().empty()) << "the download is removed";
  }
}

TEST_F(KeyRenewal, AnythingElseChangesNothing) {
  const std::string keyrings = root + "/etc/apt/keyrings";
  vltest::writeFile(keyrings + "/githubcli.gpg", "old key", 0644);
  vltest::writeFile(keyrings + "/sub/githubcli.gpg", "old key", 0644);
  struct Case {
    const char* name;
    std::string download;
    std::string signedBy;
  };
  const std::vector<Case> cases{
      {"another key", dir.path() + "/other.gpg", keyrings + "/githubcli.gpg"},
      {"two keys", dir.path() + "/both.gpg", keyrings + "/githubcli.gpg"},
      {"no download", dir.path() + "/missing.gpg", keyrings + "/githubcli.gpg"},
      {"no signed-by", dir.path() + "/pinned.gpg", ""},
      {"a way up", dir.path() + "/pinned.gpg", keyrings + "/../keyrings/githubcli.gpg"},
      {"a sub-folder", dir.path() + "/pinned.gpg", keyrings + "/sub/githubcli.gpg"},
      {"not a .gpg file", dir.path() + "/pinned.gpg", keyrings + "/githubcli.asc"},
      {"the folder itself", dir.path() + "/pinned.gpg", keyrings + "/.gpg"},
      {"elsewhere", dir.path() + "/pinned.gpg", "/etc/passwd"},
  };
  for (const Case& c : cases) {
    fs::remove(dir.path() + "/log");
    const auto r = renew(c.download, c.signedBy);
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_EQ(r.out, "The GitHub CLI key could not be checked, so nothing was changed.\n") << c.name;
    EXPECT_EQ(log(), "") << c.name << ": no sudo";
    EXPECT_EQ(vltest::readFile(keyrings + "/githubcli.gpg"), "old key") << c.name;
    EXPECT_EQ(vltest::readFile(keyrings + "/sub/githubcli.gpg"), "old key") << c.name;
    EXPECT_FALSE(fs::exists(keyrings + "/githubcli.asc")) << c.name;
    EXPECT_FALSE(fs::exists(keyrings + "/.gpg")) << c.name;
    EXPECT_TRUE(fs::exists(root + "/home/.vlhost/apt-unverified")) << c.name;
    EXPECT_TRUE(leftovers().empty()) << c.name;
  }
}

// The app's GitHub CLI constants are the host agent's defaults: the fix id it accepts, the
// keyring it downloads and the fingerprint it pins.
TEST(UpdateRows, TheGitHubCLIConstantsAreTheHostAgentsDefaults) {
  const std::string health = vltest::readFile(std::string(VL_SOURCE_DIR) + "/host-agent/health.cpp");
  const std::string updates = vltest::readFile(std::string(VL_SOURCE_DIR) + "/host-agent/updates.cpp");
  EXPECT_NE(health.find(std::string("\"VLHOST_GH_PACKAGE_HOST\");\n  return v && *v ? v : \"") + kGitHubCLIPackageHost + "\";"),
            std::string::npos);
  EXPECT_NE(updates.find(std::string("envOr(\"VLHOST_GH_KEYRING_URL\", \"") + kGitHubCLIKeyringURL + "\")"), std::string::npos);
  EXPECT_NE(updates.find(std::string("envOr(\"VLHOST_GH_KEY_FPRS\", \"") + kGitHubCLIKeyFingerprint + "\")"), std::string::npos);
}
