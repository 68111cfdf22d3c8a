// The host page's Ctrl+K palette: a search text over the page's visible projects and chats.
// The matches are plain lower-cased substring tests, the first 5 projects then the first 12
// chats, in the order given; nothing is ranked and nothing is asked of the server. Picking
// hands the match to the page's `choose`, which closes the switcher itself.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <variant>

#include "link/ChatRecords.h"

namespace vl::app {

class QuickSwitcher : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(QuickSwitcherController)
  QML_UNCREATABLE("made by the host page for its server")
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  // One map per match, in order: "id", "title", "detail", "symbol", "kind" ("project" or "chat").
  Q_PROPERTY(QVariantList matches READ matchRows NOTIFY matchesChanged)

 public:
  static constexpr int kProjects = 5;
  static constexpr int kChats = 12;

  // What was picked: a chat, or a project.
  struct Pick {
    std::variant<ChatInfo, RepoInfo> item;
    const ChatInfo* chat() const { return std::get_if<ChatInfo>(&item); }
    const RepoInfo* project() const { return std::get_if<RepoInfo>(&item); }
  };
  struct Match {
    QString id;
    QString title;
    QString detail;
    Pick pick;
  };

  QuickSwitcher(QList<ChatInfo> chats, QList<RepoInfo> projects, std::function<void(const Pick&)> choose,
                QObject* parent = nullptr);

  // The matches of a search text (trimmed of blanks and tabs, lower-cased).
  static QList<Match> matches(const QString& text, const QList<ChatInfo>& chats, const QList<RepoInfo>& projects);
  // A row's symbol: it follows the detail line.
  static QString symbolFor(const QString& detail);

  // The page's lists changed while the switcher shows.
  void setLists(QList<ChatInfo> chats, QList<RepoInfo> projects);

  const QString& text() const { return text_; }
  void setText(const QString& text);
  QList<Match> matches() const { return matches(text_, chats_, projects_); }
  QVariantList matchRows() const;

  // A row clicked; nothing for a row that is not there.
  Q_INVOKABLE void choose(int index);
  // Return: the first match, or nothing without one.
  Q_INVOKABLE void submit();

 signals:
  void textChanged();
  void matchesChanged();

 private:
  QList<ChatInfo> chats_;
  QList<RepoInfo> projects_;
  std::function<void(const Pick&)> choose_;
  QString text_;
};

}  // namespace vl::app
