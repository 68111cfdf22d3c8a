#include "health/ToolsSheet.h"

namespace vl::app {

ToolsSheet::ToolsSheet(std::shared_ptr<HostLink> link, SheetActions actions, QObject* parent)
    : ServerSheet(std::move(link), QStringLiteral("Tools"), 520, 600, parent), actions_(std::move(actions)) {
  // the tools page opens no other sheet
  actions_.openTools = nullptr;
}

}  // namespace vl::app
