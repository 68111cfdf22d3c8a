// The imported key through a real Secret Service: what Save writes is read back from the
// keyring. The test runs itself again inside a private D-Bus session with a fresh
// gnome-keyring under a temporary HOME, so no user's keyring is touched and none that is
// locked under another password can stall it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>

#include <signal.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "editor/HostEditor.h"
#include "process.h"
#include "temp_dir.h"
#include "wait.h"
#include "store/DeviceKey.h"
#include "store/KeyringSecretStore.h"

using namespace vl::app;

namespace {

const QString kKey = QStringLiteral(
    "-----BEGIN OPENSSH PRIVATE KEY-----\r\nb3BlbnNzaC1rZXktdjEAAAAA\r\n-----END OPENSSH PRIVATE KEY-----\r\n\r\n");

bool tools(std::string* missing) {
  for (const char* tool : {"gnome-keyring-daemon", "dbus-run-session"}) {
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
      *missing = tool;
      return false;
    }
  }
  return true;
}

void saveAndReadBack() {
  setSecretStore(nullptr);
  KeyringSecretStore keyring;
  Host h;
  h.hostname = QStringLiteral("example.org");
  h.user = QStringLiteral("ada");
  const QString account = h.id.toString(QUuid::WithoutBraces).toUpper();

  QList<Host> saved;
  HostEditor first(h, {}, [&](const Host& s) { saved << s; });
  first.appear();
  EXPECT_FALSE(first.hasKey());
  first.setMethodIndex(2);
  first.setKeyText(kKey);
  first.setKeyPass(QStringLiteral(" pass word "));
  ASSERT_TRUE(first.save()) << first.problem().toStdString();
  ASSERT_EQ(saved.size(), 1);

  SecretStore::ReadResult key = keyring.read(importedKeyService(), account);
  SecretStore::ReadResult pass = keyring.read(importedKeyService(), account + QStringLiteral("-pass"));
  EXPECT_EQ(key.data, QByteArray("-----BEGIN OPENSSH PRIVATE KEY-----\r\nb3BlbnNzaC1rZXktdjEAAAAA\r\n"
                                 "-----END OPENSSH PRIVATE KEY-----\n"));
  EXPECT_EQ(pass.data, QByteArray(" pass word "));

  // The next sheet for that host sees the key; a new password alone changes nothing.
  HostEditor second(saved[0], {}, [&](const Host& s) { saved << s; });
  second.appear();
  EXPECT_TRUE(second.hasKey());
  EXPECT_TRUE(second.showKeySaved());
  second.setKeyPass(QStringLiteral("other"));
  ASSERT_TRUE(second.save());
  EXPECT_EQ(keyring.read(importedKeyService(), account + QStringLiteral("-pass")).data, QByteArray(" pass word "));

  // An empty password is stored as empty.
  HostEditor third(saved[1], {}, [&](const Host& s) { saved << s; });
  third.appear();
  third.setKeyText(kKey);
  ASSERT_TRUE(third.save());
  pass = keyring.read(importedKeyService(), account + QStringLiteral("-pass"));
  EXPECT_EQ(pass.failure, std::nullopt);
  EXPECT_EQ(pass.data, QByteArray());

  keyring.remove(importedKeyService(), account);
  keyring.remove(importedKeyService(), account + QStringLiteral("-pass"));
}

// A keyring call holds its caller: none of the caller thread's other work runs meanwhile (a
// device-key load started from inside another one waited on it forever), and calls from
// several threads at once all end.
void callsHoldTheirThread() {
  KeyringSecretStore keyring;
  const QString service = QStringLiteral("velmora-test.hold");
  bool ranInside = false;
  QTimer::singleShot(0, [&] { ranInside = true; });
  ASSERT_EQ(keyring.write(service, QStringLiteral("a"), "first"), std::nullopt);
  EXPECT_EQ(keyring.read(service, QStringLiteral("a")).data, QByteArray("first"));
  EXPECT_FALSE(ranInside);
  QCoreApplication::processEvents();
  EXPECT_TRUE(ranInside);

  std::vector<std::thread> threads;
  std::vector<std::optional<QByteArray>> got(4);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] { got[i] = keyring.read(service, QStringLiteral("a")).data; });
  for (std::thread& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, QByteArray("first"));
  EXPECT_EQ(keyring.remove(service, QStringLiteral("a")), std::nullopt);
  EXPECT_EQ(keyring.read(service, QStringLiteral("a")).failure, SecretStore::Failure::notFound);
}

