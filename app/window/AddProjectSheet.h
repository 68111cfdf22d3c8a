// The add-project sheet of a server's host page: copy one of the user's GitHub projects
// onto the server, clone a public project by its https address, or start a new folder
// (optionally created on GitHub too). Every step runs through the server's HostLink; the
// sheet holds the form's state, shows progress and failures, and tells the host page about
// the new folder. Its three actions run to their end even when the sheet goes first: the
// refresh and `added` still happen, and writes to the gone sheet do nothing.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "bridge/Wording.h"
#include "link/GitRecords.h"

namespace vl::app {

class HostLink;

class AddProjectSheet : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(AddProjectSheetController)
  QML_UNCREATABLE("made by the host page for its server")
  // "From GitHub" or "Start new", the segmented control's choices in order.
  Q_PROPERTY(QString reposFooter READ reposFooter CONSTANT)
  Q_PROPERTY(QStringList modes READ modes CONSTANT)
  Q_PROPERTY(QString mode READ modeText WRITE setModeText NOTIFY changed)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  // The server's GitHub state: whether it was read, its tool, its sign-in and login.
  Q_PROPERTY(bool statusKnown READ statusKnown NOTIFY changed)
  Q_PROPERTY(bool gh READ gh NOTIFY changed)
  Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
  Q_PROPERTY(QString user READ user NOTIFY changed)
  Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY changed)
  Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY changed)
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
  Q_PROPERTY(bool onGitHub READ onGitHub WRITE setOnGitHub NOTIFY changed)
  Q_PROPERTY(bool isPrivate READ isPrivate WRITE setIsPrivate NOTIFY changed)
  // Empty when none.
  Q_PROPERTY(QString working READ workingText NOTIFY changed)
  Q_PROPERTY(QString problem READ problemText NOTIFY changed)
  // The listed projects: "nameWithOwner", "name", "isPrivate", "detail".
  Q_PROPERTY(QVariantList visibleRepos READ visibleRepoRows NOTIFY changed)
  // The text under the search field when no project is listed; empty otherwise.
  Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
  Q_PROPERTY(bool nameHint READ nameHint NOTIFY changed)
  Q_PROPERTY(bool canCreate READ canCreate NOTIFY changed)
  Q_PROPERTY(bool canAddAddress READ canAddAddress NOTIFY changed)
  // The GitHub toggles' section footer; empty for none.
  Q_PROPERTY(QString gitHubFooter READ gitHubFooter NOTIFY changed)

 public:
  // The list of the account's projects, under it.
  static QString reposFooter() { return wording(Wording::addProjectReposFooter); }
  enum class Mode { github, new_ };

  static constexpr int kMostRows = 60;
  static constexpr const char* kPlaceholderAddress = "https://github.com/someone/project";
  // The host agent's own text for an address it will not clone.
  static constexpr const char* kBadAddress = "paste the project's https address";

  // What the sheet asks of the server; the link's own by default.
  struct Actions {
    std::function<QCoro::Task<GitHubStatus>()> status;
    std::function<QCoro::Task<QList<GitHubRepo>>()> repos;
    std::function<QCoro::Task<ProjectMade>(QString)> cloneRepo;
    std::function<QCoro::Task<ProjectMade>(QString)> cloneURL;
    std::function<QCoro::Task<ProjectMade>(QString, QString)> newProject;
    std::function<QCoro::Task<void>()> refresh;
  };
  // What the host page gives the sheet: the new folder, GitHub sign-in, and closing it.
  struct Callbacks {
    std::function<void(QString)> added;
    std::function<void()> signIn;
    std::function<void()> dismiss;
  };

  AddProjectSheet(std::shared_ptr<HostLink> link, Callbacks callbacks, QObject* parent = nullptr);
  ~AddProjectSheet() override;

  static Actions linkActions(std::shared_ptr<HostLink> link);
  void setActions(Actions a) { actions_ = std::move(a); }

  // ---- the rules, without a sheet
  // The projects not on the server whose nameWithOwner holds the search text (blanks and
  // tabs cut from its ends), in any letter case; the first 60.
  static QList<GitHubRepo> visibleRepos(const QList<GitHubRepo>& repos, const QString& search);
  // 1 to 64 letters, digits, dots, underscores or dashes, the first a letter or digit;
  // the name exactly as typed.
  static bool nameIsValid(const QString& name);
  // Whether "Add from this address" is on: the untrimmed address begins with "https://" in
  // any letter case.
  static bool addressEnabled(const QString& address);
  // The address as sent: white space and line breaks cut from both ends.
  static QString sentAddress(const QString& address);
  // Whether the address names a user (a token or password) before its host; such an
  // address never leaves the app.
  static bool hasUserPart(const QString& address);
  // "private", "public" or "none".
  static QString gitHubChoice(bool onGitHub, const std::optional<GitHubStatus>& status, bool isPrivate);

  // ---- the sheet's task and buttons
  // The view task: the GitHub state, then, when signed in, the projects. Writes nothing
  // once the sheet is gone.
  void load();
  // A project row of visibleRepos by its index.
  Q_INVOKABLE void copyRepo(int row);
  // "Add from this address".
  Q_INVOKABLE void copyAddress();
  // "Create project".
  Q_INVOKABLE void create();
  // "Sign in to GitHub": the sheet closes, then the host page signs in.
  Q_INVOKABLE void signInToGitHub();
  // "Cancel".
  Q_INVOKABLE void cancel();

  // ---- state
  static QStringList modes();
  Mode mode() const { return mode_; }
  void setMode(Mode m);
  QString modeText() const;
  void setModeText(const QString& text);
  bool loading() const { return loading_; }
  const std::optional<GitHubStatus>& status() const { return status_; }
  bool statusKnown() const { return status_.has_value(); }
  bool gh() const { return status_ && status_->gh; }
  bool signedIn() const { return status_ && status_->signedIn; }
  QString user() const { return status_ ? status_->user : QString(); }
  const QList<GitHubRepo>& repos() const { return repos_; }
  const QString& search() const { return search_; }
  void setSearch(const QString& v);
  const QString& address() const { return address_; }
  void setAddress(const QString& v);
  const QString& name() const { return name_; }
  void setName(const QString& v);
  bool onGitHub() const { return onGitHub_; }
  void setOnGitHub(bool v);
  bool isPrivate() const { return isPrivate_; }
  void setIsPrivate(bool v);
  const std::optional<QString>& working() const { return working_; }
  const std::optional<QString>& problem() const { return problem_; }
  QString workingText() const { return working_.value_or(QString()); }
  QString problemText() const { return problem_.value_or(QString()); }

  QVariantList visibleRepoRows() const;
  QString emptyText() const;
  bool nameHint() const { return !name_.isEmpty() && !nameIsValid(name_); }
  bool canCreate() const { return nameIsValid(name_); }
  bool canAddAddress() const { return addressEnabled(address_); }
  QString gitHubFooter() const;

 signals:
  void changed();

 private:
  // One of the three actions: the working text, then `made` to its end.
  void start(const QString& workingText, std::function<QCoro::Task<ProjectMade>()> made);
  static QCoro::Task<void> runLoad(QPointer<AddProjectSheet> self, Actions actions);
  static QCoro::Task<void> runAction(QPointer<AddProjectSheet> self, Actions actions, Callbacks callbacks,
                                     std::function<QCoro::Task<ProjectMade>()> made);

  Callbacks callbacks_;
  Actions actions_;
  Mode mode_ = Mode::github;
  std::optional<GitHubStatus> status_;
  QList<GitHubRepo> repos_;
  bool loading_ = true;
  QString search_;
  QString address_;
  std::optional<QString> working_;
  std::optional<QString> problem_;
  QString name_;
  bool onGitHub_ = true;
  bool isPrivate_ = true;
};

}  // namespace vl::app
