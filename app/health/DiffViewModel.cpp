#include "health/DiffViewModel.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "link/HostLink.h"

namespace vl::app {

DiffLineLook diffLineLook(const QString& line) {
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

QString diffTitle(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? path : path.mid(slash + 1);
}

int lineColumns(const QString& line) {
  int columns = 0;
  for (const QChar c : line) columns = c == QLatin1Char('\t') ? (columns / kTabColumns + 1) * kTabColumns : columns + 1;
  return columns;
}

QString expandTabs(const QString& line) {
  if (!line.contains(QLatin1Char('\t'))) return line;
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

int DiffViewModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(lines_.size()); }

QVariant DiffViewModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= lines_.size()) return {};
  const QString& line = lines_.at(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case LineRole:
      return line.isEmpty() ? QStringLiteral(" ") : expandTabs(line);
    case TintRole:
      return diffLineLook(line).tint;
    case FillRole:
      return diffLineLook(line).fill;
    default:
      return {};
  }
}

QHash<int, QByteArray> DiffViewModel::roleNames() const {
  return {{LineRole, "line"}, {TintRole, "tint"}, {FillRole, "fill"}};
}

void DiffViewModel::show(const QString& diff, bool truncated) {
  beginResetModel();
  // every piece stays: a diff that ends with a line break ends with an empty line
  lines_ = diff.split(QLatin1Char('\n'));
  widest_ = 0;
  for (const QString& l : std::as_const(lines_)) widest_ = std::max(widest_, lineColumns(l));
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
    reply = co_await link->diff(page->dir_, page->file_.path);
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
