// The writer that the kill trials end with kill -9 in the middle of its writes: it writes one
// of the app's files again and again, as the app does, and prints "ready" once it is at it.
//
//   kill_trials_writer vault <folder> <key as 64 hex digits>
//   kill_trials_writer sync <settings file> <container> <staging folder>
//   kill_trials_writer settings <settings file>
#include <QByteArray>
#include <QCoreApplication>
#include <QSettings>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "store/FolderSync.h"
#include "store/Json.h"
#include "store/Vault.h"

using namespace vl::app;

namespace {

struct Padded {
  int64_t n = 0;
  QString pad;
  Json toJson() const { return Json{{"n", n}, {"pad", pad.toStdString()}}; }
};

void ready() {
  std::puts("ready");
  std::fflush(stdout);
}

// A vault of about 340 KB, its records rewritten in turn.
int writeVault(const char* folder, const char* key) {
  Vault vault = Vault::init(QByteArray::fromHex(key), QString::fromLocal8Bit(folder));
  const QString pad(2000, u'x');
  const bool full = vault.changes().size() >= 120;
  for (int64_t n = 0;; ++n) {
    vault.put(Padded{n, pad}, QString::asprintf("r%03lld", static_cast<long long>(n % 120)), QStringLiteral("item"),
              static_cast<VaultTime>(n));
    if (n == (full ? 0 : 119)) ready();
  }
}

// Pushes of 20 records of a few hundred bytes each, as a sync pass after changes does.
int writeSyncFolder(const char* settingsFile, const char* container, const char* staging) {
  QSettings settings(QString::fromLocal8Bit(settingsFile), QSettings::IniFormat);
  FolderSync sync(settings, QString::fromLocal8Bit(container), QString::fromLocal8Bit(staging));
  for (int64_t n = 0;; ++n) {
    std::vector<SealedRecord> records;
    for (int i = 0; i < 20; ++i)
      records.push_back({QString("DA1C1DE8-4A1B-4C47-9C55-%1").arg((n * 20 + i) % 200, 12, 10, QChar('0')),
                         QStringLiteral("host"), static_cast<double>(n), false, QByteArray(360, 'a')});
    QCoro::waitFor(sync.push(std::move(records)));
    if (n == 0) ready();
  }
}

// A setting changed and written out, again and again.
int writeSettings(const char* settingsFile) {
  QSettings settings(QString::fromLocal8Bit(settingsFile), QSettings::IniFormat);
  for (int64_t n = 0;; ++n) {
    settings.setValue(QStringLiteral("lastHostID"), QString::number(n));
    settings.sync();
    if (n == 0) ready();
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  try {
    if (argc == 4 && std::strcmp(argv[1], "vault") == 0) return writeVault(argv[2], argv[3]);
    if (argc == 5 && std::strcmp(argv[1], "sync") == 0) return writeSyncFolder(argv[2], argv[3], argv[4]);
    if (argc == 3 && std::strcmp(argv[1], "settings") == 0) return writeSettings(argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kill_trials_writer: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: kill_trials_writer vault|sync|settings ...\n");
  return 2;
}
