// The server's device keys: the app's own lines in the login account's authorized keys,
// listed, removed, and added for this computer or for a line pasted from another device.
// Every change is vlhost's, which answers the whole list; lines the user added by hand are
// never listed or touched. Its state starts with no key list, no problem, nothing being
// done and an empty pasted key line.
//
// One operation at a time: each change makes vlhost rewrite the key file, and two rewrites
// at once could drop the line the other just wrote or bring a removed one back. So run()
// refuses to start while one is under way, and every button that starts one is disabled.
#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

#include "health/ServerSheet.h"
#include "link/FileRecords.h"

namespace vl::app {

class DevicesSheet : public vl::app::ServerSheet {
  Q_OBJECT
  QML_NAMED_ELEMENT(DevicesSheetController)
  QML_UNCREATABLE("the devices sheet is made by the program")
  // Whether the first list has answered (`keys` is set).
  Q_PROPERTY(bool listed READ listed NOTIFY changed)
  // One map per key in vlhost's order: id (device and the key's last 12 characters),
  // device, type.
  Q_PROPERTY(QVariantList rows READ rowsValue NOTIFY changed)
  // Undefined when there is none.
  Q_PROPERTY(QVariant problem READ problemValue NOTIFY changed)
  Q_PROPERTY(bool working READ working NOTIFY changed)
  Q_PROPERTY(QString pasted READ pasted WRITE setPasted NOTIFY changed)
  // "Add that device": nothing under way and something pasted besides blanks.
  Q_PROPERTY(bool canAddPasted READ canAddPasted NOTIFY changed)

 public:
  // An operation answers the server's device keys afterwards.
  using Operation = std::function<QCoro::Task<QList<EnrolledKey>>(HostLink&)>;

  explicit DevicesSheet(std::shared_ptr<HostLink> link, QObject* parent = nullptr);

  const std::optional<QList<EnrolledKey>>& keys() const { return keys_; }
  const std::optional<QString>& problem() const { return problem_; }
  bool working() const { return working_; }
  const QString& pasted() const { return pasted_; }

  bool listed() const { return keys_.has_value(); }
  QVariantList rowsValue() const;
  QVariant problemValue() const;
  bool canAddPasted() const;
  void setPasted(const QString& v);

  // Starts the operation unless one is under way (then false, and nothing changes):
  // `working` until it ends, the problem cleared; its answer replaces the list, its failure
  // becomes the problem and leaves the list as it was. It goes on when the sheet closes.
  bool run(Operation operation);

  // The view: shown (the list), a row's "Remove" by the row's id (no confirmation),
  // "Add this device" and "Add that device" (the field is emptied at once).
  Q_INVOKABLE void appeared();
  Q_INVOKABLE void remove(const QString& id);
  Q_INVOKABLE void addThisDevice();
  Q_INVOKABLE void addPasted();

 signals:
  void changed();

 private:
  static QCoro::Task<void> perform(QPointer<DevicesSheet> sheet, std::shared_ptr<HostLink> link, Operation operation);

  std::optional<QList<EnrolledKey>> keys_;
  std::optional<QString> problem_;
  bool working_ = false;
  QString pasted_;
};

}  // namespace vl::app
