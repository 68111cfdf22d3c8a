// Puts records into a vault without end, for the test that kills it in the middle of a
// save: each put adds the next record "r<6 digits>" with a value that names its number.
//
//   vault_writer <folder> <key as 64 hex digits>
#include <QByteArray>
#include <QString>

#include <cstdio>
#include <exception>

#include "store/Json.h"
#include "store/Vault.h"

using namespace vl::app;

namespace {

struct Numbered {
  int64_t n = 0;
  QString pad;
  Json toJson() const { return Json{{"n", n}, {"pad", pad.toStdString()}}; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vault_writer <folder> <key hex>\n");
    return 2;
  }
  try {
    Vault vault = Vault::init(QByteArray::fromHex(argv[2]), QString::fromLocal8Bit(argv[1]));
    // a few kilobytes a record, so that a save takes a while and a kill lands inside one
    const QString pad(2000, u'x');
    for (int64_t n = static_cast<int64_t>(vault.changes().size());; ++n) {
      vault.put(Numbered{n, pad}, QString::asprintf("r%06lld", static_cast<long long>(n)), QStringLiteral("item"),
                static_cast<VaultTime>(n));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vault_writer: %s\n", e.what());
    return 1;
  }
}
