#include "health/DiffViewModel.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "link/HostLink.h"

namespace vl::app {

DiffLineLook diffLineLook(QStringView line) {
  const auto starts = [&](const char* prefix) { return line.startsWith(QLatin1String(prefix)); };
  const bool header = starts("+++") || starts("---");
  DiffLineLook look;
  if (header || starts("diff ") || starts("index "))
    look.tint = QStringLiteral("secondary");
  else if (starts("@@"))
    look.tint = QStringLiteral("blue");
  else
    look.tint = QStringLiteral("primary");
  if (!header) {
    if (starts("+"))
      look.fill = QStringLiteral("green");
    else if (starts("-"))
      look.fill = QStringLiteral("red");
  }
  return look;
}

namespace {

// What a line is; its look follows from that alone.
enum class LineKind : uint8_t { header, hunk, added, removed, plain };

DiffLineLook lookOf(LineKind kind) {
  switch (kind) {
    case LineKind::header: return {QStringLiteral("secondary"), QString()};
    case LineKind::hunk: return {QStringLiteral("blue"), QString()};
    case LineKind::added: return {QStringLiteral("primary"), QStringLiteral("green")};
    case LineKind::removed: return {QStringLiteral("primary"), QStringLiteral("red")};
    case LineKind::plain: break;
  }
  return {QStringLiteral("primary"), QString()};
}

LineKind kindOutsideHunk(QStringView line) {
  const DiffLineLook look = diffLineLook(line);
  if (look.tint == QLatin1String("secondary")) return LineKind::header;
  if (look.tint == QLatin1String("blue")) return LineKind::hunk;
  if (look.fill == QLatin1String("green")) return LineKind::added;
  if (look.fill == QLatin1String("red")) return LineKind::removed;
  return LineKind::plain;
}

// The line count after `sign` in a hunk header ("-12,3" gives 3, "-12" gives 1); -1 when
// the header does not read as one.
qsizetype hunkCount(QStringView header, QChar sign) {
  const qsizetype at = header.indexOf(QStringLiteral(" ") + sign);
  if (at < 0) return -1;
  qsizetype i = at + 2;
  while (i < header.size() && header[i].isDigit()) ++i;
  if (i == at + 2) return -1;
  if (i >= header.size() || header[i] != QLatin1Char(',')) return 1;
  const qsizetype from = ++i;
  while (i < header.size() && header[i].isDigit()) ++i;
  bool ok = false;
  const qsizetype n = header.sliced(from, i - from).toLongLong(&ok);
  return ok ? n : -1;
}

// Calls `each` with the kind of every line of `count`, in order; `line(i)` gives line i.
template <typename Line, typename Each>
void walkDiff(qsizetype count, Line line, Each each) {
  qsizetype oldLeft = 0, newLeft = 0;
  for (qsizetype i = 0; i < count; ++i) {
    const QStringView l = line(i);
    if (oldLeft > 0 || newLeft > 0) {
      const QChar first = l.isEmpty() ? QLatin1Char(' ') : l[0];
      if (first == QLatin1Char('+') && newLeft > 0) {
        --newLeft;
        each(LineKind::added);
        continue;
      }
      if (first == QLatin1Char('-') && oldLeft > 0) {
        --oldLeft;
        each(LineKind::removed);
        continue;
      }
      if (first == QLatin1Char(' ') && oldLeft > 0 && newLeft > 0) {
        --oldLeft;
        --newLeft;
        each(LineKind::plain);
        continue;
      }
      if (first == QLatin1Char('\\')) {
        each(LineKind::plain);
        continue;
      }
      // counts that do not fit the lines: what follows is read afresh
      oldLeft = newLeft = 0;
    }
    const LineKind kind = kindOutsideHunk(l);
    if (kind == LineKind::hunk) {
      oldLeft = std::max<qsizetype>(0, hunkCount(l, QLatin1Char('-')));
      newLeft = std::max<qsizetype>(0, hunkCount(l, QLatin1Char('+')));
    }
    each(kind);
  }
}

}  // namespace

std::vector<DiffLineLook> diffLineLooks(const QStringList& lines) {
  std::vector<DiffLineLook> out;
  out.reserve(std::size_t(lines.size()));
  walkDiff(lines.size(), [&](qsizetype i) { return QStringView(lines[i]); },
           [&](LineKind k) { out.push_back(lookOf(k)); });
  return out;
}

QString diffTitle(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? path : path.mid(slash + 1);
}

int lineColumns(QStringView line) {
  int columns = 0;
  for (const QChar c : line) columns = c == QLatin1Char('\t') ? (columns / kTabColumns + 1) * kTabColumns : columns + 1;
  return columns;
}

QString expandTabs(QStringView line) {
  if (!line.contains(QLatin1Char('\t'))) return line.toString();
  QString out;
  out.reserve(line.size() + kTabColumns);
  for (const QChar c : line) {
    if (c == QLatin1Char('\t'))
      out.append(QString(kTabColumns - out.size() % kTabColumns, QLatin1Char(' ')));
    else
      out.append(c);
  }
  return out;
}

DiffViewModel::DiffViewModel(std::shared_ptr<HostLink> link, QString dir, GitStatus::File file, QObject* parent)
    : QAbstractListModel(parent), link_(std::move(link)), dir_(std::move(dir)), file_(std::move(file)) {}

DiffViewModel::~DiffViewModel() = default;

QVariant DiffViewModel::noteValue() const { return note_ ? QVariant(*note_) : QVariant(); }

int DiffViewModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QStringView DiffViewModel::lineAt(qsizetype row) const {
  const qsizetype start = starts_[std::size_t(row)];
  const qsizetype end = std::size_t(row) + 1 < starts_.size() ? starts_[std::size_t(row) + 1] - 1 : text_.size();
  return QStringView(text_).sliced(start, end - start);
}

QStringList DiffViewModel::lines() const {
  QStringList out;
  out.reserve(qsizetype(starts_.size()));
  for (std::size_t i = 0; i < starts_.size(); ++i) out.push_back(lineAt(qsizetype(i)).toString());
  return out;
}

QVariant DiffViewModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  const QStringView line = lineAt(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case LineRole:
      return line.isEmpty() ? QStringLiteral(" ") : expandTabs(line);
    case TintRole:
      return lookAt(index.row()).tint;
    case FillRole:
      return lookAt(index.row()).fill;
    default:
      return {};
  }
}

