// One project folder's uncommitted git changes on a server: the changed files as git's
// status lists them, all of them saved as one commit with a short message, and the commits
// saved here pushed on. Every git step runs on the server through the host agent. The state
// starts empty at every opening: no status, no problem, an empty message, nothing under
// way, no result, nothing to push and no push to confirm. A pushed diff page gets its own
// DiffViewModel from openDiff().
#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

#include "health/ServerSheet.h"
#include "link/GitRecords.h"

namespace vl::app {

class DiffViewModel;
struct SessionTarget;

// How a file's status code shows in its row: the text and a colour name of the sheets'
// style ("green", "red", "orange"). The whole code is compared, case and all.
struct ChangeBadge {
  QString text;
  QString tint;

  bool operator==(const ChangeBadge&) const = default;
};
ChangeBadge changeBadge(const QString& status);

// Whether a typed commit message has anything in it once tabs and the Unicode space
// separators are taken off both ends; line breaks count as content.
bool hasMessageText(const QString& message);

class ChangesSheetModel : public vl::app::ServerSheet {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the changes sheet is made by the program")
  Q_PROPERTY(QString dir READ dir CONSTANT)
  Q_PROPERTY(bool hasStatus READ hasStatus NOTIFY changed)
  Q_PROPERTY(QString branch READ branch NOTIFY changed)
  // One map per changed file, in git's order: path (what the row shows: a rename as its old
  // name, an arrow and its new name), status, badge, tint, and leftOut (true) for a new
  // binary file that a commit leaves out.
  Q_PROPERTY(QVariantList files READ filesValue NOTIFY changed)
  // What "Commit" takes, said above the message field; empty when no file is listed.
  Q_PROPERTY(QString commitScope READ commitScope NOTIFY changed)
  // Some listed file would go into a commit (the field and "Commit" are offered).
  Q_PROPERTY(bool hasCommittable READ hasCommittable NOTIFY changed)
  // Each optional text is undefined in QML when absent.
  Q_PROPERTY(QVariant problem READ problemValue NOTIFY changed)
  Q_PROPERTY(QVariant result READ resultValue NOTIFY changed)
  Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY changed)
  Q_PROPERTY(bool working READ working NOTIFY changed)
  Q_PROPERTY(bool failed READ failed NOTIFY changed)
  Q_PROPERTY(bool canPush READ canPush NOTIFY changed)
  Q_PROPERTY(bool confirmPush READ confirmPush WRITE setConfirmPush NOTIFY changed)
  // "Commit" can be pressed: something to commit, nothing under way and the message has text.
  Q_PROPERTY(bool canCommit READ canCommit NOTIFY changed)
  // "Push" is offered: a commit was saved here, and the project has somewhere to push it.
  Q_PROPERTY(bool offersPush READ offersPush NOTIFY changed)
  // The bottom bar shows: a status is there, and files to commit, a push to offer or a result.
  Q_PROPERTY(bool showsBar READ showsBar NOTIFY changed)

 public:
  // Commit and push wait this long for the host agent: it gives git 30 s to stage and 60 s
  // to commit, or 90 s to push, so the link's usual 45 s would report a failure while git
  // is still finishing on the server.
  static constexpr int32_t kWriteTimeoutMs = 150000;

  static constexpr const char* kLeftOut = "binary, left out";
  static constexpr const char* kCommitTakesAll = "Commit saves every change listed here.";
  static constexpr const char* kCommitLeavesBinaries =
      "Commit saves every change listed here except new binary files. Add one in a terminal if you mean to commit it.";
  static constexpr const char* kOnlyBinaries =
      "Only new binary files changed, and a commit here leaves those out. Add one in a terminal if you mean to commit it.";
  static constexpr const char* kSaved = "Saved as a commit.";
  static constexpr const char* kSavedNoRemote = "Saved as a commit. This project has no remote to push it to.";

  // `dir`: the project folder on the server; `title`: the title of the page it belongs to.
  ChangesSheetModel(std::shared_ptr<HostLink> link, QString dir, QString title, QObject* parent = nullptr);
  ~ChangesSheetModel() override;

  // The session page's entry: the sheet of the target's project folder, titled after the
  // project (a chat's page title is the chat's); none for a session without a folder.
  static std::unique_ptr<ChangesSheetModel> forSession(const SessionTarget& target, std::shared_ptr<HostLink> link);

  const QString& dir() const { return dir_; }
  const std::optional<GitStatus>& status() const { return status_; }
  const std::optional<QString>& problem() const { return problem_; }
  const std::optional<QString>& result() const { return result_; }
  const QString& message() const { return message_; }
  bool working() const { return working_; }
  bool failed() const { return failed_; }
  bool canPush() const { return canPush_; }
  bool confirmPush() const { return confirmPush_; }

  bool hasStatus() const { return status_.has_value(); }
  QString branch() const { return status_ ? status_->branch : QString(); }
  QVariantList filesValue() const;
  QVariant problemValue() const;
  QVariant resultValue() const;
  bool canCommit() const;
  bool showsBar() const;
  QString commitScope() const;
  bool hasCommittable() const;
  bool offersPush() const;

  void setMessage(const QString& v);
  void setConfirmPush(bool v);

  // Reads the folder's status into the sheet; never fails: a failure is kept in `problem`
  // and the last status stays. Touches the sheet only while it is there.
  static QCoro::Task<void> loadStatus(QPointer<ChangesSheetModel> sheet);

  // The view: shown (the first time reads the status), "Commit", and the confirmation's
  // "Push". Each returns at once; what it starts runs on when the sheet closes.
  Q_INVOKABLE void appeared();
  Q_INVOKABLE void commit();
  Q_INVOKABLE void push();
  // The diff page of the file at `index` (as `files` lists it now), owned by this sheet
  // until releaseDiff(); null for an index out of range.
  Q_INVOKABLE QObject* openDiff(int index);
  // The diff page has gone: its model goes too.
  Q_INVOKABLE void releaseDiff(QObject* diff);

 signals:
  void changed();

 private:
  static QCoro::Task<void> runCommit(QPointer<ChangesSheetModel> sheet, QString message);
  static QCoro::Task<void> runPush(QPointer<ChangesSheetModel> sheet);

  QString dir_;
  bool shown_ = false;
  std::optional<GitStatus> status_;
  std::optional<QString> problem_;
  QString message_;
  bool working_ = false;
  std::optional<QString> result_;
  bool failed_ = false;
  bool canPush_ = false;
  bool confirmPush_ = false;
};

}  // namespace vl::app
