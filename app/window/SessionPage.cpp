#include "window/SessionPage.h"

#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QVariantMap>

#include "sessions/AgentChatView.h"
#include "sessions/AgentSessionModel.h"

#include "sessions/TerminalSurface.h"
#include "snippets/SnippetsMenu.h"
#include "window/ChatSession.h"
#include "window/HostDetailView.h"

// The chat screen's views, wherever the window is built.
Q_IMPORT_QML_PLUGIN(Velmora_ConversationPlugin)

namespace vl::app {

SessionPage::SessionPage(SessionTarget target, SessionRegistry::Link link, SessionRegistry& registry, HostStore& store,
                         QList<SessionTarget> others, bool secondary, Actions actions, QObject* parent)
    : QObject(parent),
      target_(std::move(target)),
      others_(std::move(others)),
      secondary_(secondary),
      actions_(std::move(actions)) {
  if (target_.chat) {
    SessionRegistry::AgentSession agent = registry.agentSession(target_, link);
    chat_ = new ChatSession(target_, dynamic_cast<QObject*>(agent.get()), agent, this);
    // `chat_` keeps the model alive as long as the page, and so as long as the view
    if (auto* model = dynamic_cast<AgentSessionModel*>(agent.get())) {
      chatView_ = new AgentChatView(model, nullptr, this);
      QQmlEngine::setObjectOwnership(chatView_, QQmlEngine::CppOwnership);
    }
  } else {
    terminalModel_ = registry.terminalSession(target_, link);
    terminal_ = dynamic_cast<QObject*>(terminalModel_.get());
    // The registry owns the model, QML only shows it.
    if (terminal_) QQmlEngine::setObjectOwnership(terminal_, QQmlEngine::CppOwnership);
  }
  snippets_ = new SnippetsMenu(store, [this](const QString& text) { sendSnippet(text); }, this);
}

SessionPage::~SessionPage() = default;

QObject* SessionPage::chatSession() const { return chat_; }

QObject* SessionPage::chatViewObject() const { return chatView_; }

QObject* SessionPage::snippetsObject() const { return snippets_; }

void SessionPage::sendSnippet(const QString& text) {
  if (chat_) {
    chat_->send(text);
    return;
  }
  // typed as the keys would type it, the line ended by a carriage return
  if (auto* keys = dynamic_cast<TerminalSurfaceDelegate*>(terminalModel_.get()))
    keys->bytesToSend(text.toUtf8() + '\r');
}

QList<SessionTarget> SessionPage::splitTargets() const {
  if (secondary_) return {};
  QList<SessionTarget> all = others_;
  const SessionTarget shell = HostDetailView::serverShell(target_.hostID);
  if (!(shell == target_) && !all.contains(shell)) all << shell;
  return all;
}

QVariantList SessionPage::splitChoices() const {
  QVariantList out;
  for (const SessionTarget& t : splitTargets()) {
    QVariantMap m;
    m[QStringLiteral("title")] = t.title;
    m[QStringLiteral("key")] = t.id();
    out << m;
  }
  return out;
}

bool SessionPage::canCloseSplit() const {
  if (secondary_) return static_cast<bool>(actions_.closeSecondary);
  return actions_.hasBeside && actions_.hasBeside();
}

void SessionPage::splitWith(int choice) {
  const QList<SessionTarget> all = splitTargets();
  if (choice < 0 || choice >= all.size() || !actions_.setBeside) return;
  actions_.setBeside(all[choice]);
  emit splitChanged();
}

void SessionPage::closeSplit() {
  if (secondary_) {
    if (actions_.closeSecondary) actions_.closeSecondary();
    return;
  }
  if (actions_.setBeside) actions_.setBeside(std::nullopt);
  emit splitChanged();
}

}  // namespace vl::app
