#include "health/ServerSheet.h"

#include "link/HostLink.h"

namespace vl::app {

ServerSheet::ServerSheet(std::shared_ptr<HostLink> link, QString title, int minimumWidth, int minimumHeight,
                         QObject* parent)
    : QObject(parent),
      link_(std::move(link)),
      title_(std::move(title)),
      minimumWidth_(minimumWidth),
      minimumHeight_(minimumHeight) {}

ServerSheet::~ServerSheet() = default;

void ServerSheet::done() { emit closed(); }

}  // namespace vl::app
