// The sheet "How things start": how chats and terminals start on one saved server, or in
// one project on it. A controller the QML sheet binds to. It edits a private copy of the
// options and writes the host back only at Save; the chip rows' presets are the exception,
// saved and deleted in the store at once. Risky choices pass the owner check first.
#pragma once

#include <QFont>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

#include "bridge/Wording.h"
#include "launch/PresetEditor.h"
#include "store/LaunchOptions.h"

namespace vl::app {

class HostStore;
class OwnerCheck;

class LaunchSheet : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(LaunchSheetController)
  QML_UNCREATABLE("made by the host page for one server")
  Q_PROPERTY(QString chipsFooter READ chipsFooter CONSTANT)
  // Everything the sheet shows changes together, so one signal covers it.
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(bool isProject READ isProject CONSTANT)
  Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
  Q_PROPERTY(bool inherit READ inherit WRITE setInherit NOTIFY changed)
  Q_PROPERTY(QString inheritFooter READ inheritFooter NOTIFY changed)
  Q_PROPERTY(bool showOptions READ showOptions NOTIFY changed)
  Q_PROPERTY(QStringList permissionTitles READ permissionTitles CONSTANT)
  Q_PROPERTY(QString permission READ permission NOTIFY changed)
  Q_PROPERTY(int permissionIndex READ permissionIndex NOTIFY changed)
  Q_PROPERTY(QString permissionDetail READ permissionDetail NOTIFY changed)
  Q_PROPERTY(bool permissionWarns READ permissionWarns NOTIFY changed)
  Q_PROPERTY(bool guardOn READ guardOn NOTIFY changed)
  Q_PROPERTY(QString claudeArgs READ claudeArgs WRITE setClaudeArgs NOTIFY changed)
  Q_PROPERTY(QString startCommand READ startCommand WRITE setStartCommand NOTIFY changed)
  Q_PROPERTY(QString envText READ envText WRITE setEnvText NOTIFY changed)
  Q_PROPERTY(bool envLeavesLinesOut READ envLeavesLinesOut NOTIFY changed)
  Q_PROPERTY(QString homeFolder READ homeFolder WRITE setHomeFolder NOTIFY changed)
  Q_PROPERTY(QVariantList claudeChips READ claudeChips NOTIFY changed)
  Q_PROPERTY(QVariantList terminalChips READ terminalChips NOTIFY changed)
  Q_PROPERTY(QVariantList envChips READ envChips NOTIFY changed)
  Q_PROPERTY(vl::app::PresetEditor* presetEditor READ presetEditor NOTIFY presetEditorChanged)
  Q_PROPERTY(QFont fixedFont READ fixedFont CONSTANT)
  // Why the last risky choice could not be asked for, under the picker or the switch it
  // came from; empty when nothing went wrong.
  Q_PROPERTY(QString permissionProblem READ permissionProblem NOTIFY changed)
  Q_PROPERTY(QString guardProblem READ guardProblem NOTIFY changed)
  // What the host agent would refuse in a field, shown under it while it is typed; Save
  // keeps the sheet open while one is shown.
  Q_PROPERTY(QString argsProblem READ argsProblem NOTIFY changed)
  Q_PROPERTY(QString envProblem READ envProblem NOTIFY changed)
  Q_PROPERTY(bool canSave READ canSave NOTIFY changed)

 public:
  // What the Claude option chips do.
  static QString chipsFooter() { return wording(Wording::launchChipsFooter); }
  using Target = LaunchPreset::Target;

  // The reasons the owner check shows for the two risky choices.
  static constexpr const char* kBypassReason = "Let Claude act without asking";
  static constexpr const char* kGuardOffReason = "Stop asking before risky commands";
  // The two choices as the sentence that says the check cannot run names them.
  static constexpr const char* kBypassChange = "\u201CDon't ask\u201D";
  static constexpr const char* kGuardOffChange = "Turning this off";

  // `project`: the project's folder path, or none for the whole server. `check` is the app
  // lock's owner check; the store and the check must outlive the sheet.
  LaunchSheet(HostStore& store, const QUuid& hostID, std::optional<QString> project, OwnerCheck& check,
              QObject* parent = nullptr);
  ~LaunchSheet() override;

