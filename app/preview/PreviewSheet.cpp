#include "preview/PreviewSheet.h"

#include "health/PortText.h"
#include "link/HostLink.h"
#include "store/UserSettings.h"
#include "vl_core.h"

namespace vl::app {

PreviewSheet::PreviewSheet(std::shared_ptr<HostLink> link, UserSettings& settings, QObject* parent)
    : ServerSheet(std::move(link), QStringLiteral("Preview"), 760, 560, parent), settings_(settings) {
  connect(&settings_, &UserSettings::previewLastPortChanged, this, &PreviewSheet::changed);
}

PreviewSheet::~PreviewSheet() { closeHeld(); }

QString PreviewSheet::portText() const { return settings_.previewLastPort(); }

void PreviewSheet::setPortText(const QString& v) {
  if (v == portText()) return;
  settings_.setPreviewLastPort(v);
}

QVariant PreviewSheet::problemValue() const { return problem_ ? QVariant(*problem_) : QVariant(); }

QVariant PreviewSheet::pageProblemValue() const { return pageProblem_ ? QVariant(*pageProblem_) : QVariant(); }

void PreviewSheet::pageFailed() {
  if (!forward_ || gone()) return;
  // A forward lives as long as the connection it was opened on; on that connection still,
  // a load without any answer means nothing took the connection on the server's port.
  const bool sameConnection = heldThrough_ && link()->currentConnection() == heldThrough_;
  pageProblem_ = sameConnection
                     ? QStringLiteral("Nothing answered on port ") + QString::number(heldPort_) +
                           QStringLiteral(" on the server. Start your site there, then choose Reload.")
                     : QStringLiteral("The connection to the server ended, so the page could not load. Choose Open "
                                      "to connect again.");
  emit changed();
}

void PreviewSheet::pageLoaded() {
  if (!pageProblem_) return;
  pageProblem_.reset();
  emit changed();
}

QString PreviewSheet::address() const {
  if (!forward_) return QString();
  return QStringLiteral("http://127.0.0.1:") + QString::number(forward_->localPort) + QStringLiteral("/");
}

void PreviewSheet::closeHeld() {
  if (forward_ && forward_->id >= 0) vl_forward_close(forward_->id);
  forward_.reset();
  heldThrough_.reset();
}

void PreviewSheet::open() {
  if (gone()) return;
  const std::optional<int> port = portInRange(portText());
  if (!port) {
    problem_ = portProblemText();
    emit changed();
    return;
  }
  problem_.reset();
  pageProblem_.reset();
  closeHeld();
  const uint64_t generation = ++generation_;
  emit changed();
  start(run(QPointer<PreviewSheet>(this), link(), *port, generation));
}

QCoro::Task<void> PreviewSheet::run(QPointer<PreviewSheet> sheet, std::shared_ptr<HostLink> link, int port,
                                    uint64_t generation) {
  std::optional<SSHConnection::Forward> opened;
  std::optional<QString> failure;
  HostLink::Connection connection;
  try {
    connection = co_await link->connection();
    opened = co_await connection->openForward(QStringLiteral("127.0.0.1"), port);
  } catch (...) {
    failure = failureText(std::current_exception());
  }
  const bool current = alive(sheet) && sheet->generation_ == generation;
  if (!current) {
    // a later Open or the sheet's end came first: nobody holds this one
    if (opened && opened->forward >= 0) vl_forward_close(opened->forward);
    co_return;
  }
  if (failure) {
    sheet->problem_ = std::move(failure);
  } else {
    sheet->forward_ = Held{opened->forward, opened->localPort};
    sheet->heldPort_ = port;
    sheet->heldThrough_ = connection;
  }
  emit sheet->changed();
}

void PreviewSheet::reload() {
  if (!forward_ || gone()) return;
  ++reloadToken_;
  pageProblem_.reset();
  emit changed();
}

void PreviewSheet::disappeared() {
  ServerSheet::disappeared();
  closeHeld();
}

}  // namespace vl::app
