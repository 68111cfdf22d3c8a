#include "health/HealthSheet.h"

namespace vl::app {

HealthSheet::HealthSheet(std::shared_ptr<HostLink> link, SheetActions actions, QObject* parent)
    : ServerSheet(std::move(link), QStringLiteral("Health"), 560, 620, parent), actions_(std::move(actions)) {}

}  // namespace vl::app
