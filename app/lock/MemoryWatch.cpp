#include "lock/MemoryWatch.h"

#include <QFile>

#include <cstdint>
#include <utility>

#include "link/NotificationBus.h"

namespace vl::app {

MemoryWatch::MemoryWatch(Clock& clock, Source source, std::function<void()> post)
    : clock_(clock), source_(std::move(source)), post_(std::move(post)) {}

void MemoryWatch::start() {
  if (running()) return;
  schedule();
}

void MemoryWatch::schedule() {
  // the next wait replaces the one firing: nothing of it is used afterwards
  wait_ = clock_.after(kInterval, [this] {
    check();
    schedule();
  });
}

void MemoryWatch::check() {
  const std::optional<int64_t> footprint = source_();
  if (footprint && *footprint > kTrimThreshold) post_();
}

std::optional<int64_t> readMemoryFootprint(const QString& statusPath) {
  QFile f(statusPath);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  // one field of "Name:   1234 kB"
  auto field = [](const QByteArray& line, const char* name) -> std::optional<int64_t> {
    if (!line.startsWith(name)) return std::nullopt;
    const QList<QByteArray> words = line.mid(static_cast<qsizetype>(qstrlen(name))).simplified().split(' ');
    if (words.size() != 2 || words[1] != "kB") return std::nullopt;
    bool ok = false;
    const qlonglong kb = words[0].toLongLong(&ok);
    if (!ok || kb < 0 || kb > INT64_MAX / 1024) return std::nullopt;
    return static_cast<int64_t>(kb) * 1024;
  };
  std::optional<int64_t> anon;
  int64_t swap = 0;
  // /proc files report no size: read line by line to the end
  for (QByteArray line = f.readLine(); !line.isEmpty(); line = f.readLine()) {
    if (auto v = field(line, "RssAnon:")) anon = v;
    else if (auto s = field(line, "VmSwap:")) swap = *s;
  }
  if (!anon) return std::nullopt;
  return swap > INT64_MAX - *anon ? INT64_MAX : *anon + swap;
}

namespace {

MemoryWatch& appWatch() {
  static MemoryWatch* watch = new MemoryWatch(
      bootClock(), [] { return readMemoryFootprint(); }, [] { NotificationBus::shared().postMemoryTrim(); });
  return *watch;
}

}  // namespace

void startMemoryWatch() { appWatch().start(); }

void checkMemoryFootprint() { appWatch().check(); }

}  // namespace vl::app
