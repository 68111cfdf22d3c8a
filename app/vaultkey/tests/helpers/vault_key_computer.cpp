// One computer of the two-computer test, run inside a private D-Bus session under its own
// HOME: starts its own gnome-keyring-daemon, plays one role against the shared sync folder,
// prints what it saw line by line, and ends the daemon by its pid.
//
//   vault_key_computer first  FOLDER PASSPHRASE   saves two hosts, syncs, seals the key
//   vault_key_computer second FOLDER PASSPHRASE   a new computer: a wrong passphrase, then this one
//   vault_key_computer own    FOLDER PASSPHRASE   one with a host of its own: opens with this one
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>

#include <QCoro/QCoroTask>

#include <cstdio>

#include "VaultKeyTesting.h"
#include "store/DeviceKey.h"
#include "store/VaultKey.h"
#include "wait.h"

using namespace vl::app;

namespace {

void say(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

QByteArray keyringItem() {
  return keychainRead(QString::fromLatin1(VaultKey::kService), QString::fromLatin1(VaultKey::kAccount))
      .value_or(QByteArray());
}

QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString outcomeName(VaultKeyShare::Outcome o) {
  switch (o) {
    case VaultKeyShare::Outcome::opened: return QStringLiteral("opened");
    case VaultKeyShare::Outcome::sameKey: return QStringLiteral("same");
    case VaultKeyShare::Outcome::keptOwn: return QStringLiteral("kept");
    case VaultKeyShare::Outcome::wrongPassphrase: return QStringLiteral("wrong");
    case VaultKeyShare::Outcome::damaged: return QStringLiteral("damaged");
    case VaultKeyShare::Outcome::failed: return QStringLiteral("failed");
  }
  return QString();
}

void opened(const VaultKeyShare::OpenResult& r) { say(QStringLiteral("open: ") + outcomeName(r.outcome) + QStringLiteral(" ") + r.text); }

int play(const QString& role, const QString& folder, const QString& passphrase) {
  vltest::TestComputer computer(folder, qEnvironmentVariable("HOME"));
  computer.start();
  if (!computer.store().vault()) {
    say(QStringLiteral("no vault: ") + computer.store().problemText());
    return 5;
  }
  if (role == QLatin1String("first")) {
    computer.saveHost(QStringLiteral("Alpha"));
    computer.saveHost(QStringLiteral("Beta"));
    const std::optional<QString> error = QCoro::waitFor(computer.share().seal(passphrase));
    say(error ? QStringLiteral("seal: ") + *error : QStringLiteral("sealed"));
    return 0;
  }
  if (role == QLatin1String("own")) computer.saveHost(QStringLiteral("Mine"));
  computer.syncOnce();
  say(QStringLiteral("offer: %1").arg(computer.share().offerOpen() ? 1 : 0));
  const QByteArray ownKey = keyringItem();
  if (role == QLatin1String("second")) {
    const QByteArray vaultBefore = fileBytes(computer.vaultFile());
    opened(QCoro::waitFor(computer.share().open(QStringLiteral("not the passphrase at all"))));
    say(QStringLiteral("unchanged: %1").arg(keyringItem() == ownKey && fileBytes(computer.vaultFile()) == vaultBefore));
  }
  opened(QCoro::waitFor(computer.share().open(passphrase)));
  say(QStringLiteral("own key kept: %1").arg(keyringItem() == ownKey));
  say(QStringLiteral("hosts: ") + vltest::hostNames(computer.store()).join(QLatin1Char(',')));
  say(QStringLiteral("problem: ") + computer.store().problemText());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 4) return 2;
  // The keyring of this throw-away HOME, unlocked so that nothing prompts.
  QProcess daemon;
  daemon.start(QStringLiteral("gnome-keyring-daemon"),
               {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
  if (!daemon.waitForStarted(30000)) return 3;
  daemon.write("throwaway-test-keyring");
  daemon.waitForBytesWritten(30000);  // no event loop runs until the store starts
  daemon.closeWriteChannel();
  const bool ready = vltest::waitUntil(
      [] {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"))
            .value();
      },
      std::chrono::seconds(60));
  int status = 4;
  if (ready) status = play(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), QString::fromUtf8(argv[3]));
  // Ended by its own pid.
  daemon.terminate();
  if (!daemon.waitForFinished(10000)) {
    daemon.kill();
    daemon.waitForFinished(10000);
  }
  return status;
}
