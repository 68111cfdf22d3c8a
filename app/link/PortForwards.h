// A link's port forwards: this computer's loopback ports carried to the server.
#pragma once

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>

namespace vl::app {

class HostLink;

// One open port forward of a link. `id` is the core's forward handle, negative (-1) when
// no core forward stands behind it (This Computer). An empty remoteHost is the server itself.
struct ActiveForward {
  int64_t id = -1;
  QString remoteHost;
  int64_t remotePort = 0;
  int64_t localPort = 0;

  bool operator==(const ActiveForward&) const = default;
};

// The forwards of one link, in the order opened; published as the link's `forwards`.
// Owned by the link (portForwards()).
class PortForwards {
 public:
  explicit PortForwards(HostLink& link) : link_(link) {}
  PortForwards(const PortForwards&) = delete;
  PortForwards& operator=(const PortForwards&) = delete;

  const QList<ActiveForward>& list() const { return list_; }
  // The list replaced as it is, with no core forward opened or closed; forwardsChanged
  // when it differs.
  void setList(QList<ActiveForward> list);

  // Listens on this computer's loopback and carries each connection to remoteHost:remotePort
  // as the server sees it; the forward goes last into the list, even when the same one is
  // open already. Fails with what the link's connection or the core failed with.
  QCoro::Task<void> open(QString remoteHost, int64_t remotePort);
  // Closes the core's forward (when there is one) and takes every entry with this id out
  // of the list; an unknown id changes nothing.
  void close(int64_t id);
  // The connection went: every core forward closed, the list emptied.
  void closeAll();

 private:
  HostLink& link_;
  QList<ActiveForward> list_;
};

}  // namespace vl::app
