// One session page of the window's right column: a terminal over the registry's terminal
// model, or a chat over its agent model, and the split commands. The page holds its model
// while it is shown, so a server that is forgotten meanwhile leaves no page without one.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

#include "link/SessionRegistry.h"
#include "sessions/SessionTarget.h"

namespace vl::app {

class AgentChatView;
class ChatSession;
class HostStore;
class SnippetsMenu;

class SessionPage : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString key READ key CONSTANT)
  Q_PROPERTY(bool chat READ isChat CONSTANT)
  Q_PROPERTY(bool secondary READ secondary CONSTANT)
  Q_PROPERTY(QObject* terminal READ terminal CONSTANT)
  Q_PROPERTY(QObject* chatSession READ chatSession CONSTANT)
  // The chat screen's state over an agent session model; null for a terminal, or for a
  // session of another kind, which the plain chat page shows.
  Q_PROPERTY(QObject* chatView READ chatViewObject CONSTANT)
  Q_PROPERTY(QVariantList splitChoices READ splitChoices CONSTANT)
  Q_PROPERTY(bool canCloseSplit READ canCloseSplit NOTIFY splitChanged)
  // The snippets menu: a pick goes into the chat as a message, or into the terminal as a
  // typed line.
  Q_PROPERTY(QObject* snippets READ snippetsObject CONSTANT)

 public:
  struct Actions {
    // The window's `beside`, set or cleared; empty on a secondary page.
    std::function<void(std::optional<SessionTarget>)> setBeside;
    std::function<bool()> hasBeside;
    // A secondary page's close.
    std::function<void()> closeSecondary;
  };

  // `store` (its snippets) must outlive the page.
  SessionPage(SessionTarget target, SessionRegistry::Link link, SessionRegistry& registry, HostStore& store,
              QList<SessionTarget> others, bool secondary, Actions actions, QObject* parent = nullptr);
  ~SessionPage() override;

  const SessionTarget& target() const { return target_; }
  QString title() const { return target_.title; }
  QString key() const { return target_.id(); }
  bool isChat() const { return target_.chat; }
  bool secondary() const { return secondary_; }
  QObject* terminal() const { return terminal_; }
  QObject* chatSession() const;
  AgentChatView* chatView() const { return chatView_; }
  QObject* chatViewObject() const;
  SnippetsMenu* snippets() const { return snippets_; }
  QObject* snippetsObject() const;
  // What the split command offers: the others, then the server's shell unless it is already
  // the target or one of them. Each: "title", "key".
  QVariantList splitChoices() const;
  QList<SessionTarget> splitTargets() const;
  bool canCloseSplit() const;

  Q_INVOKABLE void splitWith(int choice);
  Q_INVOKABLE void closeSplit();

 signals:
  void splitChanged();

 private:
  void sendSnippet(const QString& text);

  SessionTarget target_;
  QList<SessionTarget> others_;
  bool secondary_;
  Actions actions_;
  SessionRegistry::TerminalSession terminalModel_;
  QObject* terminal_ = nullptr;
  ChatSession* chat_ = nullptr;
  AgentChatView* chatView_ = nullptr;
  SnippetsMenu* snippets_ = nullptr;
};

}  // namespace vl::app
