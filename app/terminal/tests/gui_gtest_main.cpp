// GoogleTest inside a QGuiApplication, for tests that paint or show Qt Quick items.
#include <QGuiApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // test discovery runs this without the test's environment: no display needed then either
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
