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

QString PreviewSheet::address() const {
  if (!forward_) return QString();
  return QStringLiteral("http://127.0.0.1:") + QString::number(forward_->localPort) + QStringLiteral("/");
}

void PreviewSheet::closeHeld() {
  if (forward_ && forward_->id >= 0) vl_forward_close(forward_->id);
  forward_.reset();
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
  closeHeld();
  const uint64_t generation = ++generation_;
  emit changed();
  start(run(QPointer<PreviewSheet>(this), link(), *port, generation));
}

QCoro::Task<void> PreviewSheet::run(QPointer<PreviewSheet> sheet, std::shared_ptr<HostLink> link, int port,
                                    uint64_t generation) {
  std::optional<SSHConnection::Forward> opened;
  std::optional<QString> failure;
  try {
    const HostLink::Connection connection = co_await link->connection();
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
  if (failure)
    sheet->problem_ = std::move(failure);
  else
    sheet->forward_ = Held{opened->forward, opened->localPort};
  emit sheet->changed();
}

void PreviewSheet::reload() {
  if (!forward_ || gone()) return;
  ++reloadToken_;
  emit changed();
}

void PreviewSheet::disappeared() {
  ServerSheet::disappeared();
  closeHeld();
}

}  // namespace vl::app
