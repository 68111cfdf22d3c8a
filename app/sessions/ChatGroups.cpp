#include "sessions/ChatGroups.h"

#include <QLocale>
#include <QTimeZone>

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <chrono>
#include <memory>
#include <optional>

#include "sessions/IcuLocale.h"

namespace vl::app {

namespace {

// Month labels in the current locale, from ICU's best patterns for "MMMM" and "MMMM yyyy".
// The date is formatted at noon UTC of the local calendar day, so ICU's own notion of the
// time zone cannot move it to another day.
class MonthLabels {
 public:
  MonthLabels() : locale_(currentIcuLocale()) {
    // The sections count Gregorian days and years, so the names are of Gregorian months
    // also where the locale's own calendar is another.
    UErrorCode status = U_ZERO_ERROR;
    locale_.setKeywordValue("calendar", "gregorian", status);
    month_ = make(u"MMMM");
    monthYear_ = make(u"MMMM yyyy");
  }

  QString label(QDate day, bool withYear) const {
    const icu::SimpleDateFormat* format = withYear ? monthYear_.get() : month_.get();
    if (format) {
      const UDate noon = double(day.toJulianDay() - kUnixEpochJulianDay) * 86400000.0 + 43200000.0;
      icu::UnicodeString text;
      icu::FieldPosition pos;
      format->format(noon, text, pos);
      if (!text.isEmpty()) return fromIcu(text);
    }
    // Only when ICU has nothing: English names from Qt's C locale.
    return QLocale::c().toString(day, withYear ? QStringLiteral("MMMM yyyy") : QStringLiteral("MMMM"));
  }

 private:
  static constexpr qint64 kUnixEpochJulianDay = 2440588;

  std::unique_ptr<icu::SimpleDateFormat> make(const char16_t* skeleton) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale_, status));
    if (U_FAILURE(status)) return nullptr;
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
    if (U_FAILURE(status)) return nullptr;
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale_, status);
    if (U_FAILURE(status)) return nullptr;
    format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString(u"UTC")));
    return format;
  }

  icu::Locale locale_;
  std::unique_ptr<icu::SimpleDateFormat> month_;
  std::unique_ptr<icu::SimpleDateFormat> monthYear_;
};

// The user's time zone from Qt's own zone data, which converts without asking the C
// library: its local time looks at /etc/localtime again on every conversion, and a chat
// list converts each chat's time several times. Finding the zone looks at the files too,
// so it is asked again only after a second or when TZ changes. Invalid only where Qt
// cannot name the zone; local time is used then.
QTimeZone localZone() {
  struct Asked {
    QByteArray tz;
    QTimeZone zone;
    std::chrono::steady_clock::time_point at;
  };
  thread_local std::optional<Asked> asked;
  QByteArray tz = qgetenv("TZ");
  const auto now = std::chrono::steady_clock::now();
  if (!asked || asked->tz != tz || now - asked->at >= std::chrono::seconds(1))
    asked = Asked{std::move(tz), QTimeZone::systemTimeZone(), now};
  return asked->zone;
}

QDateTime inZone(const QDateTime& t, const QTimeZone& zone) {
  return zone.isValid() ? t.toTimeZone(zone) : t.toLocalTime();
}

QString dayLabel(const QDateTime& point, const QDateTime& now, const QTimeZone& zone,
                 std::optional<MonthLabels>& months) {
  if (!point.isValid() || !now.isValid()) return QStringLiteral("Today");
  const QDate day = inZone(point, zone).date();
  const QDate today = inZone(now, zone).date();
  const qint64 n = day.daysTo(today);
  if (n <= 0) return QStringLiteral("Today");
  if (n == 1) return QStringLiteral("Yesterday");
  if (n <= 6) return QStringLiteral("Previous 7 days");
  if (n <= 29) return QStringLiteral("Previous 30 days");
  if (!months) months.emplace();
  return months->label(day, day.year() != today.year());
}

