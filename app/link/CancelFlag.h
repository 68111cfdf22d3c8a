// A stop request for a long link operation: the caller that started the operation sets it
// once, the operation reads it at its next step and ends any wait at once.
#pragma once

#include <QObject>

namespace vl::app {

class CancelFlag : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Sets the flag; later calls do nothing.
  void cancel();
  bool cancelled() const { return cancelled_; }

 signals:
  // Once, when the flag is set.
  void cancelledNow();

 private:
  bool cancelled_ = false;
};

}  // namespace vl::app
