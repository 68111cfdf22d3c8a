/*
 * Lists access requests from other devices as banners and carries out the answer to them. Requests
 * come from the store, while progress and failure texts live on the window, and a change in either
 * makes the banners be read again. An approval goes through the owner's check, then tries the
 * matching servers one after another until one accepts the key, and finally saves the request as
 * approved. Window or store may vanish during a wait, so both are watched through QPointers.
 */
#include "window/DeviceApprovals.h"

#include <QVariantMap>

#include <utility>

#include "link/HostLink.h"
#include "sessions/SessionRegistry.h"
#include "store/HostStore.h"
#include "store/OwnerCheck.h"
#include "window/RootController.h"

namespace vl::app {

DeviceApprovals::DeviceApprovals(RootController& window, HostStore& store, QObject* parent)
    : QObject(parent), window_(window), store_(store) {
  QObject::connect(&store_, &HostStore::requestsChanged, this, &DeviceApprovals::bannersChanged);
  QObject::connect(&store_, &HostStore::problemChanged, this, &DeviceApprovals::storeProblemChanged);
  QObject::connect(&window_, &RootController::ownKeyLineChanged, this, &DeviceApprovals::bannersChanged);
  QObject::connect(&window_, &RootController::approvingChanged, this, &DeviceApprovals::bannersChanged);
  QObject::connect(&window_, &RootController::approvalProblemChanged, this, &DeviceApprovals::bannersChanged);
}

bool DeviceApprovals::namesItsKey(const AccessRequest& request) {
  return request.deviceName == deviceNameOfKeyLine(request.keyLine);
}

// Fields are compared exactly: a request for port 22 does not match a server saved with port 2222.
// Several saved servers may match, and none is possible too.
QList<Host> DeviceApprovals::matchingServers(const QList<Host>& hosts, const AccessRequest& request) {
  QList<Host> out;
  for (const Host& h : hosts)
    if (h.hostname == request.hostname && h.user == request.user && h.port == request.port) out << h;
  return out;
}

QString DeviceApprovals::ownerReason(const AccessRequest& request) {
  return QStringLiteral("Let ") + request.deviceName + QStringLiteral(" in to ") + request.hostname;
}

QList<AccessRequest> DeviceApprovals::shown() const {
  QList<AccessRequest> out = store_.pendingRequests(window_.ownKeyLine());
  // A request whose name disagrees with its key is dropped here, so it can't be found by id for
  // either action.
  out.removeIf([](const AccessRequest& r) { return !namesItsKey(r); });
  return out;
}

QVariantList DeviceApprovals::banners() const {
  QVariantList out;
  const QHash<QString, QString>& problems = window_.approvalProblem();
  for (const AccessRequest& r : shown()) {
    QVariantMap row;
    row[QStringLiteral("id")] = r.id;
    row[QStringLiteral("title")] = r.deviceName + QStringLiteral(" wants access");
    row[QStringLiteral("detail")] = r.user + QLatin1Char('@') + r.hostname;
    row[QStringLiteral("problem")] = problems.value(r.id);
    // While no approval runs the optional is empty and equals no id, so no banner shows as
    // working.
    row[QStringLiteral("working")] = window_.approving() == r.id;
    out << row;
  }
  return out;
}

QString DeviceApprovals::storeProblem() const { return store_.problemText(); }

// Looks only among the shown requests, so a press on a banner that has just gone does nothing.
std::optional<AccessRequest> DeviceApprovals::request(const QString& id) const {
  for (const AccessRequest& r : shown())
    if (r.id == id) return r;
  return std::nullopt;
}

void DeviceApprovals::approve(const QString& id) {
  if (const std::optional<AccessRequest> r = request(id)) approveRequest(*r);
}

void DeviceApprovals::ignore(const QString& id) {
  if (const std::optional<AccessRequest> r = request(id)) ignoreRequest(*r);
}

void DeviceApprovals::ignoreRequest(const AccessRequest& request) { store_.removeRequest(request.id); }

// The request is taken by value because the coroutine outlives its caller: approve() passes a
// local that is gone after the first wait.
QCoro::Task<void> DeviceApprovals::approveRequest(AccessRequest request) {
  // Checked again here, since this can be called without going through the banners.
  if (window_.approving() || !isWellFormedKeyLine(request.keyLine) || !namesItsKey(request)) co_return;
  // The window may close during any wait; the store lives on.
  QPointer<RootController> window(&window_);
  QPointer<HostStore> store(&store_);
  const bool owner = co_await window_.owner().confirmOwner(ownerReason(request));
  // Two prompts may have been up at once: the first one past its check runs alone.
  if (!owner || !window || window->approving()) co_return;
  // No wait lies between the check above and this line, so a second approval on this thread can't
  // slip in. From here on, each exit with the window still open must clear the mark, or further
  // approvals stay blocked.
  window->setApproving(request.id);
  // Read after the owner's check, so servers edited during the prompt count as they are now.
  const QList<Host> matches = matchingServers(store_.hosts(), request);
  if (matches.isEmpty()) {
    window->setApprovalProblem(request.id, QString::fromLatin1(kNoServer));
    window->setApproving(std::nullopt);
    co_return;
  }
  for (const Host& h : matches) {
    // A window that closed during a failed attempt ends the search; no further server is asked.
    if (!window) co_return;
    // Held here: a window that closes meanwhile drops its registry, not this command.
    const SessionRegistry::Link link = window->registry().link(h, *store);
    bool added = false;
    try {
      co_await link->addKey(request.keyLine);
      added = true;
    } catch (...) {
      // The next matching server is tried; the individual error is not shown.
    }
    if (!added) continue;
    // The key is on the server: the waiting device learns it even when the window is gone.
    if (window) window->setApprovalProblem(request.id, std::nullopt);
    request.approved = true;
    // Window and store are tested separately, as either may be gone without the other.
    if (store) store->saveRequest(request);
    if (window) window->setApproving(std::nullopt);
    // One server is enough: the remaining matches are not given the key.
    co_return;
  }
  if (!window) co_return;
  // Reached only when every matching server failed.
  window->setApprovalProblem(request.id, QString::fromLatin1(kUnreachable));
  window->setApproving(std::nullopt);
}

}  // namespace vl::app
