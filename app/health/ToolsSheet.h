// The server's developer tools page: which tools the host agent knows, whether each is
// installed, its version, its service and a newer release, grouped by kind; from a tool's
// menu an update or install typed into a new terminal, or the coding agent asked to set
// it up or check it. Its state starts with no system information, no tools, no problem,
// loading, and the tool kinds in the order the page groups them. The view binds to the
// properties; each presentation is a new page that loads once when it is shown.
#pragma once

#include <QList>
#include <QPointer>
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

// One item of a tool's menu.
struct ToolMenuItem {
  enum class Action { Update, Install, Ask };

  Action action = Action::Ask;
  QString title;
  QString symbol;

  bool operator==(const ToolMenuItem&) const = default;
};

class ToolsSheet : public vl::app::ServerSheet {
  Q_OBJECT
  QML_NAMED_ELEMENT(ToolsSheetController)
  QML_UNCREATABLE("the tools sheet is made by the program")
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  // Undefined in QML when there is none.
  Q_PROPERTY(QVariant problem READ problemValue NOTIFY changed)
  // One map per kind that has tools, in the kinds' order: kind, and rows: one map per tool
  // in the host agent's order (tool: its index in tools, name, status, dot: "" for none,
  // "running" or "stopped", dotLabel, menu: a list of {action, title, symbol}).
  Q_PROPERTY(QVariantList sections READ sectionsValue NOTIFY changed)

 public:
  // Only `runInTerminal` and `ask` of the actions are used.
  ToolsSheet(std::shared_ptr<HostLink> link, SheetActions actions, QObject* parent = nullptr);

  const SheetActions& actions() const { return actions_; }
  const std::optional<HealthSystem>& system() const { return system_; }
  const QList<ToolState>& tools() const { return tools_; }
  const std::optional<QString>& problem() const { return problem_; }
  bool loading() const { return loading_; }
  const QStringList& kinds() const { return kinds_; }

  QVariant problemValue() const;
  QVariantList sectionsValue() const;

  // A row's status line: "Not installed", or the version (else "Installed") with a newer
  // release and the service's state after it.
  static QString statusText(const ToolState& tool);
  // Whether the row shows its service dot: an installed tool with a service state.
  static bool showsDot(const ToolState& tool);
  // The row's menu, in its order, with `system` as the page has it.
  static QList<ToolMenuItem> menu(const ToolState& tool, const std::optional<HealthSystem>& system);
  // A name apt and dnf take as a package, safe to type unquoted into a shell line.
  static bool isPackageName(const QString& package);
  // The line that installs `package` with the system's manager: dnf's, else apt's.
  static QString installCommand(const HealthSystem& system, const QString& package);
  // What the coding agent is asked about the tool: set it up, or check it.
  static QString toolPrompt(const ToolState& tool);

  // Reads the tools with fresh data when the link's health mark says so; never clears the
  // mark and never fails. Touches the page only while it is there.
  static QCoro::Task<void> load(QPointer<ToolsSheet> sheet);

  // The view: shown (the one load of this page), and a menu item of the tool at `index`
  // in tools(): "update", "install" or "ask". An item the tool's menu does not offer does
  // nothing.
  Q_INVOKABLE void appeared();
  Q_INVOKABLE void menuAction(int index, const QString& action);

 signals:
  void changed();

 private:
  SheetActions actions_;
  std::optional<HealthSystem> system_;
  QList<ToolState> tools_;
  std::optional<QString> problem_;
  bool loading_ = true;
  QStringList kinds_{QStringLiteral("AI"),  QStringLiteral("Code"),      QStringLiteral("Languages"),
                     QStringLiteral("Build"), QStringLiteral("Web"), QStringLiteral("Databases"),
                     QStringLiteral("Terminal")};
  bool loadStarted_ = false;
};

}  // namespace vl::app
