// The looks as QML singletons of Velmora.Chat, for the views: ChatLook (bubble colours and
// the chat font) and TerminalLook (the themes, their colours as QML colours).
#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace vl::app {

class ChatLookType : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ChatLook)
  QML_SINGLETON

 public:
  using QObject::QObject;
  Q_INVOKABLE static QColor bubbleColor(const QString& name);
  Q_INVOKABLE static QFont fontForDesign(const QString& design, double scale);
  Q_INVOKABLE static QFont chatFont(const QString& style, const QString& textFont, const QString& terminalFont,
                                    double scale);
  Q_INVOKABLE static double columnWidth(const QString& width);
  // The values the chat views draw with, from the stored settings (see ChatLook.h).
  Q_INVOKABLE static double textScale(double stored);
  Q_INVOKABLE static double bubbleOpacity(double stored);
  // `font` at a size in logical pixels, the fraction kept (QML's pixelSize is whole).
  Q_INVOKABLE static QFont sized(const QFont& font, double pixels);
  // `font` with another weight (a QFont::Weight value), everything else kept.
  Q_INVOKABLE static QFont weighted(const QFont& font, int weight);
  // A named colour of the chat styles ("orange", "red", "green", "purple", "pink", "gray").
  Q_INVOKABLE static QColor namedColor(const QString& name);
  // The look's colours (see ChatLook.h): a lighter text step, a coloured text made readable,
  // a colour laid over another, the contrast of two, and a look's ground as {background, text}.
  Q_INVOKABLE static QColor textStep(const QColor& text, const QColor& background, double alpha);
  Q_INVOKABLE static QColor readableOn(const QColor& colour, const QColor& background, const QColor& text);
  Q_INVOKABLE static QColor over(const QColor& top, const QColor& base);
  Q_INVOKABLE static double contrastRatio(const QColor& a, const QColor& b);
  Q_INVOKABLE static QColor readableHighlight(const QColor& highlight, const QColor& highlightedText);
  Q_INVOKABLE static QVariantMap ground(const QString& style, const QString& themeId, const QColor& window,
                                        const QColor& windowText);
};

class TerminalLookType : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(TerminalLook)
  QML_SINGLETON
  Q_PROPERTY(QVariantList themes READ themes CONSTANT)

 public:
  using QObject::QObject;
  // Each theme as {id, name, text, background}, the colours as opaque QML colours.
  static QVariantList themes();
  Q_INVOKABLE static QVariantMap theme(const QString& id);
};

}  // namespace vl::app
