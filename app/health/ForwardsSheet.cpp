#include "health/ForwardsSheet.h"

namespace vl::app {

ForwardsSheet::ForwardsSheet(std::shared_ptr<HostLink> link, QObject* parent)
    : ServerSheet(std::move(link), QStringLiteral("Port forwarding"), 460, 380, parent) {}

}  // namespace vl::app
