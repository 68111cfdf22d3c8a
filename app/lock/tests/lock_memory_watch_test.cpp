// The memory watch on manual time with a fake footprint, its reading of /proc status files,
// and one real read of this process's own.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <optional>

#include "TestSupport.h"
#include "link/NotificationBus.h"
#include "lock/MemoryWatch.h"
#include "store/Clock.h"

using namespace std::chrono_literals;
using namespace vl::app;

namespace {

TEST(MemoryWatchTest, OneTimerWhoseFirstCheckComesAfterSixtySeconds) {
  ManualClock clock;
  int reads = 0;
  int posts = 0;
  MemoryWatch watch(
      clock, [&]() -> std::optional<int64_t> {
        ++reads;
        return MemoryWatch::kTrimThreshold + 1;
      },
      [&] { ++posts; });
  EXPECT_FALSE(watch.running());
  watch.start();
  watch.start();
  EXPECT_TRUE(watch.running());
  EXPECT_EQ(clock.pendingWaits(), 1);
  clock.advance(59s);
  EXPECT_EQ(reads, 0) << "not at once";
  clock.advance(1s);
  EXPECT_EQ(reads, 1);
  watch.start();
  clock.advance(120s);
  EXPECT_EQ(reads, 3) << "every 60 s, one timer";
  EXPECT_EQ(posts, 3) << "again at every check while above";
  EXPECT_EQ(clock.pendingWaits(), 1);
}

TEST(MemoryWatchTest, PostsOnlyAboveTheThresholdAndNothingOnAFailedRead) {
  const std::pair<std::optional<int64_t>, bool> cases[] = {
      {1'200'000'000, false},
      {1'200'000'001, true},
      {0, false},
      {INT64_MAX, true},
      {std::nullopt, false},
  };
  ManualClock clock;
  for (const auto& [footprint, posts] : cases) {
    SCOPED_TRACE(footprint ? std::to_string(*footprint) : "failed read");
    int posted = 0;
    MemoryWatch watch(clock, [f = footprint] { return f; }, [&] { ++posted; });
    watch.check();
    EXPECT_EQ(posted, posts ? 1 : 0);
  }
}

TEST(MemoryWatchTest, PostsOnTheBusAsMemoryTrim) {
  ManualClock clock;
  int trims = 0;
  QObject receiver;
  QObject::connect(&NotificationBus::shared(), &NotificationBus::memoryTrim, &receiver, [&] { ++trims; });
  MemoryWatch watch(clock, [] { return std::optional<int64_t>(2'000'000'000); },
                    [] { NotificationBus::shared().postMemoryTrim(); });
  watch.start();
  clock.advance(60s);
  EXPECT_EQ(trims, 0) << "delivered later, never inside the post";
  EXPECT_TRUE(bridgetest::spinUntil([&] { return trims == 1; }));
  EXPECT_STREQ(NotificationBus::kMemoryTrim, "vl.memory.trim");
}

TEST(MemoryFootprintTest, RssAnonPlusVmSwapInBytes) {
  QTemporaryDir dir;
  const std::pair<QByteArray, std::optional<int64_t>> cases[] = {
      {"Name:\tvelmora\nRssAnon:\t  1000 kB\nRssFile:\t 500 kB\nVmSwap:\t      24 kB\n", (1000 + 24) * 1024},
      {"RssAnon:\t1171876 kB\nVmSwap:\t1 kB\n", (1171876 + 1) * int64_t(1024)},
      {"RssAnon:\t7 kB\n", 7 * 1024},  // no swap accounting
      {"RssFile:\t7 kB\nVmSwap:\t7 kB\n", std::nullopt},
      {"RssAnon:\tmany kB\n", std::nullopt},
      {"RssAnon:\t-3 kB\n", std::nullopt},
      {"RssAnon:\t99999999999999999999 kB\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, bytes] : cases) {
    SCOPED_TRACE(text.toStdString());
    const QString path = dir.filePath(QStringLiteral("status"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.close();
    EXPECT_EQ(readMemoryFootprint(path), bytes);
  }
  EXPECT_EQ(readMemoryFootprint(dir.filePath(QStringLiteral("missing"))), std::nullopt);
}

TEST(MemoryFootprintTest, ReadsThisProcessFromProc) {
  const std::optional<int64_t> footprint = readMemoryFootprint();
  ASSERT_TRUE(footprint);
  EXPECT_GT(*footprint, 0);
  EXPECT_LT(*footprint, MemoryWatch::kTrimThreshold);
  // The app's own watch: a check of a small process posts nothing, and starting twice is fine.
  int trims = 0;
  QObject receiver;
  QObject::connect(&NotificationBus::shared(), &NotificationBus::memoryTrim, &receiver, [&] { ++trims; });
  startMemoryWatch();
  startMemoryWatch();
  checkMemoryFootprint();
  QCoreApplication::processEvents();
  EXPECT_EQ(trims, 0);
}

}  // namespace
