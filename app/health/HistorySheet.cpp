/*
 * Fetches recent shell commands with one remote command, filters them by a search text and hands a
 * picked one to the insert callback. appeared() starts load() once, and load() fills commands_ or
 * problem_, clears loading_ and emits changed(). The filtered list is not stored: shown() works it
 * out from commands_ and search_ at each read. Closing leads to dropHistory(), whose dropped_ flag
 * makes a late answer from load() go to waste instead of refilling the list.
 */
#include "health/HistorySheet.h"
#include "bridge/Blank.h"

#include <QLocale>
#include <QSet>
#include <QTextBoundaryFinder>

#include <exception>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "bridge/SSHConnection.h"
#include "link/HostLink.h"

namespace vl::app {

namespace {

const char* kCouldNotRead = "Could not read the history.";


// User-perceived characters of `text`, counted no further than `most`.
qsizetype characters(const QString& text, qsizetype most) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype n = 0;
  while (n < most && finder.toNextBoundary() != -1) ++n;
  return n;
}

bool fitting(const QString& text) {
  // a character takes at least one UTF-16 unit
  if (text.size() < HistorySheet::kShortest) return false;
  // Counting to one past the limit is enough to tell "too long", so a line of 100,000 characters
  // stops at 500.
  const qsizetype n = characters(text, HistorySheet::kLongest + 1);
  return n >= HistorySheet::kShortest && n <= HistorySheet::kLongest;
}

// Case folding as the user's language does it: Turkic languages keep dotted and dotless i apart.
icu::UnicodeString folded(const QString& text, uint32_t options) {
  icu::UnicodeString s(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
  s.foldCase(options);
  return s;
}

uint32_t foldOptions() {
  const QLocale::Language language = QLocale().language();
  return language == QLocale::Turkish || language == QLocale::Azerbaijani ? U_FOLD_CASE_EXCLUDE_SPECIAL_I
                                                                          : U_FOLD_CASE_DEFAULT;
}

}  // namespace

HistorySheet::HistorySheet(std::shared_ptr<HostLink> link, Insert insert, QObject* parent)
    : ServerSheet(std::move(link), QStringLiteral("Recent commands"), 520, 440, parent), insert_(std::move(insert)) {
  connect(this, &ServerSheet::closed, this, &HistorySheet::dropHistory);
}

QVariant HistorySheet::problemValue() const { return problem_ ? QVariant(*problem_) : QVariant(); }

QStringList HistorySheet::shown() const { return filtered(commands_, search_); }

// Also true when commands were read but the search lets none through. While loading, after a
// failure or once dropped, an empty list does not count as a result.
bool HistorySheet::nothingFound() const { return !dropped_ && !loading_ && !problem_ && shown().isEmpty(); }

void HistorySheet::setSearch(const QString& search) {
  if (search == search_) return;
  search_ = search;
  emit changed();
}

QString HistorySheet::trimmedText(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isTabOrSpace(text[begin])) ++begin;
  while (end > begin && isTabOrSpace(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

// Walks from the end, so the first time a text is met is its newest use: the lines "ls", "git
// status", "ls" give "ls", "git status". Since kCommand prints the bash file first, zsh's commands
// come ahead of bash's. Only accepted lines count towards kMostCommands.
QStringList HistorySheet::parseHistory(const QString& output) {
  const QStringList lines = output.split(u'\n', Qt::SkipEmptyParts);
  QStringList result;
  QSet<QString> taken;
  for (auto line = lines.crbegin(); line != lines.crend() && result.size() < kMostCommands; ++line) {
    const QString& raw = *line;
    // tail's file headers, comments and bash's timestamps
    if (raw.startsWith(QLatin1String("==>")) || raw.startsWith(u'#')) continue;
    QString text = raw;
    // zsh's extended form ": start:elapsed;command"
    if (raw.startsWith(QLatin1String(": "))) {
      // The first semicolon ends the prefix, so ": 100:0;cd a; ls" gives "cd a; ls" with its own
      // semicolon kept. A line without one stays whole.
      const qsizetype semicolon = raw.indexOf(u';');
      if (semicolon >= 0) text = raw.mid(semicolon + 1);
    }
    text = trimmedText(text);
    // Tested after trimming, so that padding neither rescues a one-letter command nor makes two
    // equal commands look different.
    if (!fitting(text) || taken.contains(text)) continue;
    taken.insert(text);
    result << text;
  }
  return result;
}

QStringList HistorySheet::filtered(const QStringList& commands, const QString& search) {
  const QString needle = trimmedText(search);
  if (needle.isEmpty()) return commands;
  const uint32_t options = foldOptions();
  const icu::UnicodeString foldedNeedle = folded(needle, options);
  QStringList out;
  for (const QString& command : commands)
    if (folded(command, options).indexOf(foldedNeedle) >= 0) out << command;
  return out;
}

QCoro::Task<void> HistorySheet::load(QPointer<HistorySheet> sheet) {
  if (!alive(sheet)) co_return;
  // Held by the coroutine itself, because the sheet may go during either wait below.
  const std::shared_ptr<HostLink> link = sheet->link();
  std::optional<QString> output;
  try {
    const HostLink::Connection connection = co_await link->connection();
    const ExecResult result = co_await connection->exec(QString::fromLatin1(kCommand), std::nullopt, kLimitMs);
    // the exit status and stderr say nothing: missing files are no failure
    output = result.stdoutText;
  } catch (...) {
    // the failure's own description is not shown
  }
  // The sheet may have gone, or its history been dropped, while the command ran; past this point
  // there is no further wait, so one test covers all the writes.
  if (!alive(sheet) || sheet->dropped_) co_return;
  if (output)
    sheet->commands_ = parseHistory(*output);
  else
    sheet->problem_ = QString::fromLatin1(kCouldNotRead);
  sheet->loading_ = false;
  emit sheet->changed();
}

void HistorySheet::appeared() {
  if (loadStarted_) return;
  loadStarted_ = true;
  start(load(this));
}

void HistorySheet::pick(const QString& command) {
  // picked_ stops a second click from inserting twice. The list test also turns away any pick
  // after dropHistory(), which leaves commands_ empty.
  if (picked_ || gone() || !commands_.contains(command)) return;
  picked_ = true;
  // a copy: closing lets the presenter drop the sheet
  const Insert insert = insert_;
  if (insert) insert(command);
  done();
}

void HistorySheet::dropHistory() {
  dropped_ = true;
  commands_.clear();
  // clear() may keep the allocation, so squeeze() gives it back.
  commands_.squeeze();
  search_.clear();
  emit changed();
}

}  // namespace vl::app
