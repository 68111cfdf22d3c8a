// What the chat page binds to: one agent session's items as plain rows and its status,
// and the page's calls, handed to the session by their names ("connect", "send",
// "decide", "interrupt", "loadCachedCommands"), so that any session object with those
// invokable methods can stand behind a page.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <memory>

#include "sessions/ChatItem.h"
#include "sessions/SessionRegistry.h"
#include "sessions/SessionTarget.h"

namespace vl::app {

class ChatSession : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
  Q_PROPERTY(QString status READ statusName NOTIFY statusChanged)
  Q_PROPERTY(QString problem READ problem NOTIFY statusChanged)
  Q_PROPERTY(QObject* session READ session CONSTANT)

 public:
  // `session` is a QObject with an "items" (QList<ChatItem>) and a "status"
  // (AgentSessionStatus) property; `keep` holds it alive while the page lives.
  ChatSession(SessionTarget target, QObject* session, std::shared_ptr<void> keep = nullptr,
              QObject* parent = nullptr);
  ~ChatSession() override;

  // One row per item: "id", "kind" ("user", "assistant", "tool", "thinking", "permission",
  // "question", "plan", "notice"), "text" (plain), "requestID", and "pending" for a
  // permission that waits for the user.
  static QVariantList rowsOf(const QList<ChatItem>& items);

  QVariantList rows() const;
  // "failed", "offline", "starting", "reconnecting", "idle", "working" or "waiting".
  QString statusName() const;
  // The failed status's message; empty otherwise.
  QString problem() const;
  QObject* session() const { return session_; }

  // The page came on screen: connect, then hand over the target's prompt once while the
  // conversation is still empty, and load the cached slash commands.
  Q_INVOKABLE void shown();
  // The app became active while the page shows: connect again when no stream is open.
  Q_INVOKABLE void appActive();
  Q_INVOKABLE void send(const QString& text);
  Q_INVOKABLE void decide(const QString& requestID, bool allow);
  Q_INVOKABLE void interrupt();

 signals:
  void rowsChanged();
  void statusChanged();

 private:
  QList<ChatItem> items() const;
  void connectSession();
  bool promptSent() const;
  void setPromptSent();

  SessionTarget target_;
  QPointer<QObject> session_;
  std::shared_ptr<void> keep_;
};

}  // namespace vl::app
