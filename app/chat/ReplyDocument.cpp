/*
 * Turns a changed reply text into row signals for a view, and puts one block's text onto a
 * QTextDocument. The model parses the whole text again on each real change, skips the equal rows
 * at the front, and then removes, overwrites or adds rows to match. The filler works apart from
 * it: its setters store a value, and fill() rebuilds the document from the stored values, but only
 * once the component is complete and a document is set. Kinds cross to QML as strings, so the two
 * conversions between kind and name must stay inverse.
 */
#include "chat/ReplyDocument.h"

#include <QDesktopServices>
#include <QHash>
#include <QVariant>
#include <QQuickTextDocument>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>

namespace vl::app {

namespace {

using Kind = ReplyText::Block::Kind;

// A new kind needs a case here and an entry in the list of kindOf(). No name may be empty, since
// an empty previous kind means that there is no block before.
QString kindName(Kind kind) {
  switch (kind) {
    case Kind::Paragraph: return QStringLiteral("paragraph");
    case Kind::Heading: return QStringLiteral("heading");
    case Kind::Item: return QStringLiteral("item");
    case Kind::Code: return QStringLiteral("code");
    case Kind::Rule: return QStringLiteral("rule");
  }
  return {};
}

Kind kindOf(const QString& name) {
  for (Kind k : {Kind::Paragraph, Kind::Heading, Kind::Item, Kind::Code, Kind::Rule})
    if (kindName(k) == name) return k;
  // An unknown name is treated as a paragraph.
  return Kind::Paragraph;
}

}  // namespace

void ReplyBlockModel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  QList<ReplyText::Block> fresh = ReplyText::parse(text_);
  // With three old rows and four new ones where the third has grown, `common` is 3 and `first` is
  // 2: row 2 is reported as changed and row 3 as inserted.
  const qsizetype common = std::min(fresh.size(), blocks_.size());
  qsizetype first = 0;
  while (first < common && fresh[first] == blocks_[first]) ++first;
  // rows whose block or whose predecessor changed
  const qsizetype changedEnd = common;
  const qsizetype oldSize = blocks_.size();
  if (fresh.size() < oldSize) {
    // Surplus rows go first, so that the dataChanged below names only rows that still exist.
    beginRemoveRows({}, int(fresh.size()), int(oldSize - 1));
    blocks_.resize(fresh.size());
    endRemoveRows();
  }
  for (qsizetype i = first; i < changedEnd; ++i) blocks_[i] = fresh[i];
  if (first < changedEnd) emit dataChanged(index(int(first)), index(int(changedEnd - 1)));
  if (fresh.size() > oldSize) {
    beginInsertRows({}, int(oldSize), int(fresh.size() - 1));
    // The rows before `oldSize` already equal the fresh ones here, so replacing the whole list
    // only adds the announced tail.
    blocks_ = std::move(fresh);
    endInsertRows();
  }
  if (blocks_.size() != oldSize) emit countChanged();
  int longest = 0;
  for (const ReplyText::Block& b : blocks_) longest = std::max(longest, int(b.marker.size()));
  if (longest != markerLength_) {
    markerLength_ = longest;
    emit markerLengthChanged();
  }
  emit textChanged();
}

int ReplyBlockModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(blocks_.size()); }

QVariant ReplyBlockModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= blocks_.size()) return {};
  const ReplyText::Block& b = blocks_[index.row()];
  switch (role) {
    case KindRole: return kindName(b.kind);
    case LevelRole: return b.level;
    case MarkerRole: return b.marker;
    case TextRole: return b.text;
    // Read from the row above, so a change in one row also changes this role in the next.
    case PreviousRole: return index.row() > 0 ? kindName(blocks_[index.row() - 1].kind) : QString();
  }
  return {};
}

QHash<int, QByteArray> ReplyBlockModel::roleNames() const {
  return {{KindRole, "kind"}, {LevelRole, "level"}, {MarkerRole, "marker"}, {TextRole, "text"},
          {PreviousRole, "previous"}};
}

double ReplyBlockModel::topPadding(const QString& kind, const QString& previous, double scale) {
  if (previous.isEmpty()) return 0;
  ReplyText::Block block;
  // The spacing rule reads nothing but the kinds, so two otherwise empty blocks are enough.
  block.kind = kindOf(kind);
  ReplyText::Block before;
  before.kind = kindOf(previous);
  return ReplyText::topPadding(block, &before, scale);
}

void ReplyDocument::setDocument(QQuickTextDocument* document) {
  if (document == document_) return;
  document_ = document;
  fill();
  emit changed();
}

void ReplyDocument::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  fill();
  emit changed();
}

void ReplyDocument::setCode(bool code) {
  if (code == code_) return;
  code_ = code;
  fill();
  emit changed();
}

void ReplyDocument::setLineSpacing(double spacing) {
  if (spacing == lineSpacing_) return;
  lineSpacing_ = spacing;
  // spacing alone needs no new text
  if (complete_ && document_) ReplyText::setLineSpacing(*document_->textDocument(), lineSpacing_);
  emit changed();
}

void ReplyDocument::setCodeBackground(const QColor& colour) {
  if (colour == look_.codeBackground) return;
  look_.codeBackground = colour;
  // Only the inline branch of fill() uses the colours. In code mode the new one is just kept, and
  // setCode(false) applies it.
  if (!code_) fill();
  emit changed();
}

void ReplyDocument::setLinkColor(const QColor& colour) {
  if (colour == look_.link) return;
  look_.link = colour;
  if (!code_) fill();
  emit changed();
}

void ReplyDocument::componentComplete() {
  // Must come before fill(), which returns at once while this is false.
  complete_ = true;
  fill();
}

void ReplyDocument::fill() {
  if (!complete_ || !document_) return;
  QTextDocument& doc = *document_->textDocument();
  if (code_) {
    doc.setPlainText(text_);
    ReplyText::applyHighlight(doc);
  } else {
    ReplyText::write(doc, ReplyText::inlineText(text_), look_);
  }
  // Comes last because both branches replace the document's contents, and the spacing is set on
  // the blocks that exist at that moment.
  ReplyText::setLineSpacing(doc, lineSpacing_);
}

bool ReplyDocument::open(const QString& url) {
  // Tested here as well as in the parser, since QML can pass any string.
  if (!ReplyText::opensLink(url)) return false;
  return QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode));
}

}  // namespace vl::app
