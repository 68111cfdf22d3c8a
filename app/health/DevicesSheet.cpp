/*
 * Lists the device keys enrolled on a server and adds or removes them. Every request goes through
 * run(), which lets one work at a time, and perform() waits for its reply. Each request answers
 * with a list of keys that replaces keys_ whole, so no separate reload follows.
 */
#include "health/DevicesSheet.h"

#include <exception>
#include <utility>

#include "link/ChatRecords.h"
#include "link/HostLink.h"

namespace vl::app {

DevicesSheet::DevicesSheet(std::shared_ptr<HostLink> link, QObject* parent)
    : ServerSheet(std::move(link), QStringLiteral("Devices"), 480, 380, parent) {}

QVariantList DevicesSheet::rowsValue() const {
  QVariantList out;
  if (!keys_) return out;
  for (const EnrolledKey& k : *keys_) {
    out << QVariantMap{{QStringLiteral("id"), k.id()},
                       {QStringLiteral("device"), k.device},
                       {QStringLiteral("type"), k.type}};
  }
  return out;
}

QVariant DevicesSheet::problemValue() const { return optionalText(problem_); }

bool DevicesSheet::canAddPasted() const { return !working_ && !pasted_.trimmed().isEmpty(); }

void DevicesSheet::setPasted(const QString& v) {
  if (pasted_ == v) return;
  pasted_ = v;
  emit changed();
}

bool DevicesSheet::run(Operation operation) {
  // Refuses instead of queueing: a request made while another works is dropped.
  if (working_) return false;
  working_ = true;
  problem_.reset();
  emit changed();
  start(perform(this, link(), std::move(operation)));
  return true;
}

QCoro::Task<void> DevicesSheet::perform(QPointer<DevicesSheet> sheet, std::shared_ptr<HostLink> link,
                                        Operation operation) {
  // the link is the operation's own reference: the command reaches the server after the sheet has gone
  std::optional<QList<EnrolledKey>> keys;
  std::exception_ptr failure;
  try {
    keys = co_await operation(*link);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive(sheet)) co_return;
  if (failure) {
    // keys_ is left alone, so the rows from the last good answer stay.
    sheet->problem_ = failureText(failure);
  } else {
    sheet->keys_ = std::move(keys);
  }
  sheet->working_ = false;
  emit sheet->changed();
}

void DevicesSheet::appeared() {
  run([](HostLink& l) { return l.listKeys(); });
}

void DevicesSheet::remove(const QString& id) {
  if (!keys_) return;
  for (const EnrolledKey& k : *keys_) {
    if (k.id() != id) continue;
    // The device name is copied into the operation, since the sheet and its list may go before it
    // ends.
    run([device = k.device](HostLink& l) { return l.removeDevice(device); });
    return;
  }
}

void DevicesSheet::addThisDevice() {
  run([](HostLink& l) { return l.addThisDevice(); });
}

void DevicesSheet::addPasted() {
  // Covers working_ as well, so run() cannot refuse after the field has been cleared.
  if (!canAddPasted()) return;
  const QString text = pasted_;
  setPasted(QString());
  run([text](HostLink& l) { return l.addKey(text); });
}

}  // namespace vl::app
