// A stand-in terminal session for the window's tests, which never connects and keeps the
// shell a test gives it. Also the host page's usual setup: the server "box" with its link,
// and a host page over it.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

#include "link/HostLink.h"
#include "sessions/AgentSessionModel.h"
#include "sessions/SessionRegistry.h"
#include "sessions/TerminalSurface.h"
#include "store/Clock.h"
#include "store/HostStore.h"
#include "store/OwnerCheck.h"
#include "store/UserSettings.h"
#include "window/HostDetailView.h"
#include "window/ScenePhase.h"

namespace windowtest {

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

// The window's session makers for tests: real agent sessions, which do nothing until a chat
// screen connects them, and stand-in terminals.
inline vl::app::SessionModelFactory standInSessions() {
  return vl::app::SessionModelFactory{vl::app::AgentSessionModel::forRegistry,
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
