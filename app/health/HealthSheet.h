// The server's health and security page: the last health report and GitHub survey read
// through the link, what needs attention, the restart behind its confirmation and the
// hand-overs to a terminal, to the coding agent and to the tools page. Its state starts
// empty: no status, no projects, no problem or note, nothing in progress, no restart to
// confirm. The sections' rows read status() and repos(); the view binds to the properties.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include <QCoro/QCoroTask>

#include "health/ServerSheet.h"
#include "health/SheetActions.h"
#include "link/HealthRecords.h"

namespace vl::app {

class HealthSheet : public vl::app::ServerSheet {
  Q_OBJECT
  QML_NAMED_ELEMENT(HealthSheetController)
  QML_UNCREATABLE("the health sheet is made by the program")
  Q_PROPERTY(bool hasStatus READ hasStatus NOTIFY changed)
  // Each optional text is undefined in QML when absent.
  Q_PROPERTY(QVariant problem READ problemValue NOTIFY changed)
  Q_PROPERTY(QVariant repoProblem READ repoProblemValue NOTIFY changed)
  Q_PROPERTY(QVariant problemNote READ problemNoteValue NOTIFY changed)
  Q_PROPERTY(QVariant working READ workingValue NOTIFY changed)
  Q_PROPERTY(bool confirmRestart READ confirmRestart WRITE setConfirmRestart NOTIFY changed)
  // The summary row: the attention items of the status and the projects, its line and the
  // system's name ("This server" when it has none).
  Q_PROPERTY(QStringList attention READ attention NOTIFY changed)
  Q_PROPERTY(QString summary READ summary NOTIFY changed)
  Q_PROPERTY(QString systemName READ systemName NOTIFY changed)
  // Whether the "Server" section shows: some check's id begins with "srv_".
  Q_PROPERTY(bool hasServerChecks READ hasServerChecks NOTIFY changed)
  // The "Updates" section: one map per row (symbol, tint, title, detail, label, prominent,
  // guarded), drawn from the status at the page's clock time; empty without a status.
  Q_PROPERTY(QVariantList updateRows READ updateRowsValue NOTIFY changed)
  // The "Security" and "Server" sections: one map per check row (symbol, tint, title,
  // detail, label, action: "fix", "menu", "ask" or "", guarded, check: its index in the
  // report's checks); empty without a status.
  Q_PROPERTY(QVariantList securityRows READ securityRowsValue NOTIFY changed)
  Q_PROPERTY(QVariantList serverRows READ serverRowsValue NOTIFY changed)
  // The "GitHub projects" section: whether the survey has answered, one map per project
  // (symbol, tint, name, detail, label, action: "working", "ask", "turnOn" or "", guarded)
  // and the bulk buttons' texts (empty: not shown).
  Q_PROPERTY(bool hasRepos READ hasRepos NOTIFY changed)
  Q_PROPERTY(QVariantList repoRows READ repoRowsValue NOTIFY changed)
  Q_PROPERTY(QString turnOnAllLabel READ turnOnAllLabelValue NOTIFY changed)
  Q_PROPERTY(QString fixAllLabel READ fixAllLabelValue NOTIFY changed)

 public:
  HealthSheet(std::shared_ptr<HostLink> link, SheetActions actions, QObject* parent = nullptr);

  const SheetActions& actions() const { return actions_; }
  const std::optional<HealthStatus>& status() const { return status_; }
  const std::optional<QList<RepoSecurity>>& repos() const { return repos_; }
  const std::optional<QString>& repoProblem() const { return repoProblem_; }
  const std::optional<QString>& problem() const { return problem_; }
  // What a running action works on: a check's id, "key", "updates" or a project's repo.
  const std::optional<QString>& working() const { return working_; }
  bool confirmRestart() const { return confirmRestart_; }
  const std::optional<QString>& problemNote() const { return problemNote_; }

