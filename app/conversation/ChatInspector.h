// The logic of a chat's details panel: which model the agent runs, the pickers of model,
// effort and permission mode, the plan usage the agent last reported, and the chat's
// project, state and context size. It keeps nothing of its own: every value is read from
// the session model when asked, and every change goes through the model's setModel,
// setEffort and setMode. Letting Claude act without asking passes the owner check first.
#pragma once

#include <QDateTime>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "sessions/AgentSessionModel.h"
#include "sessions/LaunchChoices.h"

namespace vl::app {

class Clock;
class OwnerCheck;

class ChatInspector : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The chat's session model, or none.
  Q_PROPERTY(vl::app::AgentSessionModel* model READ sessionModel WRITE setSessionModel NOTIFY modelChanged)
  // Everything below follows the model: `changed` fires with any of its published values.
  Q_PROPERTY(QString nowUsing READ nowUsing NOTIFY changed)
  Q_PROPERTY(QStringList modelNames READ modelNames NOTIFY changed)
  Q_PROPERTY(int modelIndex READ modelIndex NOTIFY changed)
  Q_PROPERTY(QStringList effortNames READ effortNames NOTIFY changed)
  Q_PROPERTY(int effortIndex READ effortIndex NOTIFY changed)
  Q_PROPERTY(QStringList modeNames READ modeNames CONSTANT)
  Q_PROPERTY(QString currentMode READ currentMode NOTIFY changed)
  Q_PROPERTY(int modeIndex READ modeIndex NOTIFY changed)
  Q_PROPERTY(QString modeDetail READ modeDetail NOTIFY changed)
  Q_PROPERTY(bool modeWarns READ modeWarns NOTIFY changed)
  Q_PROPERTY(bool hasUsage READ hasUsage NOTIFY changed)
  // One map per present window: title, percent, warns, progress, resets ("" when none).
  Q_PROPERTY(QVariantList usageBlocks READ usageBlocks NOTIFY changed)
  Q_PROPERTY(QString projectTitle READ projectTitle NOTIFY changed)
  Q_PROPERTY(QString folderPath READ folderPath NOTIFY changed)
  Q_PROPERTY(bool hasFolder READ hasFolder NOTIFY changed)
  Q_PROPERTY(QString statusLabel READ currentStatusLabel NOTIFY changed)
  Q_PROPERTY(bool hasContext READ hasContext NOTIFY changed)
  Q_PROPERTY(QString contextText READ currentContextText NOTIFY changed)
  // The system's fixed face, for the folder path and the percentages.
  Q_PROPERTY(QFont fixedFont READ fixedFont CONSTANT)
  // Why "Don't ask" did not take (the owner check refused or cannot run); empty otherwise.
  Q_PROPERTY(QString modeProblem READ modeProblem NOTIFY changed)

 public:
  // The reason the owner check shows before "Don't ask".
  static constexpr const char* kBypassReason = "Let Claude act without asking";
  static constexpr const char* kBypass = "bypassPermissions";
  // The choice as the refusal names it.
  static constexpr const char* kBypassChange = "\u201CDon't ask\u201D";

  // One item of a picker: what it stands for and what it shows.
  struct Item {
    QString id;
    QString name;
    bool operator==(const Item&) const = default;
  };

  // One block of the plan usage.
  struct UsageBlock {
    QString title;
    QString percent;  // with its "%"
    bool warns = false;
    double progress = 0;  // 0 to 1
    std::optional<QString> resets;  // "Resets " and the relative time
    bool operator==(const UsageBlock&) const = default;
  };

  explicit ChatInspector(QObject* parent = nullptr);
  ~ChatInspector() override;

  AgentSessionModel* sessionModel() const { return model_; }
  void setSessionModel(AgentSessionModel* model);

  // The owner check every inspector asks; nullptr: the app's own. For tests; the check
  // must outlive the checks it runs.
  static void useOwnerCheck(OwnerCheck* check);
  // The clock the reset times are told against; nullptr: the system clock. For tests.
  static void useClock(const Clock* clock);

  // ---- pure pieces, also for tests
  static QString statusLabel(const AgentSessionStatus& status);
  static QString contextText(qint64 tokens);
  // The model choices, then `choice` itself when it is none of them.
  static QList<Item> modelItems(const QString& choice);
  // "Model default" (standing for "") while no effort is known, then the effort levels.
  static QList<Item> effortItems(const std::optional<QString>& effort);
  // The row standing for `id`, or -1.
  static int rowOf(const QList<Item>& items, const QString& id);
  // The live mode, else the launch options' permission for the chat's server and folder.
  static QString currentMode(const AgentSessionModel& model);
  // The blocks of the present windows with a finite fraction, five hours first.
  static QList<UsageBlock> usageBlocks(const PlanUsage& usage, const QDateTime& now);
  // `point` seen from `now` in the largest whole unit between them, in the user's locale,
  // with named forms such as "tomorrow" where the language has them.
  static QString relativeTime(const QDateTime& point, const QDateTime& now);

  // ---- what the form shows
  QString nowUsing() const;
  QStringList modelNames() const;
  int modelIndex() const;
  QStringList effortNames() const;
  int effortIndex() const;
  static QStringList modeNames();
  QString currentMode() const;
  int modeIndex() const;
  QString modeDetail() const;
  bool modeWarns() const;
  bool hasUsage() const;
  QVariantList usageBlocks() const;
  // The chat's project: its folder's own name; without a folder, the chat's title.
  QString projectTitle() const;
  QString folderPath() const;
  bool hasFolder() const;
  QString currentStatusLabel() const;
  bool hasContext() const;
  QString currentContextText() const;
  static QFont fixedFont();

  // ---- the user's picks, by row of the picker's items
  Q_INVOKABLE void chooseModel(int row);
  Q_INVOKABLE void chooseEffort(int row);
  Q_INVOKABLE void chooseModeRow(int row);
  // "bypassPermissions" in place of another mode asks the owner first; only a confirmed
  // owner switches, and only while the model still exists.
  Q_INVOKABLE void chooseMode(const QString& id);
  QString modeProblem() const { return modeProblem_; }

 signals:
  void modelChanged();
  void changed();

 private:
  void setModeProblem(QString text);

  QPointer<AgentSessionModel> model_;
  QList<QMetaObject::Connection> watches_;
  QString modeProblem_;
};

}  // namespace vl::app
