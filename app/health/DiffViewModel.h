// One changed file's uncommitted diff, fetched once from the server through the host agent
// and cut into lines for a list that builds its rows lazily, one row per line, identified
// by its position. Each line's colours follow from its first characters. Starts with no
// lines, no note and not loaded.
#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>

#include "link/GitRecords.h"

namespace vl::app {

class HostLink;

// The colours of one diff line, as colour names of the sheets' style: its text's
// ("secondary", "blue" or "primary") and its background's ("green", "red", or empty for none).
struct DiffLineLook {
  QString tint;
  QString fill;

  bool operator==(const DiffLineLook&) const = default;
};
// The look of a line outside a hunk: plain prefix tests on the whole line ("+++" and "---"
// are file headers there).
DiffLineLook diffLineLook(QStringView line);
// The looks of a whole diff's lines, in order. Inside a hunk, as far as its header's line
// counts reach, every line is an added, removed or context line by its first character
// alone, so an added "++x" or a removed "--x" is never taken for a file header.
std::vector<DiffLineLook> diffLineLooks(const QStringList& lines);

// The page title of a file: the text after its path's last "/", or the whole path.
QString diffTitle(const QString& path);

// How many monospaced columns a line takes, a tab reaching the next multiple of kTabColumns.
inline constexpr int kTabColumns = 8;
int lineColumns(QStringView line);
// The line as a row shows it: each tab as the spaces that reach that next column, so the
// row is as wide as lineColumns() says whatever the font's own tab stops.
QString expandTabs(QStringView line);

class DiffViewModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("a diff page is made by the program")
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString path READ path CONSTANT)
  Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
  // Undefined in QML when there is none.
  Q_PROPERTY(QVariant note READ noteValue NOTIFY changed)
  Q_PROPERTY(int count READ count NOTIFY changed)
  // The columns of the widest line: the view's scroll width is this many monospace advances.
  Q_PROPERTY(int widestLine READ widestLine NOTIFY changed)

 public:
  enum Role { LineRole = Qt::UserRole + 1, TintRole, FillRole };

  static constexpr const char* kNothingToShow = "Nothing to show for this file.";
  static constexpr const char* kCutShort = "This change is large. Only the first part is shown.";

  DiffViewModel(std::shared_ptr<HostLink> link, QString dir, GitStatus::File file, QObject* parent = nullptr);
  ~DiffViewModel() override;

  QString title() const { return diffTitle(file_.path); }
  // The look of the line at `row` (an out-of-range row has the look of an empty line).
  DiffLineLook lookAt(int row) const;
  const QString& path() const { return file_.path; }
  const GitStatus::File& file() const { return file_; }
  const QString& dir() const { return dir_; }
  // The lines, cut apart (a copy: the model keeps the text whole).
  QStringList lines() const;
  const std::optional<QString>& note() const { return note_; }
  bool loaded() const { return loaded_; }
  QVariant noteValue() const;
  int count() const { return int(starts_.size()); }
  int widestLine() const { return widest_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  // LineRole: the line with its tabs expanded, or one space for an empty one so that it
  // keeps its height.
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // Fetches the diff into the page; never fails: a failure becomes the note. Touches the
  // page only while it is there.
  static QCoro::Task<void> fetch(QPointer<DiffViewModel> page);
  // What a reply makes of the page: the lines and the note, then loaded.
  void show(const QString& diff, bool truncated);
  void showFailure(const QString& description);

  // The view: shown (the first time fetches) and gone (late answers change nothing).
  Q_INVOKABLE void appeared();
  Q_INVOKABLE void disappeared() { gone_ = true; }

 signals:
  void changed();

 private:
  std::shared_ptr<HostLink> link_;
  QString dir_;
  GitStatus::File file_;
  bool shown_ = false;
  bool gone_ = false;
  // The diff as it came and where each of its lines starts: one string rather than one per
  // line, so that taking a reply of thousands of lines allocates next to nothing.
  QString text_;
  std::vector<qsizetype> starts_;
  QStringView lineAt(qsizetype row) const;
  // Each line's kind, worked out once per reply with its hunk's counts in view.
  std::vector<uint8_t> kinds_;
  std::optional<QString> note_;
  bool loaded_ = false;
  int widest_ = 0;
};

}  // namespace vl::app
