// The imported key through a real Secret Service: what Save writes is read back from the
// keyring. The test runs itself again inside a private D-Bus session with a fresh
// gnome-keyring under a temporary HOME, so no user's keyring is touched and none that is
// locked under another password can stall it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "editor/HostEditor.h"
#include "process.h"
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


}  // namespace