// The narrow phrases of the current locale; made again only when the locale changes, as
// making one looks the locale's data up anew. Null where ICU has no phrases.
const icu::RelativeDateTimeFormatter* relativeFormatter() {
  struct Made {
    QString locale;
    std::unique_ptr<icu::RelativeDateTimeFormatter> formatter;
  };
  thread_local std::optional<Made> made;
  QString locale = QLocale().bcp47Name();
  if (!made || made->locale != locale) {
    UErrorCode status = U_ZERO_ERROR;
    auto formatter = std::make_unique<icu::RelativeDateTimeFormatter>(currentIcuLocale(), nullptr, UDAT_STYLE_NARROW,
                                                                      UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status)) formatter.reset();
    made = Made{std::move(locale), std::move(formatter)};
  }
  return made->formatter.get();
}

// The largest k with from + k units <= to, for a calendar step that grows with k.
template <typename Step>
qint64 wholeSteps(qint64 guess, const QDateTime& from, const QDateTime& to, Step step) {
  while (guess > 0 && step(from, guess) > to) --guess;
  return guess;
}

}  // namespace

QList<ChatGroup> groupChats(const QList<ChatInfo>& chats, const Clock& clock) {
  const QTimeZone zone = localZone();
  const QDateTime now = inZone(clock.nowDateTime(), zone);
  std::optional<MonthLabels> months;  // made once, at the first chat that needs them
  QList<ChatGroup> groups;
  for (const ChatInfo& chat : chats) {
    const QString label = dayLabel(chatMoment(chat.updated), now, zone, months);
    if (!groups.isEmpty() && groups.back().label == label)
      groups.back().chats.append(chat);
    else
      groups.append(ChatGroup{label, {chat}});
  }
  return groups;
}

QDateTime chatMoment(int64_t updated) {
  // Qt answers an invalid moment for seconds whose milliseconds would overflow.
  const QTimeZone zone = localZone();
  return zone.isValid() ? QDateTime::fromSecsSinceEpoch(updated, zone)
                        : QDateTime::fromSecsSinceEpoch(updated, Qt::LocalTime);
}

QString relativeTime(const QDateTime& point, const Clock& clock) {
  const QString justNow = QStringLiteral("just now");
  const QTimeZone zone = localZone();
  const QDateTime now = inZone(clock.nowDateTime(), zone);
  if (!point.isValid() || !now.isValid()) return justNow;
  const QDateTime from = inZone(point, zone);
  // Compared, not subtracted: two far-apart moments would overflow the difference.
  if (from.toMSecsSinceEpoch() > now.toMSecsSinceEpoch() - 90'000) return justNow;

  // Each smaller unit is counted only when the larger one came to nothing, so its count
  // stays small.
  URelativeDateTimeUnit unit = UDAT_REL_UNIT_YEAR;
  qint64 count = wholeSteps(now.date().year() - from.date().year(), from, now,
                            [](const QDateTime& t, qint64 k) { return t.addYears(int(k)); });
  if (count < 1) {
    unit = UDAT_REL_UNIT_MONTH;
    count = wholeSteps(12 * (now.date().year() - from.date().year()) + now.date().month() - from.date().month(), from,
                       now, [](const QDateTime& t, qint64 k) { return t.addMonths(int(k)); });
  }
  if (count < 1) {
    const qint64 days = wholeSteps(from.date().daysTo(now.date()), from, now,
                                   [](const QDateTime& t, qint64 k) { return t.addDays(k); });
    unit = days >= 7 ? UDAT_REL_UNIT_WEEK : UDAT_REL_UNIT_DAY;
    count = days >= 7 ? days / 7 : days;
  }
  if (count < 1) {
    const qint64 seconds = from.secsTo(now);  // under a day here
    unit = seconds >= 3600 ? UDAT_REL_UNIT_HOUR : UDAT_REL_UNIT_MINUTE;
    count = seconds >= 3600 ? seconds / 3600 : seconds / 60;
  }

  if (const icu::RelativeDateTimeFormatter* formatter = relativeFormatter()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text;
    formatter->formatNumeric(-double(count), unit, text, status);
    if (U_SUCCESS(status) && !text.isEmpty()) return fromIcu(text);
  }
  return justNow;  // ICU without even its English data: nothing better to say
}

QString agentStatusLabel(const QString& status) {
  if (status == u"waiting") return QStringLiteral("Needs your OK");
  if (status == u"working") return QStringLiteral("Working");
  if (status == u"idle") return QStringLiteral("Ready for the next message");
  if (status == u"starting") return QStringLiteral("Starting");
  return status;
}

}  // namespace vl::app
