// A terminal session's model as the QML type TerminalSessionModel of this module, so the page
// and the QML tools know its properties. The model sits with the session models, below the
// views, and is handed its surface (here a TerminalViewSurface) by whoever makes it.
#pragma once

#include <QObject>
#include <QtQml/qqml.h>

#include "sessions/TerminalSessionModel.h"

namespace vl::app {

struct TerminalSessionModelType {
  Q_GADGET
  QML_FOREIGN(vl::app::TerminalSessionModel)
  QML_NAMED_ELEMENT(TerminalSessionModel)
  QML_UNCREATABLE("a terminal session is made by the program")
};

}  // namespace vl::app
