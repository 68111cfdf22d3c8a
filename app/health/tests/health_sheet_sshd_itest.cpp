// The health and tools pages end to end: the test sshd gives the remote user a HOME of its
// own and a search path led by its .local/bin (shims), the link installs the built vlhost
// there, and vlhost reads a system folder of the test's own (VLHOST_TEST_ROOT): an apt
// system without unattended-upgrades, an sshd_config that leaves the sign-in settings at
// their defaults, and no admin group. The disk line is the real one of the remote HOME.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "HelperSshdSupport.h"
#include "fake_claude.h"
#include "health/HealthSheet.h"
#include "health/ToolsSheet.h"
#include "health/UpdateRows.h"
#include "store/Clock.h"

using namespace vl::app;
using bridgetest::spinUntil;
namespace fs = std::filesystem;

namespace {

class HealthOverSshd : public helpertest::HelperOverSshd {
 protected:
  void SetUp() override {
    moreEnv = " VLHOST_TEST_ROOT=" + root;
    HelperOverSshd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    systemFile("/etc/os-release", "ID=debian\nPRETTY_NAME=\"Debian GNU/Linux 12\"\nVERSION_ID=\"12\"\n");
    systemFile("/usr/bin/apt-get", "");  // an apt system; the unattended-upgrades program is not there
    systemFile("/etc/ssh/sshd_config",
           "Include /etc/ssh/sshd_config.d/*.conf\n#PasswordAuthentication yes\n#PermitRootLogin prohibit-password\n");
    // the package tools answer quickly, and no account is in an admin group
    shim("apt-get", "exit 0");
    shim("getent", "exit 2");
    shared = std::shared_ptr<HostLink>(link.get(), [](HostLink*) {});
  }
  void TearDown() override {
    shared.reset();
    HelperOverSshd::TearDown();
  }
  // A file below the test's system folder, readable by the remote user.
  void systemFile(const std::string& path, const std::string& text) {
    const fs::path full = fs::path(root) / path.substr(1);
    fs::create_directories(full.parent_path());
    for (fs::path p = full.parent_path(); p.string().size() >= root.size(); p = p.parent_path())
      ::chmod(p.c_str(), 0755);
    vltest::writeFile(full.string(), text, 0644);
  }
  void shim(const std::string& name, const std::string& body) {
    fs::create_directories(home + "/.local/bin");
    vltest::writeFile(home + "/.local/bin/" + name, "#!/bin/sh\n" + body + "\n", 0755);
    ownHome();
  }
  const AuditCheck* check(const HealthStatus& s, const char* id) {
    for (const AuditCheck& c : s.checks)
      if (c.id == QLatin1String(id)) return &c;
    return nullptr;
  }
  std::unique_ptr<HealthSheet> healthShown() {
    auto sheet = std::make_unique<HealthSheet>(shared, SheetActions{});
    sheet->appeared();
    EXPECT_TRUE(spinUntil([&] { return sheet->status() || sheet->problem(); }, 180000));
    return sheet;
  }
  ToolState claudeRow() {
    ToolsSheet sheet(shared, SheetActions{});
    sheet.appeared();
    EXPECT_TRUE(spinUntil([&] { return !sheet.loading(); }, 180000));
    EXPECT_FALSE(sheet.problem()) << sheet.problem()->toStdString();
    for (const ToolState& t : sheet.tools())
      if (t.id == QLatin1String("claude")) return t;
    return {};
  }
  // The use of the remote HOME's file system as df prints it ("54%").
  std::string dfPercent() {
    const vltest::RunResult df = vltest::run({"df", "-P", home});
    EXPECT_EQ(df.status, 0) << df.err;
    std::istringstream lines(df.out);
    std::string header, line;
    std::getline(lines, header);
    std::getline(lines, line);
    std::istringstream fields(line);
    std::string f, percent;
    for (int i = 0; i < 5 && fields >> f; ++i) percent = f;
    return percent;
  }

  std::string root = top.path() + "/system";
  std::shared_ptr<HostLink> shared;
};

}  // namespace

TEST_F(HealthOverSshd, TheReportSaysWhatTheServerIsLike) {
  const auto sheet = healthShown();
  ASSERT_TRUE(sheet->status()) << sheet->problem().value_or(QString()).toStdString();
  const HealthStatus& s = *sheet->status();
  EXPECT_EQ(s.system.manager, QStringLiteral("apt"));
  EXPECT_EQ(s.updates.autoUpdates, QStringLiteral("missing"));

  QStringList autoRow;
  for (const UpdateRow& r : updateRows(s, systemClock()))
    if (r.title == QLatin1String("Automatic security updates")) autoRow << r.detail << r.label;
  EXPECT_EQ(autoRow, (QStringList{QStringLiteral("Not installed"), QString()})) << "nothing to turn on";

  struct Want {
    const char* id;
    const char* status;
    const char* detail;
  } wants[] = {
      {"updates", "warn", "Not installed."},
      {"ssh_password", "warn", "On. Passwords can be guessed. Keys are safer."},
      {"ssh_root", "ok", "Keys only."},
      {"new_admins", "ok", "None."},
  };
  for (const Want& w : wants) {
    const AuditCheck* c = check(s, w.id);
    ASSERT_NE(c, nullptr) << w.id;
    EXPECT_EQ(c->status.toStdString(), w.status) << w.id;
    EXPECT_EQ(c->detail.toStdString(), w.detail) << w.id;
  }
  const AuditCheck* disk = check(s, "srv_disk");
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->detail.left(disk->detail.indexOf(u' ')).toStdString(), dfPercent()) << disk->detail.toStdString();
  EXPECT_TRUE(sheet->attention().contains(QStringLiteral("automatic updates"))) << sheet->attention().join(u',').toStdString();
}

TEST_F(HealthOverSshd, AnAgentSetUpAfterTheToolsWereListedIsInstalledOnBothPages) {
  ToolState before = claudeRow();
  EXPECT_FALSE(before.installed);

  // the project's fake agent: its --version answers with the init line of its stream
  vltest::FakeClaude fake(home);
  ownHome();
  ASSERT_TRUE(spinUntil([&] { return !link->scanning(); }));
  bridgetest::run(link->refresh());
  ASSERT_TRUE(link->hostInfo());
  EXPECT_TRUE(link->hostInfo()->tools.contains(QStringLiteral("claude"))) << "the agents page sees it";

  const ToolState after = claudeRow();
  EXPECT_TRUE(after.installed) << "the tools page within the 12 hours of its saved list";
  EXPECT_EQ(after.version, QString()) << after.version.toStdString();
  EXPECT_EQ(ToolsSheet::statusText(after), QStringLiteral("Installed"));
}
