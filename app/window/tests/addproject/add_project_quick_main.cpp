// Qt Quick Test program of the add-project sheet: gives the QML tests `addProjectFixture`,
// which makes a sheet over a stand-in server (its GitHub state and projects as the test
// names them; the project commands answer once the test moves the manual clock on) and
// records what is sent, `added` and the dismissals.
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QVariantMap>
#include <QtQuickTest/quicktest.h>

#include <memory>

#include "QuickTestSetup.h"
#include "link/HelperError.h"
#include "store/Clock.h"
#include "terminal/TerminalView.h"
#include "window/AddProjectSheet.h"

Q_IMPORT_QML_PLUGIN(Velmora_WindowPlugin)

using namespace vl::app;
using namespace std::chrono_literals;

class AddProjectFixture : public QObject {
  Q_OBJECT
  Q_PROPERTY(QStringList calls READ calls NOTIFY recorded)
  Q_PROPERTY(QStringList added READ added NOTIFY recorded)
  Q_PROPERTY(int dismissed READ dismissed NOTIFY recorded)

 public:
  // `state`: "gh", "signedIn" (Bools), "repos" (count of "me/p<i>"), "present" (how many of
  // them are on the server), "statusFails" (text), "note" (text), "fail" (text).
  Q_INVOKABLE QObject* make(const QVariantMap& state) {
    drop();
    calls_.clear();
    added_.clear();
    dismissed_ = 0;
    state_ = state;
    AddProjectSheet::Callbacks c;
    c.added = [this](QString path) {
      added_ << path;
      emit recorded();
    };
    c.signIn = [this] { record(QStringLiteral("signIn")); };
    c.dismiss = [this] {
      ++dismissed_;
      record(QStringLiteral("dismiss"));
    };
    sheet_ = std::make_unique<AddProjectSheet>(nullptr, std::move(c));
    QQmlEngine::setObjectOwnership(sheet_.get(), QQmlEngine::CppOwnership);
    AddProjectSheet::Actions a;
    a.status = [this]() -> QCoro::Task<GitHubStatus> {
      const QString failure = state_.value(QStringLiteral("statusFails")).toString();
      if (!failure.isEmpty()) throw HelperError::failed(failure);
      co_return GitHubStatus{state_.value(QStringLiteral("gh")).toBool(), state_.value(QStringLiteral("signedIn")).toBool(),
                             QStringLiteral("octo")};
    };
    a.repos = [this]() -> QCoro::Task<QList<GitHubRepo>> {
      QList<GitHubRepo> out;
      const int n = state_.value(QStringLiteral("repos")).toInt();
      const int present = state_.value(QStringLiteral("present")).toInt();
      for (int i = 0; i < n; ++i) {
        GitHubRepo r;
        r.nameWithOwner = QStringLiteral("me/p%1").arg(i);
        r.name = QStringLiteral("p%1").arg(i);
        r.isPrivate = i % 2 == 0;
        if (i == 1) r.description = QStringLiteral("<b>not bold</b>");
        r.present = i < present;
        out << r;
      }
      co_return out;
    };
    const auto made = [this](QString call) -> QCoro::Task<ProjectMade> {
      record(call);
      co_await clock_.sleep(1s);
      const QString failure = state_.value(QStringLiteral("fail")).toString();
      if (!failure.isEmpty()) throw HelperError::failed(failure);
      ProjectMade m{QStringLiteral("/home/me/new"), std::nullopt};
      if (state_.contains(QStringLiteral("note"))) m.note = state_.value(QStringLiteral("note")).toString();
      co_return m;
    };
    a.cloneRepo = [made](QString repo) { return made(QStringLiteral("cloneRepo ") + repo); };
    a.cloneURL = [made](QString url) { return made(QStringLiteral("cloneURL ") + url); };
    a.newProject = [made](QString name, QString choice) { return made(QStringLiteral("newProject ") + name + ' ' + choice); };
    a.refresh = [this]() -> QCoro::Task<void> {
      record(QStringLiteral("refresh"));
      co_return;
    };
    sheet_->setActions(std::move(a));
    sheet_->load();
    return sheet_.get();
  }
  // The running project command answers.
  Q_INVOKABLE void answer() { clock_.advance(1s); }
  // After the view that shows it, which QML also deletes later.
  Q_INVOKABLE void drop() {
    if (sheet_) sheet_.release()->deleteLater();
  }

  QStringList calls() const { return calls_; }
  QStringList added() const { return added_; }
  int dismissed() const { return dismissed_; }

 signals:
  void recorded();

 private:
  void record(const QString& call) {
    calls_ << call;
    emit recorded();
  }

  ManualClock clock_;
  QVariantMap state_;
  std::unique_ptr<AddProjectSheet> sheet_;
  QStringList calls_;
  QStringList added_;
  int dismissed_ = 0;
};

class Setup : public windowtest::QuickTestSetup {
  Q_OBJECT
 public:
  Setup() : QuickTestSetup(QStringLiteral("addProjectFixture"), &fixture_) {}

 private:
  AddProjectFixture fixture_;
};

QUICK_TEST_MAIN_WITH_SETUP(add_project_sheet, Setup)

#include "add_project_quick_main.moc"
