// The server's health and security page. Its state starts empty: no status, no project
// findings, no problem or note, nothing in progress and no restart to confirm.
#pragma once

#include <QList>
#include <QString>

#include <optional>

#include "health/ServerSheet.h"
#include "health/SheetActions.h"
#include "link/HealthRecords.h"

namespace vl::app {

class HealthSheet : public ServerSheet {
  Q_OBJECT

 public:
  HealthSheet(std::shared_ptr<HostLink> link, SheetActions actions, QObject* parent = nullptr);

  const SheetActions& actions() const { return actions_; }
  const std::optional<HealthStatus>& status() const { return status_; }
  const std::optional<QList<RepoSecurity>>& projects() const { return projects_; }
  const std::optional<QString>& problem() const { return problem_; }
  const std::optional<QString>& note() const { return note_; }
  // The id of the check or action being run.
  const std::optional<QString>& working() const { return working_; }
  bool confirmRestart() const { return confirmRestart_; }

 private:
  SheetActions actions_;
  std::optional<HealthStatus> status_;
  std::optional<QList<RepoSecurity>> projects_;
  std::optional<QString> problem_;
  std::optional<QString> note_;
  std::optional<QString> working_;
  bool confirmRestart_ = false;
};

}  // namespace vl::app
