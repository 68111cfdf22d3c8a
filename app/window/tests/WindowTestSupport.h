// Stand-in sessions for the window's tests: a chat session that records the calls the
// chat page makes by name and shows the items a test gives it, and a terminal session that
// never connects; both keep the stream or shell a test gives them. Also the host page's
// usual setup: the server "box" with its link, and a host page over it.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

#include "link/HostLink.h"
#include "sessions/AgentSessionModel.h"
#include "sessions/ChatItem.h"
#include "sessions/SessionRegistry.h"
#include "sessions/TerminalSurface.h"
#include "store/Clock.h"
#include "store/HostStore.h"
#include "store/OwnerCheck.h"
#include "store/UserSettings.h"
#include "window/HostDetailView.h"
#include "window/ScenePhase.h"

namespace windowtest {

class StandInChat : public QObject, public vl::app::RegisteredAgentSession {
  Q_OBJECT
  Q_PROPERTY(QList<vl::app::ChatItem> items READ items NOTIFY itemsChanged)
  Q_PROPERTY(vl::app::AgentSessionStatus status READ status NOTIFY statusChanged)
  Q_PROPERTY(QStringList calls READ calls NOTIFY called)

 public:
  explicit StandInChat(vl::app::SessionTarget t) : target_(std::move(t)) {}

  const vl::app::SessionTarget& target() const override { return target_; }
  vl::app::ShellSession::Ptr stream() const override { return stream_; }
  void setStream(vl::app::ShellSession::Ptr s) override { stream_ = std::move(s); }

  const QList<vl::app::ChatItem>& items() const { return items_; }
  const vl::app::AgentSessionStatus& status() const { return status_; }
  const QStringList& calls() const { return calls_; }

  // The names the chat page calls.
  Q_INVOKABLE void connect() { record(QStringLiteral("connect")); }
  Q_INVOKABLE void send(const QString& text) { record(QStringLiteral("send ") + text); }
  Q_INVOKABLE void decide(const QString& requestID, bool allow) {
    record(QStringLiteral("decide %1 %2").arg(requestID, allow ? QStringLiteral("allow") : QStringLiteral("deny")));
  }
  Q_INVOKABLE void interrupt() { record(QStringLiteral("interrupt")); }
  Q_INVOKABLE void loadCachedCommands() { record(QStringLiteral("loadCachedCommands")); }

  // For the tests: one more item ("user", "assistant", "permission" with `request`,
  // "notice"), and the status by its name.
  Q_INVOKABLE void addItem(const QString& kind, const QString& text, const QString& request = QString()) {
    vl::app::ChatItem item;
    item.id = items_.size() + 1;
    if (kind == QLatin1String("user")) item.kind = vl::app::ChatItem::User{text};
    else if (kind == QLatin1String("assistant")) item.kind = vl::app::ChatItem::Assistant{text};
    else if (kind == QLatin1String("permission"))
      item.kind = vl::app::ChatItem::Permission{request, QStringLiteral("Bash"), text, vl::app::ChatItem::Decision::pending};
    else item.kind = vl::app::ChatItem::Notice{text};
    items_ << item;
    emit itemsChanged();
  }
  Q_INVOKABLE void setWorking(bool on) {
    status_ = on ? vl::app::AgentSessionStatus::working() : vl::app::AgentSessionStatus::idle();
    emit statusChanged();
  }
  Q_INVOKABLE void clearCalls() {
    calls_.clear();
    emit called();
  }

 signals:
  void itemsChanged();
  void statusChanged();
  void called();

 private:
  void record(const QString& call) {
    calls_ << call;
    emit called();
  }

  vl::app::SessionTarget target_;
  vl::app::ShellSession::Ptr stream_;
  QList<vl::app::ChatItem> items_;
  vl::app::AgentSessionStatus status_ = vl::app::AgentSessionStatus::idle();
  QStringList calls_;
};

// The terminal page's view of a model that never connects; it keeps what is typed into it.
class StandInTerminal : public QObject,
                        public vl::app::RegisteredTerminalSession,
                        public vl::app::TerminalSurfaceDelegate {
  Q_OBJECT
  Q_PROPERTY(QString stateName READ stateName CONSTANT)
  Q_PROPERTY(QString stateText READ stateText CONSTANT)
  Q_PROPERTY(bool finishedCommand READ no CONSTANT)
  Q_PROPERTY(bool lostConnection READ no CONSTANT)
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QObject* surface READ surface CONSTANT)
  Q_PROPERTY(QString typed READ typed NOTIFY typedChanged)

 public:
  QString stateName() const { return QStringLiteral("connecting"); }
  QString stateText() const { return QString(); }
  bool no() const { return false; }
  QString title() const { return target_.title; }
  QObject* surface() const { return nullptr; }

  explicit StandInTerminal(vl::app::SessionTarget t) : target_(std::move(t)) {}
  const vl::app::SessionTarget& target() const override { return target_; }
  vl::app::ShellSession::Ptr shell() const override { return shell_; }
  void setShell(vl::app::ShellSession::Ptr s) override { shell_ = std::move(s); }

  void gridSizeChanged(int64_t, int64_t) override {}
  void bytesToSend(const QByteArray& bytes) override {
    typed_ += bytes;
    emit typedChanged();
  }
  QString typed() const { return QString::fromUtf8(typed_); }

 signals:
  void typedChanged();

 private:
  vl::app::SessionTarget target_;
  vl::app::ShellSession::Ptr shell_;
  QByteArray typed_;
};

// The "title" of each entry of a view's list, in order.
inline QStringList titles(const QVariantList& entries) {
  QStringList out;
  for (const QVariant& e : entries) out << e.toMap().value(QStringLiteral("title")).toString();
  return out;
}

// The window's session makers for tests: stand-ins of both kinds.
inline vl::app::SessionModelFactory standInSessions() {
  return vl::app::SessionModelFactory{
      [](const vl::app::SessionTarget& t, std::shared_ptr<vl::app::HostLink>) { return std::make_shared<StandInChat>(t); },
      [](const vl::app::SessionTarget& t, std::shared_ptr<vl::app::HostLink>) {
        return std::make_shared<StandInTerminal>(t);
      }};
}

// The server "box" (box.example, signing in as `user`) saved into `store`, and a link to
// it that times itself by `clock` and keeps its seen-lists in `settings`.
inline std::shared_ptr<vl::app::HostLink> boxLink(vl::app::Host& host, vl::app::HostStore& store, vl::app::Clock& clock,
                                                  vl::app::UserSettings& settings,
                                                  const QString& user = QStringLiteral("me")) {
  host.name = QStringLiteral("box");
  host.hostname = QStringLiteral("box.example");
  host.user = user;
  store.saveHost(host);
  vl::app::HostLink::Options o;
  o.clock = &clock;
  o.settings = &settings;
  return std::make_shared<vl::app::HostLink>(host, store, o);
}

// A host page over `link` whose selection goes through `selection`.
inline std::unique_ptr<vl::app::HostDetailView> hostPage(std::shared_ptr<vl::app::HostLink> link,
                                                         vl::app::HostDetailView::Selection selection,
                                                         vl::app::HostStore& store, vl::app::UserSettings& settings,
                                                         vl::app::ScenePhase& phase, vl::app::Clock& clock) {
  return std::make_unique<vl::app::HostDetailView>(
      std::move(link), std::move(selection),
      vl::app::HostDetailView::Environment{store, settings, phase, clock, vl::app::ownerCheck()});
}

}  // namespace windowtest
