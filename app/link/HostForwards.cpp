#include <QPointer>

#include "link/HostLink.h"
#include "link/PortForwards.h"
#include "vl_core.h"

namespace vl::app {

void PortForwards::setList(QList<ActiveForward> list) {
  if (list_ == list) return;
  list_ = std::move(list);
  emit link_.forwardsChanged();
}

QCoro::Task<void> PortForwards::open(QString remoteHost, int64_t remotePort) {
  // The forwards live as long as their link.
  QPointer<HostLink> self(&link_);
  const HostLink::Connection conn = co_await link_.connection();
  // The core checks the port and picks the local one; This Computer answers with -1 and
  // the remote port itself.
  const SSHConnection::Forward opened = co_await conn->openForward(remoteHost, remotePort);
  if (!self) {
    if (opened.forward >= 0) vl_forward_close(opened.forward);
    co_return;
  }
  QList<ActiveForward> next = list_;
  next.push_back(ActiveForward{opened.forward, remoteHost, remotePort, opened.localPort});
  setList(std::move(next));
}

void PortForwards::close(int64_t id) {
  if (id >= 0) vl_forward_close(id);
  QList<ActiveForward> next = list_;
  next.removeIf([id](const ActiveForward& f) { return f.id == id; });
  setList(std::move(next));
}

void PortForwards::closeAll() {
  for (const ActiveForward& f : list_) {
    if (f.id >= 0) vl_forward_close(f.id);
  }
  setList({});
}

}  // namespace vl::app