DiffLineLook DiffViewModel::lookAt(int row) const {
  if (row < 0 || std::size_t(row) >= kinds_.size()) return lookOf(LineKind::plain);
  return lookOf(LineKind(kinds_[std::size_t(row)]));
}

QHash<int, QByteArray> DiffViewModel::roleNames() const {
  return {{LineRole, "line"}, {TintRole, "tint"}, {FillRole, "fill"}};
}

void DiffViewModel::show(const QString& diff, bool truncated) {
  beginResetModel();
  // every piece stays: a diff that ends with a line break ends with an empty line
  text_ = diff;
  starts_.clear();
  starts_.push_back(0);
  for (qsizetype at = text_.indexOf(QLatin1Char('\n')); at >= 0; at = text_.indexOf(QLatin1Char('\n'), at + 1))
    starts_.push_back(at + 1);
  widest_ = 0;
  for (std::size_t i = 0; i < starts_.size(); ++i) widest_ = std::max(widest_, lineColumns(lineAt(qsizetype(i))));
  kinds_.clear();
  kinds_.reserve(starts_.size());
  walkDiff(qsizetype(starts_.size()), [&](qsizetype i) { return lineAt(i); },
           [&](LineKind k) { kinds_.push_back(uint8_t(k)); });
  if (diff.isEmpty()) note_ = QString::fromLatin1(kNothingToShow);
  if (truncated) note_ = QString::fromLatin1(kCutShort);
  loaded_ = true;
  endResetModel();
  emit changed();
}

void DiffViewModel::showFailure(const QString& description) {
  note_ = description;
  loaded_ = true;
  emit changed();
}

QCoro::Task<void> DiffViewModel::fetch(QPointer<DiffViewModel> page) {
  if (!page || page->gone_) co_return;
  const std::shared_ptr<HostLink> link = page->link_;
  std::optional<std::pair<QString, bool>> reply;
  std::exception_ptr failure;
  try {
    reply = co_await link->diff(page->dir_, page->file_.path, page->file_.from);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!page || page->gone_) co_return;
  if (failure)
    page->showFailure(failureText(failure));
  else
    page->show(reply->first, reply->second);
}

void DiffViewModel::appeared() {
  if (shown_) return;
  shown_ = true;
  // runs by itself; it holds only a guarded pointer to the page
  (void)fetch(this);
}

}  // namespace vl::app
