// What the benchmarks of the host agent over the test sshd share: a server that gives the
// user a HOME of the benchmark's own (through SetEnv), a key for OpenSSH's client, a device
// key for the core with its connect settings, and the amd64 vlhost package of this build.
#pragma once

#include <openssl/ec.h>
#include <openssl/evp.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/Records.h"
#include "bridge/SSHConnection.h"
#include "bridge/SignerBox.h"
#include "link/HostLink.h"
#include "store/HostStore.h"
#include "process.h"
#include "sshd_fixture.h"
#include "temp_dir.h"

namespace benchworld {

// The middle value (the upper one of an even count); 0 for none.
inline double median(std::vector<double>& v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline double elapsedUs(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

struct SshdWorld {
  std::unique_ptr<vltest::TempDir> top;
  std::string home, user, resources;
  std::unique_ptr<vltest::SshdFixture> sshd;
  vltest::KeyInfo clientKey;
  EVP_PKEY* key = nullptr;
  std::shared_ptr<const vl::app::SignerBox> box;
  vl::app::ConnectConfig config;  // the device key against this server, pinned

  // Makes it all under a temporary folder named `prefix`; `fill` puts files into the HOME
  // before it is handed to the remote user.
  void start(const std::string& prefix, const std::function<void(const std::string& home)>& fill = {}) {
    top = std::make_unique<vltest::TempDir>(prefix);
    ::chmod(top->path().c_str(), 0755);
    home = top->path() + "/home";
    std::filesystem::create_directories(home);
    if (fill) fill(home);
    user = vltest::SshdFixture::defaultUser();
    if (geteuid() == 0) vltest::run({"chown", "-R", user, home});
    // The package, made as the build makes it, from this build's vlhost.
    const char* dir = std::getenv("VL_TEST_BUILD_DIR");
    const std::string program = std::string(dir && *dir ? dir : VL_BINARY_DIR) + "/host-agent/vlhost";
    resources = top->path() + "/res";
    std::filesystem::create_directories(resources);
    vltest::writeFile(resources + "/vlhost-linux-amd64.gz", vltest::run({"gzip", "-n", "-c", program}).out, 0644);
    vltest::writeFile(resources + "/vlhost-linux-amd64.sha256",
                      vltest::run({"sha256sum", program}).out.substr(0, 64) + "\n", 0644);

    vltest::SshdOptions o;
    o.extra = {"Match User " + user, "  SetEnv HOME=" + home};
    sshd = std::make_unique<vltest::SshdFixture>(o);
    sshd->start();
    clientKey = sshd->makeUserKey("ed25519");
    sshd->authorize(user, clientKey);
    key = EVP_EC_gen("P-256");
    box = vl::app::SignerBox::p256(key);
    const QString pub = QString::fromLatin1(vl::app::p256PublicPointBase64(key));
    sshd->authorizeLine(user, vl::app::SSHConnection::authorizedKey(pub, "velmora:bench").toStdString());
    config.host = "127.0.0.1";
    config.port = sshd->port();
    config.user = QString::fromStdString(user);
    config.auth = "signer";
    config.signerPublicKey = pub;
    config.pinnedHostKey = QString::fromStdString(sshd->hostKey("ed25519").base64);
  }

  // A store that touches nothing of the user's, and a link to this server that installs
  // vlhost from this build's package and connects with the device key.
  static std::unique_ptr<vl::app::HostStore> inertStore() {
    vl::app::HostStore::Options so;
    so.arguments = QStringList{QStringLiteral("velmora"), QStringLiteral("--selftest-link")};
    return std::make_unique<vl::app::HostStore>(std::move(so));
  }
  std::unique_ptr<vl::app::HostLink> makeLink(vl::app::HostStore& store) const {
    using vl::app::HostLink;
    vl::app::Host h;
    h.hostname = QStringLiteral("127.0.0.1");
    auto link = std::make_unique<HostLink>(h, store);
    link->helperInstall().setFolder(QString::fromStdString(resources));
    link->setConnectStep([c = config, b = box](HostLink& l) -> QCoro::Task<HostLink::Connection> {
      HostLink::Connection conn = co_await vl::app::SSHConnection::connect(c, b);
      l.adoptConnection(conn);
      l.setState(HostLink::State::connected());
      co_return conn;
    });
    return link;
  }

  // OpenSSH's client for this server with `options` before the host, then `command`.
  std::vector<std::string> ssh(const std::vector<std::string>& options, const std::string& command) const {
    std::vector<std::string> argv = sshd->sshArgv(user, clientKey);
    argv.insert(argv.end() - 1, options.begin(), options.end());
    if (!command.empty()) argv.push_back(command);
    return argv;
  }
};

}  // namespace benchworld
