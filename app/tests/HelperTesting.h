// Fixtures of the host agent runner and installer tests: a temporary HOME for This
// Computer's commands, vlhost packages made the way the app ships them, a small reply
// record, and the fake core's answers for a link that connects through it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QThread>

#include <sys/stat.h>
#include <sys/utsname.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>

#include "bridge/LocalEnv.h"
#include "bridge/SSHConnection.h"
#include "link/HelperError.h"
#include "link/HostLink.h"
#include "process.h"
#include "store/HostStore.h"
#include "store/Json.h"
#include "temp_dir.h"

namespace helpertest {

// The built vlhost is the amd64 build only on x86_64.
inline bool onAmd64() {
  utsname u{};
  return ::uname(&u) == 0 && std::string(u.machine) == "x86_64";
}

// The built host agent of this build tree.
inline std::string builtVlhost() {
  const char* dir = std::getenv("VL_TEST_BUILD_DIR");
  return std::string(dir && *dir ? dir : VL_BINARY_DIR) + "/host-agent/vlhost";
}
// The shipped packages of this build tree (absent in sanitizer builds).
inline std::string distFolder() {
  const char* dir = std::getenv("VL_TEST_BUILD_DIR");
  return std::string(dir && *dir ? dir : VL_BINARY_DIR) + "/dist";
}

// The fake core's reply to a connect, and to an exec with this output.
inline const char* kFakeConnected =
    R"({"conn":41,"hostKey":{"type":"ssh-ed25519","fingerprint":"SHA256:abc","key":"AAAA","pinned":true},"ok":true})";
inline std::string execReply(const std::string& out, const std::string& err = "", int code = 0) {
  return nlohmann::json{{"ok", true}, {"stdout", out}, {"stderr", err}, {"exitCode", code}}.dump();
}

// A self-test store: no vault, no sync, nothing of the user's touched.
inline std::unique_ptr<vl::app::HostStore> inertStore() {
  vl::app::HostStore::Options o;
  o.arguments = QStringList{QStringLiteral("velmora"), QStringLiteral("--selftest-link")};
  return std::make_unique<vl::app::HostStore>(std::move(o));
}

// A link to a server whose connect step is the bare core connect: connected once it answers.
inline std::unique_ptr<vl::app::HostLink> coreLink(vl::app::HostStore& store, vl::app::HostLinkOptions options = {}) {
  using vl::app::HostLink;
  vl::app::Host h;
  h.hostname = QStringLiteral("127.0.0.1");
  auto link = std::make_unique<HostLink>(h, store, options);
  link->setConnectStep([](HostLink& l) -> QCoro::Task<HostLink::Connection> {
    HostLink::Connection c = co_await vl::app::SSHConnection::connect(vl::app::ConnectConfig{});
    l.adoptConnection(c);
    l.setState(HostLink::State::connected());
    co_return c;
  });
  return link;
}

// A reply record of the tests: {"name": text}. Notes the thread it was read on.
struct Named {
  QString name;
  static inline std::atomic<QThread*> readOn{nullptr};
  static Named fromJson(const vl::app::Json& v) {
    readOn = QThread::currentThread();
    vl::app::JsonFields f(v, "Named");
    return Named{f.text("name")};
  }
};

// This Computer's commands run with HOME in a fresh folder, whose .local/bin leads the
// search path; the real HOME and the path cache come back at the end.
class LocalHome {
 public:
  LocalHome() : saved_(qgetenv("HOME")), hadHome_(qEnvironmentVariableIsSet("HOME")) {
    qputenv("HOME", QByteArray::fromStdString(dir_.path()));
    vl::app::detail::resetSearchPathCache();
  }
  ~LocalHome() {
    if (hadHome_) {
      qputenv("HOME", saved_);
    } else {
      qunsetenv("HOME");
    }
    vl::app::detail::resetSearchPathCache();
  }
  LocalHome(const LocalHome&) = delete;
  LocalHome& operator=(const LocalHome&) = delete;

  const std::string& path() const { return dir_.path(); }
  std::string bin() const { return dir_.path() + "/.local/bin"; }
  // A program in .local/bin (made when missing, 0700 as the installer makes it).
  void shim(const std::string& name, const std::string& script) const {
    std::filesystem::create_directories(bin());
    ::chmod(bin().c_str(), 0700);
    vltest::writeFile(bin() + "/" + name, script, 0755);
  }

 private:
  vltest::TempDir dir_{"vl-helper-home"};
  QByteArray saved_;
  bool hadHome_;
};

// A self-test store (no vault, no sync, nothing of the user's touched) and a link to This
// Computer that installs vlhost from `folder`.
struct LocalLink {
  static vl::app::HostStore::Options inert() {
    vl::app::HostStore::Options o;
    o.arguments = QStringList{QStringLiteral("velmora"), QStringLiteral("--selftest-link")};
    return o;
  }
  static vl::app::Host thisComputer() {
    vl::app::Host h;
    h.local = true;
    return h;
  }
  explicit LocalLink(const std::string& folder) : store(inert()), link(thisComputer(), store) {
    link.helperInstall().setFolder(QString::fromStdString(folder));
  }
  vl::app::HostStore store;
  vl::app::HostLink link;
};

// Writes `build`.gz and `build`.sha256 of `program` into `folder` as the build packages
// them: gzip without name or time, the program's lower-case digest and a line feed.
inline void package(const std::string& program, const std::string& folder, const std::string& build) {
  std::filesystem::create_directories(folder);
  auto gz = vltest::run({"gzip", "-n", "-c", program});
  ASSERT_EQ(gz.status, 0) << gz.err;
  vltest::writeFile(folder + "/" + build + ".gz", gz.out, 0644);
  auto sum = vltest::run({"sha256sum", program});
  ASSERT_EQ(sum.status, 0) << sum.err;
  vltest::writeFile(folder + "/" + build + ".sha256", sum.out.substr(0, 64) + "\n", 0644);
}

// A provider with only what an install reads.
inline vl::app::ProviderPack installOnly(const QString& name, const QString& install) {
  vl::app::ProviderPack p;
  p.name = name;
  p.install = install;
  return p;
}

inline int modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// A call's outcome as text: "ok", or the failure's kind and description.
inline std::string described(const std::exception_ptr& error) {
  if (!error) return "ok";
  try {
    std::rethrow_exception(error);
  } catch (const vl::app::HelperError& e) {
    const char* kinds[] = {"unsupportedHost", "failed", "missingResource", "checksum"};
    return std::string(kinds[static_cast<int>(e.kind())]) + ": " + e.description().toStdString();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
}

}  // namespace helpertest
