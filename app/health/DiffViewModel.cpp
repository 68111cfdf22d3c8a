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
  text_ = diff;
  starts_.clear();
  starts_.push_back(0);
  for (qsizetype at = text_.indexOf(QLatin1Char('\n')); at >= 0; at = text_.indexOf(QLatin1Char('\n'), at + 1))
    starts_.push_back(at + 1);
  widest_ = 0;
  for (std::size_t i = 0; i < starts_.size(); ++i) widest_ = std::max(widest_, lineColumns(lineAt(qsizetype(i))));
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
