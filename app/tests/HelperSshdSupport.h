// The host agent over the real core and the test sshd: each test's server gives the user
// a HOME of the test's own (and a search path led by its .local/bin, for shims) through
// SetEnv in a Match block, and the link installs the built vlhost there.
#pragma once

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
#include "store/HostStore.h"

namespace helpertest {

using namespace vl::app;
using bridgetest::run;
namespace fs = std::filesystem;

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
    key = EVP_EC_gen("P-256");
    ASSERT_NE(key, nullptr);
    box = SignerBox::p256(key);
    publicKey = QString::fromLatin1(p256PublicPointBase64(key));
    sshd = startServer(top.path(), home);

    HostStore::Options so;
    so.arguments = QStringList{QStringLiteral("velmora"), QStringLiteral("--selftest-link")};
    store = std::make_unique<HostStore>(std::move(so));
    Host h;
    h.hostname = QStringLiteral("127.0.0.1");
    h.port = sshd->port();
    link = std::make_unique<HostLink>(h, *store);
    link->helperInstall().setFolder(QString::fromStdString(resources.path()));
    link->setConnectStep(connectStep(*sshd));
  }
  // A test sshd that gives the remote user `remoteHome` (made inside `top`, a folder that
  // user may pass through) and lets this test's device key in.
  std::unique_ptr<vltest::SshdFixture> startServer(const std::string& topFolder, const std::string& remoteHome) {
    ::chmod(topFolder.c_str(), 0755);
    fs::create_directories(remoteHome);
    ::chmod(remoteHome.c_str(), 0700);
    own(remoteHome);
    vltest::SshdOptions o;
    o.extra = {"Match User " + user, "  SetEnv HOME=" + remoteHome + " PATH=" + remoteHome +
                                         "/.local/bin:/usr/local/bin:/usr/bin:/bin" + moreEnv};
    o.extra.insert(o.extra.end(), matchLines.begin(), matchLines.end());
    auto server = std::make_unique<vltest::SshdFixture>(o);
    server->start();
    server->authorizeLine(user, SSHConnection::authorizedKey(publicKey, "velmora:helper-test").toStdString());
    return server;
  }
  // Connects a link to `server` with this test's device key and the server's pinned key;
  // through `port` on 127.0.0.1 when given (a proxy in front of the server).
  HostLink::ConnectStep connectStep(const vltest::SshdFixture& server, int port = 0) const {
    ConnectConfig c;
    c.host = "127.0.0.1";
    c.port = port ? port : server.port();
    c.user = QString::fromStdString(user);
    c.auth = "signer";
    c.signerPublicKey = publicKey;
    c.pinnedHostKey = QString::fromStdString(server.hostKey("ed25519").base64);
    c.timeoutSec = 30;
    return [c, b = box](HostLink& l) -> QCoro::Task<HostLink::Connection> {
      HostLink::Connection conn = co_await SSHConnection::connect(c, b);
      l.adoptConnection(conn);
      l.setState(HostLink::State::connected());
      co_return conn;
    };
  }
  void TearDown() override {
    link.reset();
    store.reset();
    sshd.reset();
    if (key) EVP_PKEY_free(key);
  }
  // Files the test puts into the remote HOME belong to the remote user.
  void ownHome() { own(home); }
  void own(const std::string& remoteHome) {
    if (geteuid() == 0) {
      auto r = vltest::run({"chown", "-R", user, remoteHome});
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
    return described(run(HelperInstall::install(c, where)).error);
  }
  // The program's version as the server runs it.
  std::string remoteVersion() {
    SSHConnection::Ptr c = connection();
    if (!c) return "no connection";
    auto r = run(c->exec(QStringLiteral("\"$HOME/.local/bin/vlhost\" version"), std::nullopt, 30000));
    return r.value ? r.value->stdoutText.toStdString() : r.errorText();
  }

  // Set by a derived fixture before SetUp: more " NAME=value" for the user's SetEnv, and
  // more lines of the user's Match block.
  std::string moreEnv;
  std::vector<std::string> matchLines;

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

}  // namespace helpertest
