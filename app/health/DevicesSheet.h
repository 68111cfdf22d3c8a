// The server's device keys. Its state starts with no key list, no problem, nothing being
// done and an empty pasted key line.
#pragma once

#include <QList>
#include <QString>

#include <optional>

#include "health/ServerSheet.h"
#include "link/FileRecords.h"

namespace vl::app {

class DevicesSheet : public ServerSheet {
  Q_OBJECT

 public:
  explicit DevicesSheet(std::shared_ptr<HostLink> link, QObject* parent = nullptr);

  const std::optional<QList<EnrolledKey>>& keys() const { return keys_; }
  const std::optional<QString>& problem() const { return problem_; }
  bool working() const { return working_; }
  const QString& pasted() const { return pasted_; }

 private:
  std::optional<QList<EnrolledKey>> keys_;
  std::optional<QString> problem_;
  bool working_ = false;
  QString pasted_;
};

}  // namespace vl::app
