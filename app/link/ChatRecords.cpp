/*
 * Builds chat records from JSON and project records from the shell scan's text, and derives the
 * title and preview line of a chat. The scan is read leniently: a malformed count becomes 0 and
 * the project stays in the list. Projects are gathered first, then sorted by folder name.
 */
#include "link/ChatRecords.h"

#include <QCollator>

#include <algorithm>
#include <limits>
#include <vector>

#include "link/RecordHash.h"

namespace vl::app {

namespace {

// A signed decimal: an optional "+" or "-", then one or more ASCII digits, within 64 bits.
// Anything else reads as 0.
int64_t decimalOrZero(QStringView s) {
  bool negative = false;
  if (!s.isEmpty() && (s.front() == u'+' || s.front() == u'-')) {
    negative = s.front() == u'-';
    s = s.mid(1);
  }
  if (s.isEmpty()) return 0;
  // Accumulated below zero, where the range reaches one further.
  int64_t value = 0;
  for (QChar c : s) {
    if (c < u'0' || c > u'9') return 0;
    const int digit = c.unicode() - u'0';
    // Tested before multiplying, since signed overflow is undefined. Division truncates toward
    // zero, so -922337203685477580 may still take the digit 8, which gives the minimum, but not 9.
    if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) return 0;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The minimum has no positive counterpart: 9223372036854775808 reads as 0 without a minus sign
    // and as itself with one.
    if (value == std::numeric_limits<int64_t>::min()) return 0;
    value = -value;
  }
  return value;
}

}  // namespace

QString lastPathComponent(const QString& path) {
  qsizetype end = path.size();
  while (end > 0 && path[end - 1] == u'/') --end;
  if (end == 0) return path.isEmpty() ? QString() : QStringLiteral("/");
  // For "/a/b//", `end` is 4 and the slash found is at 2, giving "b". With no slash the index is
  // -1, so the part starts at 0.
  const qsizetype slash = path.lastIndexOf(u'/', end - 1);
  return path.mid(slash + 1, end - slash - 1);
}

QString ChatInfo::displayTitle() const { return name && !name->isEmpty() ? *name : title; }

std::optional<QString> ChatInfo::subtitle() const {
  // Compared with the title on display: with title "Fix build", name "CI" and last "CI", this line
  // is passed over and the next returns "Fix build".
  if (last && !last->isEmpty() && *last != displayTitle()) return lastMine.value_or(false) ? QStringLiteral("You: ") + *last : *last;
  if (name && !name->isEmpty() && *name != title) return title;
  return std::nullopt;
}

ChatInfo ChatInfo::fromJson(const Json& v) {
  JsonFields f(v, "chat");
  ChatInfo c;
  c.id = f.text("id");
  c.dir = f.text("dir");
  c.title = f.text("title");
  c.name = f.optText("name");
  c.last = f.optText("last");
  c.lastMine = f.optBoolean("lastMine");
  c.updated = f.integer("updated");
  c.agent = f.optText("agent");
  c.status = f.optText("status");
  return c;
}

// Covers the same fields as the defaulted operator==, so equal chats hash alike.
size_t qHash(const ChatInfo& c, size_t seed) {
  return HashFeed(seed)
      .add(c.id)
      .add(c.dir)
      .add(c.title)
      .add(c.name)
      .add(c.last)
      .add(c.lastMine)
      .add(c.updated)
      .add(c.agent)
      .add(c.status)
      .value();
}

size_t qHash(const RepoInfo& r, size_t seed) { return HashFeed(seed).add(r.path).add(r.branch).add(r.dirty).value(); }

RepoScan parseRepoList(const QString& text) {
  RepoScan scan;
  for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
    // Empty parts are kept so that an empty branch does not shift the count out of fields[3].
    const QStringList fields = line.split(u'\t', Qt::KeepEmptyParts);
    if (fields.size() >= 4 && fields[0] == u"R") {
      scan.repos.push_back(RepoInfo{fields[1], fields[2], decimalOrZero(fields[3])});
    } else if (line.startsWith(u"T|")) {
      scan.sessions.insert(line.mid(2));
    }
  }

  QCollator collator;  // the current locale
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::vector<std::pair<QString, RepoInfo>> keyed;
  keyed.reserve(static_cast<size_t>(scan.repos.size()));
  // std::move only casts here; the path is read before emplace_back moves the record.
  for (RepoInfo& r : scan.repos) keyed.emplace_back(lastPathComponent(r.path), std::move(r));
  // Stable, so folders whose names compare equal keep the scan's order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [&](const auto& a, const auto& b) { return collator.compare(a.first, b.first) < 0; });
  scan.repos.clear();
  for (auto& [name, repo] : keyed) scan.repos.push_back(std::move(repo));
  return scan;
}

}  // namespace vl::app
