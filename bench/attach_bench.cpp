// The file importer's read, in one run beside a plain read of the same file:
// - BM_ImportFile: a 60 MiB file attached through PendingAttachmentList::importFiles, read on
//   the attachments' pool and appended on this thread, against BM_ReadAll, QFile::readAll of
//   the same file. Target: at most 1.3x the plain read's time.
// - The counters of BM_ImportFile over the file's size: heap_peak_per_file_size, the highest
//   growth of the live heap from the start of one import to its end (malloc counted here),
//   and rss_growth_per_file_size, the growth in resident memory while one attached file is
//   held. Target: at most 1.2 (no copy between the read and the list). Some sandboxed
//   kernels report no resident growth at all; the heap figure holds there too.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include <fstream>
#include <memory>
#include <random>

#include "sessions/PendingAttachmentList.h"

// Every malloc of the process counted: the live bytes and their highest value since a reset.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {

std::atomic<long long> gLive{0};
std::atomic<long long> gPeak{0};

void counted(long long delta) {
  const long long now = gLive.fetch_add(delta, std::memory_order_relaxed) + delta;
  long long peak = gPeak.load(std::memory_order_relaxed);
  while (now > peak && !gPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

}  // namespace

extern "C" {
void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  if (p) counted((long long)malloc_usable_size(p));
  return p;
}
void* calloc(size_t count, size_t n) {
  void* p = __libc_calloc(count, n);
  if (p) counted((long long)malloc_usable_size(p));
  return p;
}
void* realloc(void* old, size_t n) {
  const long long before = old ? (long long)malloc_usable_size(old) : 0;
  void* p = __libc_realloc(old, n);
  if (p) counted((long long)malloc_usable_size(p) - before);
  else if (n == 0) counted(-before);
  return p;
}
void free(void* p) {
  if (p) counted(-(long long)malloc_usable_size(p));
  __libc_free(p);
}
}

namespace {

constexpr qint64 kSize = 60 * 1024 * 1024;

void ensureApp() {
  static int argc = 1;
  static char arg0[] = "attach_bench";
  static char* argv[] = {arg0, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// A 60 MiB file of random bytes (no holes, so every page is read), made once.
const QString& sample() {
  static QTemporaryDir dir;
  static const QString path = [] {
    const QString p = dir.filePath(QStringLiteral("sample.bin"));
    QFile f(p);
    f.open(QIODevice::WriteOnly);
    std::mt19937_64 random(7);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (qint64 done = 0; done < kSize; done += chunk.size()) {
      for (qsizetype i = 0; i + 8 <= chunk.size(); i += 8) {
        const quint64 v = random();
        memcpy(chunk.data() + i, &v, 8);
      }
      f.write(chunk);
    }
    return p;
  }();
  return path;
}

double residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long total = 0;
  long resident = 0;
  statm >> total >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE));
}

void importOnce(vl::app::PendingAttachmentList& list) {
  list.importFiles({QUrl::fromLocalFile(sample())});
  while (list.loading() > 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void BM_ImportFile(benchmark::State& state) {
  ensureApp();
  sample();
  double growth = 0;
  double heapPeak = 0;
  for (auto _ : state) {
    auto list = std::make_unique<vl::app::PendingAttachmentList>();
    const double before = residentBytes();
    const long long liveBefore = gLive.load();
    gPeak.store(liveBefore);
    importOnce(*list);
    growth = std::max(growth, residentBytes() - before);
    heapPeak = std::max(heapPeak, double(gPeak.load() - liveBefore));
    if (list->count() != 1 || list->entries()[0].data.size() != kSize) state.SkipWithError("the file was not attached");
    state.PauseTiming();
    list.reset();
    // the awaited future's watcher goes with deleteLater and holds the read's result till then
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
  state.counters["rss_growth_per_file_size"] = growth / double(kSize);
  state.counters["heap_peak_per_file_size"] = heapPeak / double(kSize);
  state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_ImportFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadAll(benchmark::State& state) {
  ensureApp();
  sample();
  for (auto _ : state) {
    QFile f(sample());
    f.open(QIODevice::ReadOnly);
    QByteArray bytes = f.readAll();
    benchmark::DoNotOptimize(bytes.data());
    if (bytes.size() != kSize) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_ReadAll)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
