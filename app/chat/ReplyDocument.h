// The reply view's C++ side (ReplyText.qml): the list of a reply's blocks as a model that a
// rebuild changes only where the blocks differ, and the filler of one block's text item,
// which lays the styled or coloured text onto the item's QTextDocument.
#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickTextDocument>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "chat/ReplyText.h"


namespace vl::app {

// The blocks of `text`, one row each: kind ("paragraph", "heading", "item", "code", "rule"),
// level, marker, text, and previous (the kind of the block before, "" for the first). A new
// text keeps the rows up to the first block that differs, changes rows in place from there
// and adds or removes rows at the end, so the views of unchanged blocks stay while the rows
// always equal a parse of the whole text.
class ReplyBlockModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
  // the longest item marker, in characters: the view gives every marker a frame this wide,
  // so that "9." and "10." end at the same place
  Q_PROPERTY(int markerLength READ markerLength NOTIFY markerLengthChanged)

 public:
  enum Role { KindRole = Qt::UserRole + 1, LevelRole, MarkerRole, TextRole, PreviousRole };

  using QAbstractListModel::QAbstractListModel;

  QString text() const { return text_; }
  void setText(const QString& text);
  const QList<ReplyText::Block>& blocks() const { return blocks_; }
  int markerLength() const { return markerLength_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // The space above a block of `kind` after one of `previous` ("" for none) at `scale`.
  Q_INVOKABLE static double topPadding(const QString& kind, const QString& previous, double scale);
  Q_INVOKABLE static double lineUnit(double scale) { return ReplyText::lineUnit(scale); }

 signals:
  void textChanged();
  void countChanged();
  void markerLengthChanged();

 private:
  QString text_;
  int markerLength_ = 0;
  QList<ReplyText::Block> blocks_;
};

// Fills a text item's document with one block's text: inline Markdown (`code` false) or
// highlighted code, with the given line spacing. It fills once the object is complete and
// again whenever a property changes. `open` opens a link's address, only when it is an http
// or https URL.
class ReplyDocument : public QObject, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QQuickTextDocument* document READ document WRITE setDocument NOTIFY changed)
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
  Q_PROPERTY(bool code READ code WRITE setCode NOTIFY changed)
  Q_PROPERTY(double lineSpacing READ lineSpacing WRITE setLineSpacing NOTIFY changed)
  Q_PROPERTY(QColor codeBackground READ codeBackground WRITE setCodeBackground NOTIFY changed)
  Q_PROPERTY(QColor linkColor READ linkColor WRITE setLinkColor NOTIFY changed)

 public:
  using QObject::QObject;

  QQuickTextDocument* document() const { return document_; }
  void setDocument(QQuickTextDocument* document);
  QString text() const { return text_; }
  void setText(const QString& text);
  bool code() const { return code_; }
  void setCode(bool code);
  double lineSpacing() const { return lineSpacing_; }
  void setLineSpacing(double spacing);
  QColor codeBackground() const { return look_.codeBackground; }
  void setCodeBackground(const QColor& colour);
  QColor linkColor() const { return look_.link; }
  void setLinkColor(const QColor& colour);

  void classBegin() override {}
  void componentComplete() override;

  // Opens `url` with the desktop's handler when it is an http or https URL; whether it did.
  Q_INVOKABLE static bool open(const QString& url);

 signals:
  void changed();

 private:
  void fill();

  QPointer<QQuickTextDocument> document_;
  QString text_;
  bool code_ = false;
  double lineSpacing_ = 0;
  ReplyText::InlineLook look_;
  bool complete_ = false;
};

}  // namespace vl::app
