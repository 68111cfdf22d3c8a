// The server's port forwards. Its state starts with empty port and host texts, no problem
// and nothing being done.
#pragma once

#include <QString>

#include <optional>

#include "health/ServerSheet.h"

namespace vl::app {

class ForwardsSheet : public ServerSheet {
  Q_OBJECT

 public:
  explicit ForwardsSheet(std::shared_ptr<HostLink> link, QObject* parent = nullptr);

  const QString& port() const { return port_; }
  const QString& host() const { return host_; }
  const std::optional<QString>& problem() const { return problem_; }
  bool working() const { return working_; }

 private:
  QString port_;
  QString host_;
  std::optional<QString> problem_;
  bool working_ = false;
};

}  // namespace vl::app