// A Secret Service that takes every call and never answers one (as when the Secret Service
// library loses a request after a prompt).
constexpr const char* kSilentService = R"py(
import dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib
class Silent(dbus.service.FallbackObject):
    def _message_cb(self, connection, message):
        pass
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
keep = Silent(bus, "/")
name = dbus.service.BusName("org.freedesktop.secrets", bus)
print("ready", flush=True)
GLib.MainLoop().run()
)py";

// A keyring that never answers fails the call with `other` once the limit has passed, and
// each later call does the same in its own time rather than waiting behind the lost one; a
// write whose removal of the old item went unanswered writes nothing.
void silentKeyringFailsInTime() {
  vltest::TempDir dir("vl-silent");
  const std::string script = dir.file("silent.py");
  vltest::writeFile(script, kSilentService, 0644);
  const pid_t service = vltest::spawn({"/usr/bin/python3", script});
  ASSERT_GT(service, 0);
  const bool up = vltest::waitUntil(
      [] {
        return vltest::run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                            "string:org.freedesktop.secrets"})
                   .out.find("true") != std::string::npos;
      },
      std::chrono::seconds(20));
  ASSERT_TRUE(up) << "the silent service did not start";

  KeyringSecretStore keyring(std::chrono::milliseconds(1500));
  const QString service_ = QStringLiteral("velmora-test.silent");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const auto start = std::chrono::steady_clock::now();
    const SecretStore::ReadResult r = keyring.read(service_, QStringLiteral("a"));
    EXPECT_EQ(r.failure, SecretStore::Failure::other);
    EXPECT_EQ(r.data, std::nullopt);
    EXPECT_EQ(keyring.remove(service_, QStringLiteral("a")), SecretStore::Failure::other);
    EXPECT_EQ(keyring.write(service_, QStringLiteral("a"), "new"), SecretStore::Failure::other);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(3000));
    // well before the bus's own 25 s limit on a call
    EXPECT_LT(took, std::chrono::seconds(20));
  }
  ::kill(service, SIGKILL);
}

// Runs `body` inside a private D-Bus session with a fresh keyring (the test program again,
// filtered to `test`).
void inPrivateKeyring(const char* test, const std::function<void()>& body) {
  std::string missing;
  if (!tools(&missing)) GTEST_SKIP() << missing << " is not installed";

  if (qEnvironmentVariableIsSet("VL_EDITOR_KEYRING_CHILD")) {
    // Inside the private session: make and unlock the throw-away HOME's keyring first.
    const vltest::RunResult unlock =
        vltest::run({"gnome-keyring-daemon", "--unlock", "--components=secrets"}, "throwaway-test-keyring");
    ASSERT_EQ(unlock.status, 0) << unlock.err;
    body();
    return;
  }

  const std::string self = QCoreApplication::applicationFilePath().toStdString();
  const vltest::RunResult r = vltest::runInPrivateSession({self, std::string("--gtest_filter=") + test},
                                                          {"VL_EDITOR_KEYRING_CHILD=1"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

TEST(HostEditorKeyring, SavedKeyIsReadBack) { inPrivateKeyring("HostEditorKeyring.SavedKeyIsReadBack", saveAndReadBack); }

TEST(HostEditorKeyring, CallsHoldTheirThread) { inPrivateKeyring("HostEditorKeyring.CallsHoldTheirThread", callsHoldTheirThread); }

TEST(HostEditorKeyring, AKeyringThatNeverAnswersFailsEachCallInTime) {
  if (!QFile::exists(QStringLiteral("/usr/bin/python3"))) GTEST_SKIP() << "python3 is not installed";
  if (qEnvironmentVariableIsSet("VL_EDITOR_KEYRING_CHILD")) {
    silentKeyringFailsInTime();
    return;
  }
  const std::string self = QCoreApplication::applicationFilePath().toStdString();
  const vltest::RunResult r = vltest::runInPrivateSession(
      {self, "--gtest_filter=HostEditorKeyring.AKeyringThatNeverAnswersFailsEachCallInTime"},
      {"VL_EDITOR_KEYRING_CHILD=1"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}


}  // namespace
