// The values of a server's home page and of the two tiles at the top of a project's page:
// the setup and continue cards, the four tiles, the health badge and its background check.
// The host page owns it; the QML home page (qml/HomePage.qml) only draws these values and
// calls the actions back. Colours are named: "orange", "accent" or "green"; "" for none.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "window/ViewTask.h"

namespace vl::app {

class HostDetailView;

class HomePage : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(HomePageController)
  QML_UNCREATABLE("made by the host page for its server")
  Q_PROPERTY(bool setupShown READ setupShown NOTIFY changed)
  Q_PROPERTY(bool continueShown READ continueShown NOTIFY changed)
  Q_PROPERTY(QString continueName READ continueName NOTIFY changed)
  Q_PROPERTY(QString continueDetail READ continueDetail NOTIFY changed)
  // "symbol", "dot", "square", "title", "subtitle", "enabled", "action".
  Q_PROPERTY(QVariantList tiles READ tileRows NOTIFY changed)
  Q_PROPERTY(QString badgeSymbol READ badgeSymbol NOTIFY changed)
  Q_PROPERTY(QString badgeColour READ badgeColour NOTIFY changed)
  Q_PROPERTY(QString badgeLine READ badgeLine NOTIFY changed)
  // The badge's background health check: shown with the badge, keyed by being connected.
  Q_PROPERTY(vl::app::ViewTask* badgeTask READ badgeTaskPointer CONSTANT)
  Q_PROPERTY(bool connected READ connected NOTIFY changed)

 public:
  // One tile; an empty title on a project's page is the clear space beside New chat.
  struct Tile {
    QString symbol;
    std::optional<QString> dot;
    bool square = false;
    QString title;
    QString subtitle;
    bool enabled = true;
    QString action;  // "newChat", "chats", "projects" or "terminal"
    bool operator==(const Tile&) const = default;
  };
  struct Badge {
    QString symbol;
    QString colour;  // "" is the secondary colour
    QString line;
  };

  explicit HomePage(HostDetailView& view);

  bool setupShown() const;
  bool continueShown() const;
  QString continueName() const;
  // "<folder> · <time>".
  QString continueDetail() const;
  QList<Tile> homeTiles() const;
  // New chat, then the terminal of the project (or the clear space when it is not visible).
  QList<Tile> projectTiles(const QString& path) const;
  Badge badge() const;
  bool connected() const;

  QVariantList tileRows() const;
  Q_INVOKABLE QVariantList projectTileRows(const QString& path) const;
  QString badgeSymbol() const { return badge().symbol; }
  QString badgeColour() const { return badge().colour; }
  QString badgeLine() const { return badge().line; }
  ViewTask& badgeTask() const { return *badgeTask_; }
  ViewTask* badgeTaskPointer() const { return badgeTask_; }

  Q_INVOKABLE void openSetup();
  Q_INVOKABLE void openContinue();
  Q_INVOKABLE void openHealth();
  // A home tile's action; nothing for a disabled tile.
  Q_INVOKABLE void activate(const QString& action);
  Q_INVOKABLE void activateProject(const QString& path, const QString& action);

 signals:
  void changed();

 private:
  HostDetailView& view_;
  ViewTask* badgeTask_ = nullptr;
};

}  // namespace vl::app
