#include "health/DevicesSheet.h"

namespace vl::app {

DevicesSheet::DevicesSheet(std::shared_ptr<HostLink> link, QObject* parent)
    : ServerSheet(std::move(link), QStringLiteral("Devices"), 480, 380, parent) {}

}  // namespace vl::app
