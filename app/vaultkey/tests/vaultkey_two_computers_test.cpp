// Two computers, each under its own HOME with its own D-Bus session and gnome-keyring, and
// one shared sync folder: the first saves hosts and seals its key; a new second computer is
// offered the key, refuses a wrong passphrase without a change, opens it and reads the
// first's hosts; a computer with a host of its own keeps its key.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <string>

#include "process.h"

namespace {

const std::string kPass = " two computers, one \xF0\x9F\x94\x91 ";

std::string play(const std::string& role, const std::string& folder) {
  const vltest::RunResult r = vltest::runInPrivateSession({VL_VAULT_KEY_COMPUTER, role, folder, kPass});
  EXPECT_EQ(r.status, 0) << role << ": " << r.out << r.err;
  return r.out;
}

}  // namespace

TEST(VaultKeyTwoComputers, TheSecondComputerReadsTheFirstsHostsAndOneWithItsOwnKeepsItsKey) {
  for (const char* tool : {"gnome-keyring-daemon", "dbus-run-session"}) {
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) GTEST_SKIP() << tool << " is not installed";
  }
  QTemporaryDir sync;
  const std::string folder = sync.path().toStdString();

  EXPECT_EQ(play("first", folder), "sealed\n");

  EXPECT_EQ(play("second", folder),
            "offer: 1\n"
            "open: wrong That passphrase does not open the key.\n"
            "unchanged: 1\n"
            "open: opened \n"
            "own key kept: 0\n"
            "hosts: Alpha,Beta\n"
            "problem: \n");

  EXPECT_EQ(play("own", folder),
            "offer: 0\n"
            "open: kept This computer has saved hosts of its own, so it keeps its own key. Hosts saved with the other "
            "key cannot be read here.\n"
            "own key kept: 1\n"
            "hosts: Mine\n"
            "problem: 2 saved host(s) could not be decrypted on this device.\n");
}
