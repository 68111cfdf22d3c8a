// What a server sheet may ask of the page that presents it: run a command in a terminal,
// ask the agent, or (from the health sheet) open the tools sheet. Empty members do nothing.
#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace vl::app {

struct SheetActions {
  // title, command
  std::function<void(const QString&, const QString&)> runInTerminal;
  // title, prompt, folder (none: no folder)
  std::function<void(const QString&, const QString&, const std::optional<QString>&)> ask;
  std::function<void()> openTools;
};

}  // namespace vl::app
