// Qt Quick Test program of the server sheets' kit and the health page: gives the QML tests
// `health`, a factory of health pages over a real HostLink whose vlhost answers from a
// script (late answers wait for their gate), with the manual clock and recording actions.
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QtQuickTest/quicktest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "HealthSheetWorld.h"
#include "LocalHome.h"
#include "SheetTestSetup.h"
#include "WorldFactory.h"
#include "health/HealthSheet.h"
#include "process.h"

using namespace vl::app;
using namespace healthsheettest;

class Pages : public WorldFactory {
  Q_OBJECT

 public:
  ~Pages() override { reset(); }

  // A page over a fresh world; the last one made stays until the next.
  Q_INVOKABLE QObject* make() {
    reset();
    sheet_ = pageOverFreshWorld<HealthSheet>();
    return sheet_.get();
  }
  // A page over This Computer's link with the built vlhost in a temporary HOME whose sudo,
  // apt-get, gh and the other system programs it asks are refusing stand-ins; null when
  // that cannot be set up here (the reason in `localProblem`).
  Q_INVOKABLE QObject* makeLocal() {
    reset();
    localProblem_ = LocalHome::unsupported();
    if (!localProblem_.isEmpty()) return nullptr;
    local_ = std::make_unique<LocalHome>("vl-health");
    local_->standIns({"sudo", "apt-get", "systemctl", "ss", "docker", "last", "getent", "npm", "dnf", "needs-restarting"});
    local_->standIns({"gh"}, "#!/bin/sh\necho 'You are not logged into any GitHub hosts.' >&2\nexit 1\n");
    std::filesystem::create_directories(local_->home.path() + "/.vlhost/cache");
    vltest::writeFile(local_->home.path() + "/.vlhost/cache/slow-checks.running", "");
    sheet_ = local_->page<HealthSheet>(localProblem_);
    return sheet_.get();
  }
  Q_INVOKABLE QString localProblem() const { return localProblem_; }
  // Files in the temporary HOME of makeLocal(), by their path inside it: a folder with
  // its mode, a path's mode (-1 when missing) and a path moved elsewhere with a symbolic
  // link to its new place left behind.
  Q_INVOKABLE bool localFolder(const QString& path, int mode) {
    const std::string p = localPath(path);
    std::error_code ec;
    std::filesystem::create_directories(p, ec);
    return !ec && ::chmod(p.c_str(), mode_t(mode)) == 0;
  }
  Q_INVOKABLE int localMode(const QString& path) const {
    struct stat st {};
    return ::lstat(localPath(path).c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
  }
  Q_INVOKABLE bool localIsLink(const QString& path) const {
    struct stat st {};
    return ::lstat(localPath(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
  Q_INVOKABLE bool localSwapForLink(const QString& path, const QString& to) {
    std::error_code ec;
    std::filesystem::rename(localPath(path), localPath(to), ec);
    if (ec) return false;
    std::filesystem::create_directory_symlink(localPath(to), localPath(path), ec);
    return !ec;
  }

  // The presenter lets go of the page.
  Q_INVOKABLE void dropSheet() { sheet_.reset(); }
  Q_INVOKABLE bool sheetExists() const { return sheet_ != nullptr; }

  Q_INVOKABLE QString statusLine(const QString& patch = QStringLiteral("{}")) const {
    return QString::fromStdString(healthsheettest::statusLine(patch.toStdString()));
  }
  Q_INVOKABLE QString reposLine(const QStringList& names = {}) const {
    std::vector<std::string> n;
    for (const QString& s : names) n.push_back(s.toStdString());
    return QString::fromStdString(healthsheettest::reposLine(n));
  }
  Q_INVOKABLE void note(const QString& text) { sheet_->setProblemNote(text); }
  Q_INVOKABLE void setWorking(const QString& what) {
    sheet_->setWorking(what.isEmpty() ? std::nullopt : std::optional<QString>(what));
  }

 private:
  void reset() {
    sheet_.reset();
    local_.reset();
    resetWorld();
  }

  std::string localPath(const QString& path) const {
    return local_ ? local_->home.path() + "/" + path.toStdString() : std::string("/nonexistent/") + path.toStdString();
  }

  std::unique_ptr<LocalHome> local_;
  QString localProblem_;
  std::unique_ptr<HealthSheet> sheet_;
};

class Setup : public SheetTestSetup {
  Q_OBJECT
 public:
  Setup()
      : SheetTestSetup(QStringLiteral("health"), &pages_, QStringLiteral("qrc:/Velmora/Health/qml/HealthSheet.qml")) {}

 private:
  Pages pages_;
};

QUICK_TEST_MAIN_WITH_SETUP(app_health_quick_test, Setup)

#include "moc_WorldFactory.cpp"
#include "quick_main.moc"
