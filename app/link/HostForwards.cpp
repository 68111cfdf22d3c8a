#include <QPointer>

#include "link/HostLink.h"
#include "vl_core.h"

namespace vl::app {

QCoro::Task<void> HostLink::openForward(QString remoteHost, int64_t remotePort) {
  QPointer<HostLink> self(this);
  const Connection conn = co_await connection();
  // The core checks the port and picks the local one; This Computer answers with -1 and
  // the remote port itself.
  const SSHConnection::Forward opened = co_await conn->openForward(remoteHost, remotePort);
  if (!self) {
    if (opened.forward >= 0) vl_forward_close(opened.forward);
    co_return;
  }
  QList<ActiveForward> next = forwards_;
  next.push_back(ActiveForward{opened.forward, remoteHost, remotePort, opened.localPort});
  setForwards(std::move(next));
}

void HostLink::closeForward(int64_t id) {
  if (id >= 0) vl_forward_close(id);
  QList<ActiveForward> next = forwards_;
  next.removeIf([id](const ActiveForward& f) { return f.id == id; });
  setForwards(std::move(next));
}

}  // namespace vl::app
