// Replays the fuzz corpus (seeded from the fixture streams) in every build.
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "fuzz/fuzz_one.h"

// Nothing of the emulator's output is compared here: an input passes when the call returns.
TEST(TerminalFuzzCorpus, EveryInputRunsThrough) {
  QDir dir(QStringLiteral(VL_TERMINAL_CORPUS));
  const QStringList files = dir.entryList(QDir::Files, QDir::Name);
  int ran = 0;
  for (const QString& name : files) {
    if (name == QLatin1String("README")) continue;
    SCOPED_TRACE(name.toStdString());
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray data = f.readAll();
    vl::app::terminalFuzzOne(reinterpret_cast<const uint8_t*>(data.constData()), std::size_t(data.size()));
    ++ran;
  }
  // QDir lists a missing folder as empty, so without this floor the test could pass having
  // replayed nothing.
  EXPECT_GE(ran, 5);
}
