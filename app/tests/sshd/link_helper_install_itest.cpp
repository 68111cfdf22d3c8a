// The installer and the runner over the real core and the test sshd. Each test's server
// gives the user a HOME of the test's own (and a search path led by its .local/bin, for
// shims) through SetEnv in a Match block.
#include <QCoreApplication>

#include <sys/utsname.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HelperTesting.h"
#include "SshdSupport.h"
#include "link/HelperRunner.h"
#include "link/InfoRecords.h"
#include "store/HostStore.h"

using namespace vl::app;
using bridgetest::run;
using helpertest::described;
using helpertest::modeOf;
namespace fs = std::filesystem;

namespace {

class HelperOverSshd : public ::testing::Test {
 protected:
  void SetUp() override {
    utsname u{};
    if (::uname(&u) != 0 || std::string(u.machine) != "x86_64") {
      GTEST_SKIP() << "the built vlhost is the amd64 build only on x86_64";
    }
    ASSERT_TRUE(fs::exists(helpertest::builtVlhost())) << helpertest::builtVlhost();
    helpertest::package(helpertest::builtVlhost(), resources.path(), "vlhost-linux-amd64");

    user = vltest::SshdFixture::defaultUser();
    // The remote user's own HOME inside a folder that user may pass through.
    ::chmod(top.path().c_str(), 0755);
    fs::create_directories(home);
    ::chmod(home.c_str(), 0700);
    ownHome();
    vltest::SshdOptions o;
    o.extra = {"Match User " + user,
               "  SetEnv HOME=" + home + " PATH=" + home + "/.local/bin:/usr/local/bin:/usr/bin:/bin"};
    sshd = std::make_unique<vltest::SshdFixture>(o);
    sshd->start();

    key = EVP_EC_gen("P-256");
    ASSERT_NE(key, nullptr);
    box = SignerBox::p256(key);
    publicKey = QString::fromLatin1(p256PublicPointBase64(key));
    sshd->authorizeLine(user, SSHConnection::authorizedKey(publicKey, "velmora:helper-test").toStdString());

    HostStore::Options so;
    so.arguments = QStringList{QStringLiteral("velmora"), QStringLiteral("--selftest-link")};
    store = std::make_unique<HostStore>(std::move(so));
    Host h;
    h.hostname = QStringLiteral("127.0.0.1");
    h.port = sshd->port();
    link = std::make_unique<HostLink>(h, *store);
    link->helperFolder = QString::fromStdString(resources.path());
    ConnectConfig c;
    c.host = "127.0.0.1";
    c.port = sshd->port();
    c.user = QString::fromStdString(user);
    c.auth = "signer";
    c.signerPublicKey = publicKey;
    c.pinnedHostKey = QString::fromStdString(sshd->hostKey("ed25519").base64);
    c.timeoutSec = 30;
    link->setConnectStep([c, b = box](HostLink& l) -> QCoro::Task<HostLink::Connection> {
      HostLink::Connection conn = co_await SSHConnection::connect(c, b);
      l.adoptConnection(conn);
      l.setState(HostLink::State::connected());
      co_return conn;
    });
  }
  void TearDown() override {
    link.reset();
    store.reset();
    sshd.reset();
    if (key) EVP_PKEY_free(key);
  }
  // Files the test puts into the remote HOME belong to the remote user.
  void ownHome() {
    if (geteuid() == 0) {
      auto r = vltest::run({"chown", "-R", user, home});
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }
  void shim(const std::string& name, const std::string& script) {
    fs::create_directories(home + "/.local/bin");
    vltest::writeFile(home + "/.local/bin/" + name, script, 0755);
    ownHome();
  }
  SSHConnection::Ptr connection() {
    auto c = run(link->connection());
    EXPECT_TRUE(c.value) << c.errorText();
    return c.value.value_or(nullptr);
  }
  std::string install(const std::string& folder = "") {
    SSHConnection::Ptr c = connection();
    if (!c) return "no connection";
    const QString where = QString::fromStdString(folder.empty() ? resources.path() : folder);
    return described(run(HostLink::installHelper(c, where)).error);
  }
  // The program's version as the server runs it.
  std::string remoteVersion() {
    SSHConnection::Ptr c = connection();
    if (!c) return "no connection";
    auto r = run(c->exec(QStringLiteral("\"$HOME/.local/bin/vlhost\" version"), std::nullopt, 30000));
    return r.value ? r.value->stdoutText.toStdString() : r.errorText();
  }

  vltest::TempDir top{"vl-helper-remote"};
  std::string home = top.path() + "/home";
  std::string program = home + "/.local/bin/vlhost";
  vltest::TempDir resources{"vl-helper-res"};
  std::string user;
  std::unique_ptr<vltest::SshdFixture> sshd;
  EVP_PKEY* key = nullptr;
  std::shared_ptr<const SignerBox> box;
  QString publicKey;
  std::unique_ptr<HostStore> store;
  std::unique_ptr<HostLink> link;
};

TEST_F(HelperOverSshd, AFreshInstallAndRealRepliesThroughTheLink) {
  auto info = run(link->helper<HostInfo>(QStringLiteral("info")));
  ASSERT_TRUE(info.value) << info.errorText() << "\n" << sshd->log().substr(0, 4000);
  EXPECT_EQ(info.value->version, QStringLiteral("0.6.1"));
  EXPECT_EQ(info.value->home, QString::fromStdString(home));
  EXPECT_TRUE(link->helperReady);
  EXPECT_FALSE(link->helperProblem());
  EXPECT_EQ(modeOf(home + "/.local/bin"), 0700);
  EXPECT_EQ(modeOf(program), 0700);
  EXPECT_FALSE(fs::exists(home + "/.local/bin/.vlhost.new"));
  EXPECT_EQ(remoteVersion(), "0.6.1\n");

  auto failing = run(link->helper<HostInfo>(QStringLiteral("frobnicate")));
  EXPECT_EQ(described(failing.error), "failed: unknown command \"frobnicate\"");
  auto plain = run(link->helper<HostInfo>(QStringLiteral("version")));
  ASSERT_TRUE(plain.error);
  EXPECT_THROW(std::rethrow_exception(plain.error), DecodeError);
}

TEST_F(HelperOverSshd, ATamperedUploadKeepsTheOldProgram) {
  const std::string old = "#!/bin/sh\necho 0.5.0\n";
  shim("vlhost", old);
  vltest::TempDir spoiled("vl-helper-spoiled");
  fs::copy(resources.path(), spoiled.path(), fs::copy_options::recursive);
  vltest::writeFile(spoiled / "vlhost-linux-amd64.gz", vltest::run({"gzip", "-n", "-c", "/bin/true"}).out);
  EXPECT_EQ(install(spoiled.path()), "checksum: The host helper did not arrive intact. Nothing was installed.");
  EXPECT_EQ(vltest::readFile(program), old);
  EXPECT_FALSE(fs::exists(home + "/.local/bin/.vlhost.new"));
  // The intact package then replaces it.
  EXPECT_EQ(install(), "ok");
  EXPECT_EQ(remoteVersion(), "0.6.1\n");
}

TEST_F(HelperOverSshd, ABrokenUploadOrAFileInTheWayGivesTheShellsError) {
  vltest::TempDir spoiled("vl-helper-spoiled");
  fs::copy(resources.path(), spoiled.path(), fs::copy_options::recursive);
  vltest::writeFile(spoiled / "vlhost-linux-amd64.gz", "not gzip\n");
  std::string got = install(spoiled.path());
  EXPECT_EQ(got.substr(0, 8), "failed: ");
  EXPECT_NE(got.find("gzip"), std::string::npos) << got;

  fs::remove_all(home + "/.local");
  fs::create_directories(home + "/.local");
  vltest::writeFile(home + "/.local/bin", "not a folder");
  ownHome();
  got = install();
  EXPECT_EQ(got.substr(0, 8), "failed: ");
  EXPECT_NE(got.find("mkdir"), std::string::npos) << got;
}

TEST_F(HelperOverSshd, WithoutAWorkingSha256sumShasumChecks) {
  shim("sha256sum", "#!/bin/sh\necho 'sha256sum: broken' >&2\nexit 1\n");
  EXPECT_EQ(install(), "ok");
  EXPECT_EQ(remoteVersion(), "0.6.1\n");
}

}  // namespace
