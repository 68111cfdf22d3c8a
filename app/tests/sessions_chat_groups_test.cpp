// Day sections of a chat list, relative times and status words, in a zone with daylight
// saving time and in two languages.
#include <gtest/gtest.h>

#include <QLocale>
#include <QTimeZone>

#include <time.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "sessions/ChatGroups.h"
#include "store/Clock.h"

using namespace vl::app;

namespace {

// Berlin: summer time began 2025-03-30 02:00 (a 23-hour day) and ended 2025-10-26 03:00
// (a 25-hour day).
class Wording : public ::testing::Test {
 protected:
  void SetUp() override {
    oldZone_ = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
    oldLocale_ = QLocale();
  }
  void TearDown() override {
    QLocale::setDefault(oldLocale_);
    if (oldZone_.isNull())
      qunsetenv("TZ");
    else
      qputenv("TZ", oldZone_);
    tzset();
  }

  // Seconds of a local Berlin wall time.
  static int64_t at(const char* local) {
    const QDateTime t = QDateTime::fromString(QString::fromLatin1(local), Qt::ISODate);
    EXPECT_TRUE(t.isValid()) << local;
    return QDateTime(t.date(), t.time(), QTimeZone("Europe/Berlin")).toSecsSinceEpoch();
  }
  static ManualClock clockAt(const char* local) { return ManualClock(fromMsSinceEpoch(at(local) * 1000.0)); }

  static ChatInfo chat(int64_t updated, const char* id = "c") {
    ChatInfo c;
    c.id = QString::fromLatin1(id);
    c.updated = updated;
    return c;
  }
  static QString label(const char* now, int64_t updated) {
    const ManualClock clock = clockAt(now);
    const auto groups = groupChats({chat(updated)}, clock);
    EXPECT_EQ(groups.size(), 1);
    return groups.isEmpty() ? QString() : groups.front().label;
  }

 private:
  QByteArray oldZone_;
  QLocale oldLocale_;
};

// A moment seen at local time `now`, and what it reads as in English and in German.
struct Case {
  const char* now;
  int64_t point;
  const char* english;
  const char* german;
};

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

}  // namespace

TEST_F(Wording, DayLabelsCountLocalCalendarDaysInBothLanguages) {
  const std::vector<Case> cases = {
      {"2025-06-15T00:10:00", at("2025-06-14T23:50:00"), "Yesterday", "Yesterday"},
      {"2025-06-15T00:10:00", at("2025-06-15T00:05:00"), "Today", "Today"},
      {"2025-06-15T00:10:00", at("2025-06-15T09:00:00"), "Today", "Today"},  // in the future
      // 22h40 back across the short day, 26h40 back across the long one
      {"2025-03-31T00:10:00", at("2025-03-30T00:30:00"), "Yesterday", "Yesterday"},
      {"2025-10-27T00:10:00", at("2025-10-25T22:30:00"), "Previous 7 days", "Previous 7 days"},
      {"2025-10-26T23:00:00", at("2025-10-26T00:05:00"), "Today", "Today"},
      {"2025-06-15T12:00:00", at("2025-06-13T23:59:59"), "Previous 7 days", "Previous 7 days"},
      {"2025-06-15T12:00:00", at("2025-06-09T00:00:00"), "Previous 7 days", "Previous 7 days"},
      {"2025-06-15T12:00:00", at("2025-06-08T23:59:59"), "Previous 30 days", "Previous 30 days"},
      {"2025-06-15T12:00:00", at("2025-05-17T08:00:00"), "Previous 30 days", "Previous 30 days"},
      {"2025-06-15T12:00:00", at("2025-05-16T08:00:00"), "May", "Mai"},
      {"2025-06-15T12:00:00", at("2025-03-01T00:30:00"), "March", "März"},
      {"2025-06-15T12:00:00", at("2024-06-15T12:00:00"), "June 2024", "Juni 2024"},
      {"2025-01-20T12:00:00", at("2024-12-01T00:00:00"), "December 2024", "Dezember 2024"},
      // the Unix epoch is 01:00 in Berlin; a second before it still lies in 1970 there
      {"2025-06-15T12:00:00", 0, "January 1970", "Januar 1970"},
      {"2025-06-15T12:00:00", -1, "January 1970", "Januar 1970"},
      {"2025-06-15T12:00:00", -100000, "December 1969", "Dezember 1969"},
      // no date can hold these
      {"2025-06-15T12:00:00", kMax, "Today", "Today"},
      {"2025-06-15T12:00:00", kMin, "Today", "Today"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.now) + " / " + std::to_string(c.point));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(label(c.now, c.point).toStdString(), c.english);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(label(c.now, c.point).toStdString(), c.german);
  }
}

