#include "health/ForwardsSheet.h"
#include "bridge/Blank.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QVariantMap>

#include "health/PortText.h"
#include "link/HostLink.h"

namespace vl::app {

namespace {


}  // namespace

ForwardsSheet::ForwardsSheet(std::shared_ptr<HostLink> link, QObject* parent)
    : ServerSheet(std::move(link), QStringLiteral("Port forwarding"), 460, 380, parent) {
  connect(this->link().get(), &HostLink::forwardsChanged, this, &ForwardsSheet::rowsChanged);
}

QVariant ForwardsSheet::problemValue() const { return problem_ ? QVariant(*problem_) : QVariant(); }

QString ForwardsSheet::openTitle() const { return working_ ? QStringLiteral("Opening") : QStringLiteral("Open"); }

bool ForwardsSheet::canOpen() const { return !working_ && parsePortText(port_).has_value(); }

QVariantList ForwardsSheet::rows() const {
  QVariantList out;
  for (const ActiveForward& f : link()->forwards()) {
    QVariantMap row;
    row[QStringLiteral("id")] = qint64(f.id);
    row[QStringLiteral("localPort")] = qint64(f.localPort);
    row[QStringLiteral("address")] = QStringLiteral("localhost:") + QString::number(f.localPort);
    row[QStringLiteral("target")] =
        QStringLiteral("to ") + f.remoteHost + QStringLiteral(":") + QString::number(f.remotePort);
    out.push_back(row);
  }
  return out;
}

void ForwardsSheet::setPort(const QString& v) {
  if (port_ == v) return;
  port_ = v;
  emit changed();
}

void ForwardsSheet::setHost(const QString& v) {
  if (host_ == v) return;
  host_ = v;
  emit changed();
}

QString ForwardsSheet::trimHost(const QString& text) {
  qsizetype begin = 0, end = text.size();
  while (begin < end && isTabOrSpace(text[begin])) ++begin;
  while (end > begin && isTabOrSpace(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

void ForwardsSheet::open() {
  if (working_) return;
  const std::optional<int> port = portInRange(port_);
  if (!port) {
    problem_ = portProblemText();
    emit changed();
    return;
  }
  QString host = trimHost(host_);
  if (host.isEmpty()) host = QStringLiteral("127.0.0.1");
  problem_.reset();
  working_ = true;
  emit changed();
  start(run(QPointer<ForwardsSheet>(this), link(), std::move(host), *port));
}

QCoro::Task<void> ForwardsSheet::run(QPointer<ForwardsSheet> sheet, std::shared_ptr<HostLink> link, QString host,
                                     int port) {
  // The link keeps the forward whether or not the sheet is still there.
  std::optional<QString> failure;
  try {
    co_await link->openForward(host, port);
  } catch (...) {
    failure = failureText(std::current_exception());
  }
  if (!alive(sheet)) co_return;
  if (failure)
    sheet->problem_ = std::move(failure);
  else
    sheet->port_.clear();
  sheet->working_ = false;
  emit sheet->changed();
}

void ForwardsSheet::copy(qint64 localPort) {
  // only an application with a display has a clipboard
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  QClipboard* board = QGuiApplication::clipboard();
  board->clear(QClipboard::Clipboard);
  board->setText(QStringLiteral("localhost:") + QString::number(localPort), QClipboard::Clipboard);
}

void ForwardsSheet::close(qint64 id) {
  // a row pressed as a drop emptied the list names a handle that is already closed
  for (const ActiveForward& f : link()->forwards())
    if (f.id == id) return link()->closeForward(id);
}

}  // namespace vl::app
