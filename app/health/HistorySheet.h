// The server user's recent shell commands, newest first and without repeats, with a search.
// Every opening reads them anew with one plain shell command on the link's connection (on
// This Computer through the local shell), never through the host agent. A pick goes to the
// presenter's insert action, then the sheet closes. The history is never logged or kept:
// it goes when the sheet closes or its view goes away.
//
// The presenter (a session page) makes the sheet with the server's link and its insert
// action, shows qrc:/Velmora/Health/qml/HistorySheet.qml with it, and lets go of it on closed().
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

#include "health/ServerSheet.h"

namespace vl::app {

class HistorySheet : public vl::app::ServerSheet {
  Q_OBJECT
  QML_NAMED_ELEMENT(HistorySheetController)
  QML_UNCREATABLE("the history sheet is made by the program")
  Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY changed)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  // The problem text, undefined in QML when there is none.
  Q_PROPERTY(QVariant problem READ problemValue NOTIFY changed)
  // The commands the search lets through, in their order.
  Q_PROPERTY(QStringList shown READ shown NOTIFY changed)
  // Loaded, no problem, and nothing to show (nor once the history is dropped).
  Q_PROPERTY(bool nothingFound READ nothingFound NOTIFY changed)

 public:
  // Receives the picked command as it stands.
  using Insert = std::function<void(const QString&)>;

  // The last 600 lines of each history file there is; the bash file comes first.
  static constexpr const char* kCommand =
      "tail -n 600 \"$HOME/.bash_history\" \"$HOME/.zsh_history\" 2>/dev/null; true";
  static constexpr int32_t kLimitMs = 8000;
  static constexpr int kMostCommands = 300;
  // In user-perceived characters.
  static constexpr int kShortest = 2;
  static constexpr int kLongest = 499;

  HistorySheet(std::shared_ptr<HostLink> link, Insert insert, QObject* parent = nullptr);

  const QStringList& commands() const { return commands_; }
  const QString& search() const { return search_; }
  bool loading() const { return loading_; }
  const std::optional<QString>& problem() const { return problem_; }
  QVariant problemValue() const;
  QStringList shown() const;
  bool nothingFound() const;

  void setSearch(const QString& search);

  // The command's output to the commands: the last line first, without tail's headers,
  // comments and timestamps, zsh's extended lines reduced to their command, trimmed, of
  // 2 to 499 characters, each text once at its newest place, at most 300.
  static QStringList parseHistory(const QString& output);
  // Tabs and Unicode space separators off both ends; line breaks stay.
  static QString trimmedText(const QString& text);
  // The commands, in order, that contain the trimmed search without regard to case under
  // the user's locale; all of them for an empty search. Plain text, no patterns.
  static QStringList filtered(const QStringList& commands, const QString& search);

  // Reads the history into the sheet; a failure of any kind shows one sentence. Touches the
  // sheet only while its view is there.
  static QCoro::Task<void> load(QPointer<HistorySheet> sheet);

  // The view: shown (loads once), a row's click, "Cancel", and its going away.
  Q_INVOKABLE void appeared();
  // Hands a listed command to the insert action once, then closes the sheet.
  Q_INVOKABLE void pick(const QString& command);
  Q_INVOKABLE void cancel() { done(); }
  Q_INVOKABLE void dropHistory();

 signals:
  void changed();

 private:
  Insert insert_;
  QStringList commands_;
  QString search_;
  bool loading_ = true;
  std::optional<QString> problem_;
  bool loadStarted_ = false;
  bool picked_ = false;
  bool dropped_ = false;
};

}  // namespace vl::app
