// Puts records into a vault without end, for the test that kills it in the middle of a
// save: each put adds the next record "r<6 digits>" with a value that names its number.
//
//   vault_writer <folder> <key as 64 hex digits> [callers]
//
// With a number of callers, that many threads put at once, and each prints the number of a
// record on a line of its own once its put has returned: from then on the record must be
// on disk.
#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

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
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: vault_writer <folder> <key hex> [callers]\n");
    return 2;
  }
  try {
    Vault vault = Vault::init(QByteArray::fromHex(argv[2]), QString::fromLocal8Bit(argv[1]));
    // a few kilobytes a record, so that a save takes a while and a kill lands inside one
    const QString pad(2000, u'x');
    if (argc == 4) {
      std::atomic<int64_t> next{static_cast<int64_t>(vault.changes().size())};
      std::vector<std::thread> callers;
      for (int t = std::atoi(argv[3]); t > 0; --t)
        callers.emplace_back([&] {
          try {
            for (;;) {
              const int64_t n = next++;
              vault.put(Numbered{n, pad}, QString::asprintf("r%06lld", static_cast<long long>(n)),
                        QStringLiteral("item"), static_cast<VaultTime>(n));
              // one write(2) a line, so that lines of two callers never mix
              const std::string line = std::to_string(n) + "\n";
              if (::write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::_Exit(1);
            }
          } catch (const std::exception& e) {
            std::fprintf(stderr, "vault_writer: %s\n", e.what());
            std::_Exit(1);
          }
        });
      for (auto& c : callers) c.join();
      return 0;
    }
    for (int64_t n = static_cast<int64_t>(vault.changes().size());; ++n) {
      vault.put(Numbered{n, pad}, QString::asprintf("r%06lld", static_cast<long long>(n)), QStringLiteral("item"),
                static_cast<VaultTime>(n));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vault_writer: %s\n", e.what());
    return 1;
  }
}
