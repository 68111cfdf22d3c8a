#include "store/SharedAuth.h"

#include <QMutex>
#include <QUuid>

namespace vl::app::sharedauth {

namespace {

struct Slot {
  QMutex mutex;
  QByteArray token;
  bool locked = false;
};

Slot& slot() {
  static Slot s;
  return s;
}

}  // namespace

QByteArray sharedAuthContext() {
  Slot& s = slot();
  QMutexLocker lock(&s.mutex);
  if (s.token.isEmpty()) s.token = QUuid::createUuid().toRfc4122();
  return s.token;
}

void storeAuthContext(const QByteArray& token) {
  Slot& s = slot();
  QMutexLocker lock(&s.mutex);
  s.token = token;
}

void invalidateAuthContext() {
  Slot& s = slot();
  QMutexLocker lock(&s.mutex);
  s.token.clear();
}

void setLocked(bool locked) {
  Slot& s = slot();
  QMutexLocker lock(&s.mutex);
  s.locked = locked;
}

bool isLocked() {
  Slot& s = slot();
  QMutexLocker lock(&s.mutex);
  return s.locked;
}

}  // namespace vl::app::sharedauth
