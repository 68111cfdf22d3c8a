// Qt Quick Test program of the tools page: gives the QML tests `tools`, a factory of tools
// pages over a real HostLink whose vlhost answers from a script (late answers wait for
// their gate), with the manual clock and recording actions; and one page over This
// Computer's link with the built vlhost in a temporary HOME.
#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QtQuickTest/quicktest.h>

#include <sys/utsname.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "HealthSheetWorld.h"
#include "SheetTestSetup.h"
#include "bridge/LocalEnv.h"
#include "health/ToolsSheet.h"
#include "process.h"

using namespace vl::app;
using namespace healthsheettest;

class Pages : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool stale READ stale WRITE setStale)

 public:
  ~Pages() override { reset(); }

  // A page over a fresh world; the last one made stays until the next.
  Q_INVOKABLE QObject* make() {
    reset();
    world_ = std::make_unique<World>();
    sheet_ = std::make_unique<ToolsSheet>(world_->link, recordingActions(world_->log));
    sheet_->setClock(world_->clock);
    QQmlEngine::setObjectOwnership(sheet_.get(), QQmlEngine::CppOwnership);
    return sheet_.get();
  }
  // A page over This Computer's link with the built vlhost in a temporary HOME whose sudo,
  // package managers and service manager are refusing stand-ins, and whose npm look-ups go
  // to a closed local port; null when that cannot be set up here (the reason in
  // `localProblem`, starting "skip" when it does not apply to this machine).
  Q_INVOKABLE QObject* makeLocal() {
    reset();
    localProblem_.clear();
    utsname u{};
    if (::uname(&u) != 0 || std::string(u.machine) != "x86_64") {
      localProblem_ = QStringLiteral("skip: the built vlhost is the amd64 build only on x86_64");
      return nullptr;
    }
    const char* buildDir = std::getenv("VL_TEST_BUILD_DIR");
    const std::string vlhost = std::string(buildDir && *buildDir ? buildDir : VL_BINARY_DIR) + "/host-agent/vlhost";
    local_ = std::make_unique<Local>();
    const std::string bin = local_->home.path() + "/.local/bin";
    std::filesystem::create_directories(bin);
    for (const char* p : {"sudo", "apt-get", "dnf", "systemctl", "npm"})
      vltest::writeFile(bin + "/" + p, "#!/bin/sh\nexit 1\n", 0755);
    const auto gz = vltest::run({"gzip", "-n", "-c", vlhost});
    const auto sum = vltest::run({"sha256sum", vlhost});
    if (gz.status != 0 || sum.status != 0 || sum.out.size() < 64) {
      localProblem_ = QStringLiteral("could not package ") + QString::fromStdString(vlhost);
      return nullptr;
    }
    vltest::writeFile(local_->resources.path() + "/vlhost-linux-amd64.gz", gz.out, 0644);
    vltest::writeFile(local_->resources.path() + "/vlhost-linux-amd64.sha256", sum.out.substr(0, 64) + "\n", 0644);
    qputenv("HOME", QByteArray::fromStdString(local_->home.path()));
    qputenv("VLHOST_NPM_REGISTRY", "https://127.0.0.1:1/");
    detail::resetSearchPathCache();
    HostStore::Options o;
    o.arguments = QStringList{QStringLiteral("velmora"), QStringLiteral("--selftest-link")};
    local_->store = std::make_unique<HostStore>(std::move(o));
    Host h;
    h.local = true;
    local_->settings = std::make_unique<UserSettings>(QString::fromStdString(local_->home.path() + "/settings.ini"));
    HostLink::Options lo;
    lo.settings = local_->settings.get();
    lo.notifier = &local_->notifier;
    auto link = std::make_shared<HostLink>(h, *local_->store, lo);
    link->helperFolder = QString::fromStdString(local_->resources.path());
    sheet_ = std::make_unique<ToolsSheet>(link, SheetActions{});
    QQmlEngine::setObjectOwnership(sheet_.get(), QQmlEngine::CppOwnership);
    return sheet_.get();
  }
  Q_INVOKABLE QString localProblem() const { return localProblem_; }

  // The presenter lets go of the page.
  Q_INVOKABLE void dropSheet() { sheet_.reset(); }

  Q_INVOKABLE QString failureLine(const QString& error) const {
    return QString::fromStdString(healthsheettest::failureLine(error.toStdString()));
  }
  Q_INVOKABLE void reply(const QString& arguments, const QString& out) {
    world_->reply(arguments.toStdString(), out.toStdString());
  }
  // The core's own reply instead of the command's output: a lost connection, a time-out.
  Q_INVOKABLE void replyRaw(const QString& arguments, const QString& coreReply) {
    world_->replyRaw(arguments.toStdString(), coreReply.toStdString());
  }
  // A late answer; open it with open(index).
  Q_INVOKABLE int late(const QString& arguments, const QString& out) {
    gates_.push_back(world_->late(arguments.toStdString(), out.toStdString()));
    return int(gates_.size()) - 1;
  }
  Q_INVOKABLE void open(int gate) { gates_.at(size_t(gate))->open(); }
  Q_INVOKABLE bool waiting(int gate) const { return gates_.at(size_t(gate))->arrivals() > 0; }
  // Each command line with its limit: "<arguments> @<ms>".
  Q_INVOKABLE QStringList commands() const {
    QStringList out;
    for (const World::Exec& e : world_->execs())
      out << QString::fromStdString(e.arguments) + QStringLiteral(" @") + QString::number(e.timeoutMs);
    return out;
  }
  Q_INVOKABLE QStringList calls() const { return world_->log->calls; }
  Q_INVOKABLE void advance(int ms) { world_->clock.advance(std::chrono::milliseconds(ms)); }
  bool stale() const { return world_->link->healthStale; }
  void setStale(bool v) { world_->link->healthStale = v; }

 private:
  void reset() {
    sheet_.reset();
    if (local_) {
      local_.reset();
      qputenv("HOME", savedHome_);
      qunsetenv("VLHOST_NPM_REGISTRY");
      detail::resetSearchPathCache();
    }
    if (world_) world_->openAll();
    gates_.clear();
    world_.reset();
  }

  struct Local {
    vltest::TempDir home{"vl-tools-home"};
    vltest::TempDir resources{"vl-tools-res"};
    healthtest::RecordingNotifier notifier;
    std::unique_ptr<UserSettings> settings;
    std::unique_ptr<HostStore> store;
  };

  QByteArray savedHome_ = qgetenv("HOME");
  std::unique_ptr<Local> local_;
  QString localProblem_;
  std::unique_ptr<World> world_;
  std::unique_ptr<ToolsSheet> sheet_;
  std::vector<std::shared_ptr<fakecore::Gate>> gates_;
};

class Setup : public SheetTestSetup {
  Q_OBJECT
 public:
  Setup() : SheetTestSetup(QStringLiteral("tools"), &pages_, QStringLiteral("qrc:/velmora/health/ToolsSheet.qml")) {}

 private:
  Pages pages_;
};

QUICK_TEST_MAIN_WITH_SETUP(app_tools_quick_test, Setup)

#include "tools_quick_main.moc"
