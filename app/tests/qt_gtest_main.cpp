// GoogleTest inside a QCoreApplication, so tests can run coroutines on its event loop.
#include <QCoreApplication>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "bridge/CoreQueue.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  // A core call still running hands its end back to an object of this thread's: that must
  // not happen while the application object goes. Fixtures end their own calls first.
  vl::app::coreQueue()->waitForDone(10000);
  return status;
}
