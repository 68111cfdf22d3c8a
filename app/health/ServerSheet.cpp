#include "health/ServerSheet.h"

#include "store/Clock.h"

namespace vl::app {

namespace {

// Waits on a clock that outlives the sheet, then acts; it holds nothing of the sheet.
QCoro::Task<void> later(Clock& clock, std::function<void()> action) {
  co_await clock.sleep(ServerSheet::kHandOverDelay);
  if (action) action();
}

}  // namespace

ServerSheet::ServerSheet(std::shared_ptr<HostLink> link, QString title, int minimumWidth, int minimumHeight,
                         QObject* parent)
    : QObject(parent),
      link_(std::move(link)),
      title_(std::move(title)),
      minimumWidth_(minimumWidth),
      minimumHeight_(minimumHeight),
      clock_(&systemClock()) {}

ServerSheet::~ServerSheet() = default;

void ServerSheet::done() { emit closed(); }

void ServerSheet::disappeared() { gone_ = true; }

void ServerSheet::handOver(std::function<void()> action) {
  Clock& clock = *clock_;
  emit closed();
  start(later(clock, std::move(action)));
}

void ServerSheet::start(QCoro::Task<void> operation) {
  // QCoro's tasks start at once and finish on their own once dropped
  (void)operation;
}

}  // namespace vl::app