TEST_F(Wording, TheCLocaleAndALocaleWithoutDateTextsGiveEnglishMonths) {
  // ICU has no date texts of its own for Azerbaijani in Arabic script (only its root data,
  // "M03" for March).
  for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::Azerbaijani, QLocale::ArabicScript, QLocale::Iran)}) {
    SCOPED_TRACE(locale.bcp47Name().toStdString());
    QLocale::setDefault(locale);
    EXPECT_EQ(label("2025-06-15T12:00:00", at("2025-03-01T12:00:00")).toStdString(), "March");
    EXPECT_EQ(label("2025-06-15T12:00:00", at("2023-11-01T12:00:00")).toStdString(), "November 2023");
    const ManualClock clock = clockAt("2025-06-15T12:00:00");
    EXPECT_EQ(relativeTime(chatMoment(at("2025-06-15T10:00:00")), clock).toStdString(), "2h ago");
  }
}

TEST_F(Wording, MonthNamesAreGregorianWhereTheLocaleHasAnotherCalendar) {
  // Persian in Iran counts in the Solar Hijri calendar; the sections count Gregorian months.
  QLocale::setDefault(QLocale(QLocale::Persian, QLocale::Iran));
  EXPECT_EQ(label("2025-06-15T12:00:00", at("2025-03-01T12:00:00")).toStdString(), "\xD9\x85\xD8\xA7\xD8\xB1\xD8\xB3");
}

TEST_F(Wording, AChatJoinsOnlyTheGroupJustBeforeIt) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const ManualClock clock = clockAt("2025-06-15T12:00:00");
  EXPECT_TRUE(groupChats({}, clock).isEmpty());

  const ChatInfo a = chat(at("2025-06-15T11:00:00"), "a");
  const ChatInfo b = chat(at("2025-06-15T08:00:00"), "b");
  const ChatInfo y = chat(at("2025-06-14T08:00:00"), "y");
  const ChatInfo t = chat(at("2025-06-15T09:00:00"), "t");
  const ChatInfo m = chat(at("2025-03-02T09:00:00"), "m");
  const ChatInfo m2 = chat(at("2024-03-02T09:00:00"), "m2");
  const QList<ChatGroup> expected = {
      {QStringLiteral("Today"), {a, b}},
      {QStringLiteral("Yesterday"), {y}},
      {QStringLiteral("Today"), {t}},
      {QStringLiteral("March"), {m}},
      {QStringLiteral("March 2024"), {m2}},
  };
  EXPECT_EQ(groupChats({a, b, y, t, m, m2}, clock), expected);
}

TEST_F(Wording, RelativeTimesTakeTheLargestWholeUnit) {
  const char* noon = "2025-06-15T12:00:00";
  const int64_t n = at(noon);
  const std::vector<Case> cases = {
      {noon, n, "just now", "just now"},
      {noon, n - 89, "just now", "just now"},
      {noon, n + 3600, "just now", "just now"},
      {noon, kMax, "just now", "just now"},
      {noon, kMin, "just now", "just now"},
      {noon, n - 90, "1m ago", "vor 1 m"},
      {noon, n - 3599, "59m ago", "vor 59 m"},
      {noon, n - 3600, "1h ago", "vor 1 Std."},
      {noon, n - 86399, "23h ago", "vor 23 Std."},
      // 22h40 back across the short day: not yet a calendar day
      {"2025-03-31T00:10:00", at("2025-03-30T00:30:00"), "22h ago", "vor 22 Std."},
      // 24h30 back across the long day: still short of a calendar day
      {"2025-10-27T00:10:00", at("2025-10-26T00:40:00"), "24h ago", "vor 24 Std."},
      {"2025-10-27T00:10:00", at("2025-10-26T00:10:00"), "1d ago", "vor 1 Tag"},
      {noon, at("2025-06-08T12:00:01"), "6d ago", "vor 6 Tagen"},
      {noon, at("2025-06-08T12:00:00"), "1w ago", "vor 1 Wo."},
      {noon, at("2025-05-16T12:00:00"), "4w ago", "vor 4 Wo."},
      // (a no-break space in ICU's German data)
      {noon, at("2025-05-15T12:00:00"), "1mo ago", "vor 1\xC2\xA0Monat"},
      {noon, at("2024-06-15T12:00:01"), "11mo ago", "vor 11 Monaten"},
      {noon, at("2024-06-15T12:00:00"), "1y ago", "vor 1 Jahr"},
      {noon, 0, "55y ago", "vor 55 Jahren"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.now) + " / " + std::to_string(c.point));
    const ManualClock clock = clockAt(c.now);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(relativeTime(chatMoment(c.point), clock).toStdString(), c.english);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(relativeTime(chatMoment(c.point), clock).toStdString(), c.german);
  }
  // Far back but still a date: a count, no overflow on the way.
  EXPECT_FALSE(relativeTime(chatMoment(-9'000'000'000'000'000), clockAt(noon)).isEmpty());
}

TEST(StatusWords, KnownStatusesHaveWordsAndOthersStayAsTheyAre) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"waiting", "Needs your OK"},
      {"working", "Working"},
      {"idle", "Ready for the next message"},
      {"starting", "Starting"},
      {"exited", "exited"},
      {"", ""},
      {"Waiting", "Waiting"},
      {"IDLE", "IDLE"},
      {"working ", "working "},
  };
  for (const auto& [status, words] : cases)
    EXPECT_EQ(agentStatusLabel(QString::fromUtf8(status)).toStdString(), words) << status;
}
