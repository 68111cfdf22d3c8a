// The journeys' program: each run (CTest runs one journey per process) gets a fresh HOME
// with its own XDG folders and a private D-Bus session with its own unlocked keyring, all
// set up before the application object exists, so nothing the app saves or asks for
// reaches the user's or another test's.
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "selftest_bed.h"
#include "temp_dir.h"

namespace {

bool onlyListing(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  std::unique_ptr<vltest::TempDir> home;
  std::unique_ptr<vltest::SelfTestBed> bus;
  if (!onlyListing(argc, argv)) {
    home = std::make_unique<vltest::TempDir>("vl-journey-home");
    // The bed's bus and keyring only; its program is never run.
    bus = std::make_unique<vltest::SelfTestBed>("true");
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(bus->busAddress()));
    qputenv("HOME", QByteArray::fromStdString(home->path()));
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      const std::string dir = home->path() + "/." + name;
      std::filesystem::create_directories(dir);
      qputenv(name, QByteArray::fromStdString(dir));
    }
    // Nothing of the user's own: no agent with their keys, no terminal settings.
    qunsetenv("SSH_AUTH_SOCK");
  }
  int status = 0;
  {
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Velmora"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Velmora"));
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  // The keyring's client library closes the process with SIGTERM when its bus goes away:
  // the bus ends here, after the tests, so that is ignored meanwhile.
  ::signal(SIGTERM, SIG_IGN);
  bus.reset();
  home.reset();
  return status;
}
