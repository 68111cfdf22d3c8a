// The page of one server in the window's middle column: its name, where its link stands,
// and the sessions it offers (the server's shell, its projects, its chats). A first
// connection offers to trust the server's key, a failed one to try again. One page per
// server id: selecting another server makes a fresh page.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

#include "link/HostLink.h"
#include "sessions/SessionTarget.h"

namespace vl::app {

class HostPage : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString name READ name NOTIFY changed)
  Q_PROPERTY(QString state READ stateName NOTIFY changed)
  Q_PROPERTY(QString stateText READ stateText NOTIFY changed)
  Q_PROPERTY(QString keyText READ keyText NOTIFY changed)
  Q_PROPERTY(QString message READ message NOTIFY changed)
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)

 public:
  using Select = std::function<void(const SessionTarget&)>;

  HostPage(std::shared_ptr<HostLink> link, Select select, QObject* parent = nullptr);
  ~HostPage() override;

  // The server shell of the page's server.
  static SessionTarget serverShell(const QUuid& hostID);

  const std::shared_ptr<HostLink>& link() const { return link_; }
  QString name() const;
  // The link's state case: "confirmHostKey", "hostKeyChanged", "signInRefused", "failed",
  // "idle", "connecting" or "connected".
  QString stateName() const;
  QString stateText() const;
  // The offered key's type and, on the next line, its fingerprint; empty without one.
  QString keyText() const;
  QString message() const;
  // One entry per session offered: "title", "detail", "kind" ("shell", "project", "chat").
  QVariantList rows() const;
  // The targets behind rows(), in the same order.
  QList<SessionTarget> targets() const;

  // When the page comes on screen: the link refreshes.
  Q_INVOKABLE void shown();
  Q_INVOKABLE void choose(int row);
  // "Trust and connect" and "Try again".
  Q_INVOKABLE void trust();
  Q_INVOKABLE void tryAgain();

  // The window's selection changed: a chat of this server is being watched, so it raises
  // no alert.
  void selectionChanged(const std::optional<SessionTarget>& now);

 signals:
  void changed();

 private:
  void refresh();

  std::shared_ptr<HostLink> link_;
  Select select_;
};

}  // namespace vl::app
