// This Computer's link with the built vlhost, in a temporary HOME that stands in for the
// real one (with npm look-ups sent to a closed local port) until the object goes. A test
// puts refusing stand-ins for the system programs the page asks on the HOME's PATH first.
#pragma once

#include <QByteArray>
#include <QQmlEngine>
#include <QString>
#include <QStringList>

#include <sys/utsname.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>

#include "HealthFixtures.h"
#include "bridge/LocalEnv.h"
#include "health/SheetActions.h"
#include "link/HostLink.h"
#include "process.h"
#include "store/HostStore.h"
#include "store/UserSettings.h"
#include "temp_dir.h"

namespace healthsheettest {

class LocalHome {
 public:
  // `prefix` names the temporary folders.
  explicit LocalHome(const std::string& prefix) : home{prefix + "-home"}, resources{prefix + "-res"} {}
  ~LocalHome() {
    store_.reset();
    settings_.reset();
    qputenv("HOME", savedHome_);
    qunsetenv("VLHOST_NPM_REGISTRY");
    vl::app::detail::resetSearchPathCache();
  }
  LocalHome(const LocalHome&) = delete;
  LocalHome& operator=(const LocalHome&) = delete;

  // Why this machine cannot have it, starting "skip" (it does not apply here); empty when it can.
  static QString unsupported() {
    utsname u{};
    if (::uname(&u) != 0 || std::string(u.machine) != "x86_64")
      return QStringLiteral("skip: the built vlhost is the amd64 build only on x86_64");
    return QString();
  }

  // Programs on the HOME's PATH that fail, or run `script`.
  void standIns(std::initializer_list<const char*> programs, const std::string& script = "#!/bin/sh\nexit 1\n") {
    const std::string bin = home.path() + "/.local/bin";
    std::filesystem::create_directories(bin);
    for (const char* p : programs) vltest::writeFile(bin + "/" + p, script, 0755);
  }

  // Packs the built vlhost where the link installs it from, takes the HOME and makes the
  // link; null, with the reason in `problem`, when the vlhost cannot be packed.
  std::shared_ptr<vl::app::HostLink> link(QString& problem) {
    const char* buildDir = std::getenv("VL_TEST_BUILD_DIR");
    const std::string vlhost = std::string(buildDir && *buildDir ? buildDir : VL_BINARY_DIR) + "/host-agent/vlhost";
    const auto gz = vltest::run({"gzip", "-n", "-c", vlhost});
    const auto sum = vltest::run({"sha256sum", vlhost});
    if (gz.status != 0 || sum.status != 0 || sum.out.size() < 64) {
      problem = QStringLiteral("could not package ") + QString::fromStdString(vlhost);
      return nullptr;
    }
    vltest::writeFile(resources.path() + "/vlhost-linux-amd64.gz", gz.out, 0644);
    vltest::writeFile(resources.path() + "/vlhost-linux-amd64.sha256", sum.out.substr(0, 64) + "\n", 0644);
    qputenv("HOME", QByteArray::fromStdString(home.path()));
    qputenv("VLHOST_NPM_REGISTRY", "https://127.0.0.1:1/");
    vl::app::detail::resetSearchPathCache();
    vl::app::HostStore::Options o;
    o.arguments = QStringList{QStringLiteral("velmora"), QStringLiteral("--selftest-link")};
    store_ = std::make_unique<vl::app::HostStore>(std::move(o));
    vl::app::Host h;
    h.local = true;
    settings_ = std::make_unique<vl::app::UserSettings>(QString::fromStdString(home.path() + "/settings.ini"));
    vl::app::HostLink::Options lo;
    lo.settings = settings_.get();
    lo.notifier = &notifier_;
    auto link = std::make_shared<vl::app::HostLink>(h, *store_, lo);
    link->helperInstall().setFolder(QString::fromStdString(resources.path()));
    return link;
  }

  // A page of `Sheet` (made of a link and the sheet actions) over link(), without actions;
  // null as link() is. QML does not own it.
  template <class Sheet>
  std::unique_ptr<Sheet> page(QString& problem) {
    auto l = link(problem);
    if (!l) return nullptr;
    auto sheet = std::make_unique<Sheet>(std::move(l), vl::app::SheetActions{});
    QQmlEngine::setObjectOwnership(sheet.get(), QQmlEngine::CppOwnership);
    return sheet;
  }

  vltest::TempDir home;
  vltest::TempDir resources;

 private:
  QByteArray savedHome_ = qgetenv("HOME");
  healthtest::RecordingNotifier notifier_;
  std::unique_ptr<vl::app::UserSettings> settings_;
  std::unique_ptr<vl::app::HostStore> store_;
};

}  // namespace healthsheettest