  const LaunchOptions& options() const { return options_; }
  bool inherit() const { return inherit_; }
  bool loaded() const { return loaded_; }
  const std::optional<NewPreset>& newPreset() const { return newPreset_; }

  QString title() const;
  bool isProject() const { return project_.has_value(); }
  void setInherit(bool v);
  QString inheritFooter() const;
  // The permission, guard and field sections: always for the server, for a project only
  // while it has its own options.
  bool showOptions() const { return !isProject() || !inherit_; }

  static QStringList permissionTitles();
  QString permission() const { return options_.permission; }
  // The row of the stored permission, or -1 when no row has that id.
  int permissionIndex() const;
  QString permissionDetail() const;
  bool permissionWarns() const;
  bool guardOn() const { return options_.guardRisky != false; }

  QString claudeArgs() const { return options_.claudeArgs; }
  void setClaudeArgs(const QString& v);
  QString startCommand() const { return options_.startCommand; }
  void setStartCommand(const QString& v);
  // No environment reads as empty text; empty text is stored as none.
  QString envText() const { return options_.env.value_or(QString()); }
  void setEnvText(const QString& v);
  bool envLeavesLinesOut() const { return options_.envLeavesLinesOut(); }
  QString homeFolder() const { return options_.homeFolder; }
  void setHomeFolder(const QString& v);

  // The chip row of a target: the built-in presets, then the user's, of that target.
  QList<LaunchPreset> presetRow(Target target) const;
  QString fieldText(Target target) const;
  void setFieldText(Target target, const QString& text);
  // Each chip of a row as the view shows it: name, label, on, own (a user preset).
  QVariantList chips(Target target) const;
  QVariantList claudeChips() const { return chips(Target::claude); }
  QVariantList terminalChips() const { return chips(Target::terminal); }
  QVariantList envChips() const { return chips(Target::env); }
  PresetEditor* presetEditor() const { return presetEditor_.get(); }
  static QFont fixedFont();
  QString permissionProblem() const { return ownerProblemOnGuard_ ? QString() : ownerProblem_; }
  QString guardProblem() const { return ownerProblemOnGuard_ ? ownerProblem_ : QString(); }
  QString argsProblem() const;
  QString envProblem() const;
  bool canSave() const { return argsProblem().isEmpty() && envProblem().isEmpty(); }

  // When the sheet is shown; only the first call reads the store.
  Q_INVOKABLE void load();
  // A picked permission id; "bypassPermissions" in place of another mode asks the owner first.
  void setPermission(const QString& id);
  Q_INVOKABLE void choosePermission(int row);
  // On stores none at once; off asks the owner first.
  Q_INVOKABLE void setGuard(bool on);
  // Chips by the target's raw name and their place in the row.
  Q_INVOKABLE void tapChip(const QString& target, int index);
  Q_INVOKABLE void deletePreset(const QString& target, int index);
  // Opens the preset editor with the field's text as it stands.
  Q_INVOKABLE void saveAsOwn(const QString& target);
  void saveAsOwn(Target target);
  Q_INVOKABLE void save();
  // Cancel, and any other way the sheet goes away: nothing is saved.
  Q_INVOKABLE void cancel();

 signals:
  void changed();
  void presetEditorChanged();
  // The sheet should close (after Save or Cancel).
  void closed();

 private:
  // Runs the owner check; `apply` runs only when it was granted and the sheet is still open.
  // `guard`: the check is for the guard switch, else for the permission picker.
  void askOwner(const char* reason, bool guard, void (*apply)(LaunchOptions&));
  void setOwnerProblem(bool guard, QString text);
  std::optional<LaunchPreset> chipAt(const QString& target, int index) const;
  void closeEditor();
  void close();

  HostStore& store_;
  const QUuid hostID_;
  const std::optional<QString> project_;
  OwnerCheck& check_;
  LaunchOptions options_;
  bool inherit_ = true;
  bool loaded_ = false;
  bool closed_ = false;
  std::optional<NewPreset> newPreset_;
  QString ownerProblem_;
  bool ownerProblemOnGuard_ = false;
  std::unique_ptr<PresetEditor, void (*)(PresetEditor*)> presetEditor_;
};

}  // namespace vl::app
