// The approval banners at the bottom of the server sidebar: one per access request that
// another of the user's devices made and this one may approve, and the two actions on it.
// Approving asks the owner, then has the host agent of a matching saved server add the
// requesting device's key line; the window's `approving` and `approvalProblem` carry the
// state the banners show.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include "store/AccessRequest.h"
#include "store/Host.h"

namespace vl::app {

class HostStore;
class RootController;

class DeviceApprovals : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the sidebar")
  // One map per banner, in stored order: "id", "title" ("<device> wants access"), "detail"
  // (user@hostname), "problem" (empty for none) and "working".
  Q_PROPERTY(QVariantList banners READ banners NOTIFY bannersChanged)
  // The store's failure text, shown under the banners; empty for none.
  Q_PROPERTY(QString storeProblem READ storeProblem NOTIFY storeProblemChanged)

 public:
  // `window` and `store` outlive the banners.
  DeviceApprovals(RootController& window, HostStore& store, QObject* parent = nullptr);

  // A failed approval's text under its banner.
  static constexpr const char* kNoServer = "This device does not have that server.";
  static constexpr const char* kUnreachable = "This device could not reach that server.";

  // Whether the request names the device its key line carries: the banner and the owner's
  // prompt show that name, so it must be the one the added key will carry.
  static bool namesItsKey(const AccessRequest& request);
  // The saved servers the key may go to, in stored order: the request's hostname, user and
  // port. Another port on the same address can be another machine.
  static QList<Host> matchingServers(const QList<Host>& hosts, const AccessRequest& request);
  // "Let <device> in to <hostname>".
  static QString ownerReason(const AccessRequest& request);

  // The requests shown: the store's pending ones for this device's key line whose name
  // agrees with their key.
  QList<AccessRequest> shown() const;
  QVariantList banners() const;
  QString storeProblem() const;

  // Starts the approval beside the caller and returns at once.
  Q_INVOKABLE void approve(const QString& id);
  Q_INVOKABLE void ignore(const QString& id);

  // The approval: nothing while another runs or for a malformed key line; then the owner's
  // check, and the key added on the first matching server that takes it.
  QCoro::Task<void> approveRequest(AccessRequest request);
  void ignoreRequest(const AccessRequest& request);

 signals:
  void bannersChanged();
  void storeProblemChanged();

 private:
  std::optional<AccessRequest> request(const QString& id) const;

  RootController& window_;
  HostStore& store_;
};

}  // namespace vl::app
