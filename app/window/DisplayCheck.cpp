/*
 * Tells early whether any display is named, and buffers log messages while the application object
 * is built. The installed handler collects non-fatal messages in one list shared by the file; a
 * fatal one prints a single line and ends the process. A release must follow a hold, since it puts
 * back the handler that the hold saved and replays the list through it, in order.
 */
#include "window/DisplayCheck.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <cstdio>
#include <utility>
#include <unistd.h>

namespace vl::app {

namespace {

struct Held {
  QtMsgType type;
  QByteArray category;
  QString text;
};

QList<Held>& held() {
  static QList<Held> list;
  return list;
}
QtMessageHandler previous = nullptr;

void holding(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type != QtFatalMsg) {
    // The context's texts live only during the call.
    held().append({type, QByteArray(context.category ? context.category : ""), text});
    return;
  }
  // The platform's own warning says why (e.g. "could not connect to display :5").
  QString reason = held().isEmpty() ? text.section(QLatin1Char('\n'), 0, 0) : held().first().text;
  reason.replace(QLatin1Char('\n'), QLatin1Char(' '));
  std::fprintf(stderr, "velmora: cannot open the display: %s\n", qPrintable(reason));
  std::fflush(stderr);
  // Returning would let Qt go on to abort, and _exit also skips static destructors and exit
  // handlers, so nothing half built is torn down.
  _exit(1);
}

}  // namespace

QString missingDisplay() {
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return {};
  if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return {};
  return QStringLiteral("no display: DISPLAY and WAYLAND_DISPLAY are not set");
}

void holdPlatformMessages() { previous = qInstallMessageHandler(holding); }

void releasePlatformMessages() {
  qInstallMessageHandler(previous);
  const QList<Held> list = std::exchange(held(), {});
  for (const Held& h : list) {
    const QMessageLogContext context(nullptr, 0, nullptr, h.category.constData());
    if (previous) previous(h.type, context, h.text);
    else std::fprintf(stderr, "%s\n", qPrintable(h.text));
  }
}

}  // namespace vl::app
