/*
 * Presents a session object, known only by property and method names, as plain rows and status
 * text, and passes the page's calls back to it by name. The constructor forwards the session's
 * change signals; each read then fetches the property anew, so nothing here can go stale. The
 * session is watched through a QPointer: once it is gone, reads give empty results or "offline"
 * and calls do nothing. Whether the opening prompt was handed over is marked on the session
 * itself, not here.
 */
#include "window/ChatSession.h"

#include <QMetaEnum>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QVariantMap>
#include <QtDebug>

#include "sessions/AgentSessionModel.h"

namespace vl::app {

namespace {

// A dynamic property on the session object, so a second page over the same session sees that the
// prompt has gone.
constexpr const char* kPromptSent = "promptSent";

// Finds the method by name at run time, so argument types must match the invokable's signature; a
// mismatch is logged, not fatal. Qt::DirectConnection runs the method in the calling thread before
// this returns.
template <class... Args>
void call(QObject* session, const char* method, Args&&... args) {
  if (!session) return;
  if (!QMetaObject::invokeMethod(session, method, Qt::DirectConnection, std::forward<Args>(args)...))
    qWarning("chat page: the session has no method %s", method);
}

// Gives each row the same five keys, so a delegate can read "requestID" and "pending" on any kind;
// the kinds that need them overwrite the defaults.
QVariantMap row(int64_t id, const char* kind, const QString& text) {
  QVariantMap m;
  m[QStringLiteral("id")] = static_cast<qlonglong>(id);
  m[QStringLiteral("kind")] = QString::fromLatin1(kind);
  m[QStringLiteral("text")] = text;
  m[QStringLiteral("requestID")] = QString();
  m[QStringLiteral("pending")] = false;
  return m;
}

// "Read" and "a.txt" give "Read a.txt"; an empty summary gives "Read" with no trailing space.
QString joined(const QString& a, const QString& b) { return b.isEmpty() ? a : a + QLatin1Char(' ') + b; }

}  // namespace

ChatSession::ChatSession(SessionTarget target, QObject* session, std::shared_ptr<void> keep, QObject* parent)
    : QObject(parent), target_(std::move(target)), session_(session), keep_(std::move(keep)) {
  if (!session) return;
  // Follow the session's own change signals, whichever class it is.
  const QMetaObject* mo = session->metaObject();
  // Connects the property's notify signal to a signal of this object. A property that is absent or
  // has no notify signal is skipped, and the page then hears of no changes to it.
  const auto follow = [&](const char* property, const char* slot) {
    const int i = mo->indexOfProperty(property);
    if (i < 0 || !mo->property(i).hasNotifySignal()) return;
    const int s = metaObject()->indexOfSignal(slot);
    QObject::connect(session, mo->property(i).notifySignal(), this, metaObject()->method(s));
  };
  follow("items", "rowsChanged()");
  follow("status", "statusChanged()");
}

ChatSession::~ChatSession() = default;

QVariantList ChatSession::rowsOf(const QList<ChatItem>& items) {
  QVariantList out;
  for (const ChatItem& item : items) {
    // The last branch takes every remaining kind as a notice, so a new alternative without a
    // `text` member fails to compile here.
    QVariantMap m = std::visit(
        [&](const auto& k) -> QVariantMap {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, ChatItem::User>) return row(item.id, "user", k.text);
          else if constexpr (std::is_same_v<K, ChatItem::Assistant>) return row(item.id, "assistant", k.text);
          else if constexpr (std::is_same_v<K, ChatItem::Tool>) return row(item.id, "tool", joined(k.name, k.summary));
          else if constexpr (std::is_same_v<K, ChatItem::Thinking>) return row(item.id, "thinking", k.text);
          else if constexpr (std::is_same_v<K, ChatItem::Permission>) {
            QVariantMap r = row(item.id, "permission", joined(k.tool, k.summary));
            r[QStringLiteral("requestID")] = k.requestID;
            // Turns false once a decision is recorded, while the row itself stays in the list.
            r[QStringLiteral("pending")] = k.decision == ChatItem::Decision::pending;
            return r;
          } else if constexpr (std::is_same_v<K, ChatItem::Question>) {
            QStringList lines;
            for (const AskQuestion& q : k.questions) lines << q.question;
            QVariantMap r = row(item.id, "question", lines.join(QLatin1Char('\n')));
            r[QStringLiteral("requestID")] = k.requestID;
            return r;
          } else if constexpr (std::is_same_v<K, ChatItem::Plan>) {
            QVariantMap r = row(item.id, "plan", k.plan);
            r[QStringLiteral("requestID")] = k.requestID;
            return r;
          } else {
            return row(item.id, "notice", k.text);
          }
        },
        item.kind);
    out << m;
  }
  return out;
}

QList<ChatItem> ChatSession::items() const {
  if (!session_) return {};
  // A missing property or one of another type casts to an empty list.
  return qvariant_cast<QList<ChatItem>>(session_->property("items"));
}

QVariantList ChatSession::rows() const { return rowsOf(items()); }

QString ChatSession::statusName() const {
  if (!session_) return QStringLiteral("offline");
  // The case names are the status enumeration's own keys.
  const auto kind = qvariant_cast<AgentSessionStatus>(session_->property("status")).kind();
  return QString::fromLatin1(QMetaEnum::fromType<AgentSessionStatus::Kind>().valueToKey(static_cast<int>(kind)));
}

QString ChatSession::problem() const {
  if (!session_) return {};
  return qvariant_cast<AgentSessionStatus>(session_->property("status")).message();
}

void ChatSession::connectSession() { call(session_, "connect"); }

bool ChatSession::promptSent() const { return session_ && session_->property(kPromptSent).toBool(); }

void ChatSession::setPromptSent() {
  if (session_) session_->setProperty(kPromptSent, true);
}

void ChatSession::shown() {
  if (!session_) return;
  connectSession();
  if (target_.prompt && !promptSent() && items().isEmpty()) {
    // Marked before sending, because send runs directly and a repeated shown() during it must find
    // the mark set.
    setPromptSent();
    send(*target_.prompt);
  }
  call(session_, "loadCachedCommands");
}

void ChatSession::appActive() {
  // Only a session of this class can tell whether its stream is open; others are not reconnected
  // here.
  auto* registered = dynamic_cast<RegisteredAgentSession*>(session_.data());
  if (registered && !registered->stream()) connectSession();
}

void ChatSession::send(const QString& text) {
  // Trimming is only for the test: the text goes out with its own spaces and line breaks.
  if (text.trimmed().isEmpty()) return;
  call(session_, "send", Q_ARG(QString, text));
}

void ChatSession::decide(const QString& requestID, bool allow) {
  call(session_, "decide", Q_ARG(QString, requestID), Q_ARG(bool, allow));
}

void ChatSession::interrupt() { call(session_, "interrupt"); }

}  // namespace vl::app