  bool hasStatus() const { return status_.has_value(); }
  QVariant problemValue() const;
  QVariant repoProblemValue() const;
  QVariant problemNoteValue() const;
  QVariant workingValue() const;
  QStringList attention() const;
  QString summary() const;
  QString systemName() const;
  bool hasServerChecks() const;
  QVariantList updateRowsValue() const;
  QVariantList securityRowsValue() const;
  QVariantList serverRowsValue() const;
  bool hasRepos() const { return repos_.has_value(); }
  QVariantList repoRowsValue() const;
  QString turnOnAllLabelValue() const;
  QString fixAllLabelValue() const;

  void setConfirmRestart(bool v);
  // For the sections' actions.
  void setWorking(std::optional<QString> v);
  void setProblemNote(QString note);
  void setRepos(QList<RepoSecurity> repos);

  // Reads the health status, then the project survey, into the page; never fails. Runs to
  // its end when the page goes, touching the page only while it is there.
  static QCoro::Task<void> load(QPointer<HealthSheet> sheet, bool fresh);

  // Mark the health data stale, close the page, and 0.6 s later run the command in a new
  // terminal page, or hand the prompt to the coding agent (in the folder, or the home folder).
  void handOverCommand(const QString& title, const QString& command);
  void handOverPrompt(const QString& title, const QString& prompt, const std::optional<QString>& folder);

  // The view: shown (loads with fresh false), "Check again" (fresh true), "Restart" in the
  // confirmation, and the developer tools row.
  Q_INVOKABLE void appeared();
  Q_INVOKABLE void checkAgain();
  Q_INVOKABLE void restart();
  Q_INVOKABLE void showTools();
  // The button of the "Updates" section's row at `index` (as updateRows lists them now).
  Q_INVOKABLE void updateAction(int index);
  // What was pressed on the row of the report's check at `index`: "Fix", or the "Check"
  // menu's "It was me" or "Ask Claude", or the "Ask Claude" button. Anything the row does
  // not offer now, or a guarded action while the page works, does nothing.
  Q_INVOKABLE void checkAction(int index, const QString& item);
  // The button of the project row at `index` ("Turn on" or "Ask Claude"), "Turn on
  // Dependabot for all" and "Fix all … alerts with Claude". What is not offered now, or
  // waits while the page works, does nothing.
  Q_INVOKABLE void repoAction(int index);
  Q_INVOKABLE void turnOnAll();
  Q_INVOKABLE void fixAllAlerts();

  // The package source row's "Fix" and "Turn on": the host agent's fix, then fresh data;
  // when the fix fails, the equivalent command line goes to a terminal, also when the page
  // has closed meanwhile, since the user asked for it.
  void renewSourceKey(const QString& host);
  void turnOnAutoUpdates();

  // A check's "Fix" and "It was me": the host agent's fix (for "It was me" the id with
  // "ack_" before it), then the page loads again; a failure leaves its note at the top.
  void fixCheck(const AuditCheck& check);
  void acknowledgeCheck(const AuditCheck& check);

  // Turns Dependabot on for each project in turn (`working` names the one under way); an
  // answered record takes its row, a failure only adds the project's name to the note at
  // the end; then the link's attention list follows. Runs on when the page closes.
  void turnOnRepos(QList<RepoSecurity> list);

 signals:
  void changed();

 private:
  static QCoro::Task<void> fix(QPointer<HealthSheet> sheet, QString working, QString id, QString title, QString command);
  static QCoro::Task<void> repair(QPointer<HealthSheet> sheet, AuditCheck check, bool acknowledge);
  static QCoro::Task<void> turnOn(QPointer<HealthSheet> sheet, QList<RepoSecurity> list);
  QVariantList checkRowsValue(bool server) const;

  SheetActions actions_;
  std::optional<HealthStatus> status_;
  std::optional<QList<RepoSecurity>> repos_;
  std::optional<QString> repoProblem_;
  std::optional<QString> problem_;
  std::optional<QString> working_;
  bool confirmRestart_ = false;
  std::optional<QString> problemNote_;
};

}  // namespace vl::app
