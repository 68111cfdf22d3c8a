// The server's developer tools page. Its state starts with no system information, no
// tools, no problem, loading, and the tool kinds in the order the page groups them.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "health/ServerSheet.h"
#include "health/SheetActions.h"
#include "link/HealthRecords.h"

namespace vl::app {

class ToolsSheet : public ServerSheet {
  Q_OBJECT

 public:
  // Only `runInTerminal` and `ask` of the actions are used.
  ToolsSheet(std::shared_ptr<HostLink> link, SheetActions actions, QObject* parent = nullptr);

  const SheetActions& actions() const { return actions_; }
  const std::optional<HealthSystem>& system() const { return system_; }
  const QList<ToolState>& tools() const { return tools_; }
  const std::optional<QString>& problem() const { return problem_; }
  bool loading() const { return loading_; }
  const QStringList& kinds() const { return kinds_; }

 private:
  SheetActions actions_;
  std::optional<HealthSystem> system_;
  QList<ToolState> tools_;
  std::optional<QString> problem_;
  bool loading_ = true;
  QStringList kinds_{QStringLiteral("AI"),  QStringLiteral("Code"),      QStringLiteral("Languages"),
                     QStringLiteral("Build"), QStringLiteral("Web"), QStringLiteral("Databases"),
                     QStringLiteral("Terminal")};
};

}  // namespace vl::app
