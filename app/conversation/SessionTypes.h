// The session models' objects the chat views bind to, as QML types of this module, so the
// views and the QML tools know their properties. The objects themselves sit with the
// session models, below every view, and are made by the program.
#pragma once

#include <QObject>
#include <QtQml/qqml.h>

#include "sessions/AgentChatView.h"
#include "sessions/AgentSessionModel.h"
#include "sessions/ChatBlockList.h"
#include "sessions/ChatRowStates.h"

namespace vl::app {

struct AgentChatViewType {
  Q_GADGET
  QML_FOREIGN(vl::app::AgentChatView)
  QML_NAMED_ELEMENT(AgentChatView)
  QML_UNCREATABLE("a chat screen's state is made by the program")
};

struct AgentSessionModelType {
  Q_GADGET
  QML_FOREIGN(vl::app::AgentSessionModel)
  QML_NAMED_ELEMENT(AgentSessionModel)
  QML_UNCREATABLE("an agent session is made by the program")
};

struct ChatBlockListType {
  Q_GADGET
  QML_FOREIGN(vl::app::ChatBlockList)
  QML_NAMED_ELEMENT(ChatBlockList)
  QML_UNCREATABLE("a chat's rows are made by the program")
};

// a value the task card reads, known to QML without a name
struct AgentTaskType {
  Q_GADGET
  QML_FOREIGN(vl::app::AgentTask)
  QML_ANONYMOUS
};

struct ChatRowStatesType {
  Q_GADGET
  QML_FOREIGN(vl::app::ChatRowStates)
  QML_NAMED_ELEMENT(ChatRowStates)
  QML_UNCREATABLE("a chat's row states are made by the program")
};

}  // namespace vl::app
