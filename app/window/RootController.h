// The main window's state: which server and session are shown, the sessions shown so far,
// the second page, the open sheets, and the one registry that owns the window's links and
// sessions. QML only binds to it and lays out; every rule of the window lives here.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

#include "sessions/SessionRegistry.h"
#include "sessions/SessionTarget.h"
#include "store/Host.h"

namespace vl::app {

class AppLock;
class HostEditor;
class HostDetailView;
class HostStore;
class OwnerCheck;
class ScenePhase;
class SessionPage;
class SettingsView;
class SidebarModel;
class UserSettings;

// What the window takes from its surroundings; tests replace the makers.
struct RootControllerOptions {
  // The registry's session makers; empty: the real agent and terminal models.
  std::optional<SessionModelFactory> factory;
  HostLinkOptions linkOptions;
  // This device's public key text; empty: the device key (loadDeviceKey with presence).
  std::function<QString()> devicePublicKey;
  // The settings sheet's maker; empty: a SettingsView over the app's owner check and the
  // session bus.
  std::function<SettingsView*(QObject* parent)> settingsView;
  // Runs for a server's link before its page or its sidebar row shows it; tests set its
  // connect step here.
  std::function<void(HostLink&)> pageLink;
  // Asks the owner before another device is let in; nullptr: the app's owner check.
  OwnerCheck* ownerCheck = nullptr;
  // Whether the window is in front, for the host page's polling; nullptr: the application's.
  ScenePhase* scenePhase = nullptr;
};

class RootController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the window's shell")
  Q_MOC_INCLUDE("editor/HostEditor.h")
  Q_MOC_INCLUDE("settings/SettingsView.h")
  Q_MOC_INCLUDE("chat/UserSettingsType.h")
  Q_MOC_INCLUDE("window/HostDetailView.h")
  Q_MOC_INCLUDE("window/SessionPage.h")
  Q_MOC_INCLUDE("window/SidebarModel.h")
  Q_PROPERTY(QVariantList hosts READ hostRows NOTIFY hostsChanged)
  Q_PROPERTY(QString hostSelection READ hostSelectionText WRITE selectHost NOTIFY hostSelectionChanged)
  Q_PROPERTY(QString target READ targetKey NOTIFY targetKeyChanged)
  Q_PROPERTY(QStringList open READ openKeys NOTIFY openChanged)
  Q_PROPERTY(QString beside READ besideKey NOTIFY besideChanged)
  Q_PROPERTY(double windowWidth READ windowWidth WRITE setWindowWidth NOTIFY sizeClassChanged)
  Q_PROPERTY(bool compact READ compact NOTIFY sizeClassChanged)
  // Folded: the sidebar is no column of its own; shown, it lies over the server column.
  Q_PROPERTY(bool sidebarShown READ sidebarShown WRITE setSidebarShown NOTIFY columnsChanged)
  Q_PROPERTY(bool sidebarFolded READ sidebarFolded NOTIFY columnsChanged)
  // The session column's width that gives a terminal of the normal font its 80 columns.
  Q_PROPERTY(double terminalRoom READ terminalRoom CONSTANT)
  Q_PROPERTY(bool welcomeFillsWindow READ welcomeFillsWindow NOTIFY layoutChanged)
  Q_PROPERTY(QString serverColumn READ serverColumn NOTIFY layoutChanged)
  Q_PROPERTY(vl::app::HostDetailView* hostPage READ hostPage NOTIFY hostPageChanged)
  Q_PROPERTY(vl::app::SessionPage* mainPage READ mainPage NOTIFY pagesChanged)
  Q_PROPERTY(vl::app::SessionPage* besidePage READ besidePage NOTIFY pagesChanged)
  Q_PROPERTY(vl::app::HostEditor* editor READ editor NOTIFY editingChanged)
  Q_PROPERTY(bool showSettings READ showSettings WRITE setShowSettings NOTIFY showSettingsChanged)
  Q_PROPERTY(vl::app::SettingsView* settingsView READ settingsView NOTIFY showSettingsChanged)
  Q_PROPERTY(QString ownKeyLine READ ownKeyLine NOTIFY ownKeyLineChanged)
  // The access request whose approval runs (empty: none), and the failure text of each
  // request whose last approval failed, by request id.
  Q_PROPERTY(QString approving READ approvingText NOTIFY approvingChanged)
  Q_PROPERTY(QVariantMap approvalProblem READ approvalProblemMap NOTIFY approvalProblemChanged)
  // The app's settings, for the views that follow them.
  Q_PROPERTY(vl::app::UserSettings* settings READ userSettings CONSTANT)
  Q_PROPERTY(vl::app::SidebarModel* sidebar READ sidebarPointer CONSTANT)

 public:
  // Windows narrower than this are compact: no second page, and the first-run view goes
  // into the sidebar.
  static constexpr double kCompactBelow = 700;
  // The smallest sidebar and server column beside the terminal's room, and the dividers.
  static constexpr double kSidebarLeast = 180;
  static constexpr double kServerColumnLeast = 330;
  static constexpr double kDividers = 4;
  // Which columns of the split view show.
  enum class Columns { all, contentAndDetail };

  using Options = RootControllerOptions;

  // `store`, `settings` and `lock` must outlive the window.
  RootController(HostStore& store, UserSettings& settings, AppLock* lock, Options options = {},
                 QObject* parent = nullptr);
  ~RootController() override;

  // ---- state
  const std::optional<QUuid>& hostSelection() const { return hostSelection_; }
  const std::optional<SessionTarget>& target() const { return target_; }
  const std::optional<SessionTarget>& beside() const { return beside_; }
  const QList<SessionTarget>& openTargets() const { return open_; }
  const std::optional<Host>& editing() const { return editing_; }
  Columns columns() const { return columns_; }
  SessionRegistry& registry();
  // Quitting: every link of the window closes its connection (and its forwards).
  void closeConnections();
  const QString& ownKeyLine() const { return ownKeyLine_; }
  const std::optional<QString>& approving() const { return approving_; }
  const QHash<QString, QString>& approvalProblem() const { return approvalProblem_; }
  // The check that lets another device in.
  OwnerCheck& owner() const;
  HostDetailView* hostPage() const { return hostPage_; }
  SessionPage* mainPage() const { return mainPage_; }
  SessionPage* besidePage() const { return besidePage_; }

  void setHostSelection(std::optional<QUuid> v);
  void setTarget(std::optional<SessionTarget> v);
  void setBeside(std::optional<SessionTarget> v);
  void setEditing(std::optional<Host> v);
  void setApproving(std::optional<QString> id);
  // Sets the failure text of a request, or with none removes it.
  void setApprovalProblem(const QString& id, std::optional<QString> text);

  // ---- what the window shows
  double windowWidth() const { return windowWidth_; }
  void setWindowWidth(double w);
  bool compact() const { return windowWidth_ < kCompactBelow; }
  // The sidebar shows with all columns, and always while the server column holds no
  // server's page: its toggle lives on that page, and the sidebar is the only way to pick
  // a server, so a collapsed sidebar never leaves the window without a way back. In a
  // folded window it lies over the server column while asked for (until a server is picked
  // or the fold ends) and while no server is picked.
  bool sidebarShown() const {
    if (sidebarFolded()) return sidebarOver_ || serverColumn() == QLatin1String("pick");
    return columns_ == Columns::all || serverColumn() != QLatin1String("host");
  }
  void setSidebarShown(bool on);
  // The window is too narrow for the sidebar, the server column and the terminal's room.
  bool sidebarFolded() const {
    return windowWidth_ < kSidebarLeast + kServerColumnLeast + kDividers + terminalRoom_;
  }
  double terminalRoom() const { return terminalRoom_; }
  // 80 columns of the terminal font `font` at its normal size, with the view's margins.
  static double terminalRoomFor(const QString& font);
  bool welcomeFillsWindow() const;
  // "host" (the selected server's page), "pick" (a placeholder) or "welcome".
  QString serverColumn() const;
  // The main page's `others`: the shown targets of the target's server, in order, without
  // the target itself.
  QList<SessionTarget> others() const;
  // All four conditions of the second page.
  bool showsBeside() const;
  // The servers the editor may jump through for `edited`.
  QList<Host> jumpChoices(const Host& edited) const;

  // ---- the window's steps
  Q_INVOKABLE void restoreSelection();
  Q_INVOKABLE void loadOwnKeyLine();
  void saveServer(const Host& host);
  void removeServer(const Host& host);
  // The first-run view's `add`: saves the record (a QVariant holding a Host) and selects it.
  Q_INVOKABLE void addFromWelcome(const QVariant& host);
  void addFromWelcome(const Host& host);
  Q_INVOKABLE void closeBeside();
  // The app came to the front: every chat of the window whose stream was lost while its
  // agent ran attaches again.
  void appActive();

  // The sidebar's commands: a new server, or the one with that id, into the editor; the
  // selected server removed.
  Q_INVOKABLE void addServer();
  Q_INVOKABLE void editServer(const QString& id);
  Q_INVOKABLE void removeServer(const QString& id);

  QVariantList hostRows() const;
  QString hostSelectionText() const;
  void selectHost(const QString& id);
  QString targetKey() const { return target_ ? target_->id() : QString(); }
  QStringList openKeys() const;
  QString besideKey() const { return beside_ ? beside_->id() : QString(); }
  QString approvingText() const { return approving_.value_or(QString()); }
  QVariantMap approvalProblemMap() const;
  HostEditor* editor() const { return editor_; }
  bool showSettings() const { return showSettings_; }
  void setShowSettings(bool on);
  SettingsView* settingsView() const { return settingsView_; }
  UserSettings* userSettings() const { return &settings_; }
  // The left column's model, made on first use; it lists every saved server and so makes
  // their links.
  SidebarModel& sidebar();
  SidebarModel* sidebarPointer() { return &sidebar(); }

 signals:
  void hostsChanged();
  void hostSelectionChanged();
  void targetKeyChanged();
  void openChanged();
  void besideChanged();
  void sizeClassChanged();
  void columnsChanged();
  void layoutChanged();
  void hostPageChanged();
  void pagesChanged();
  void editingChanged();
  void showSettingsChanged();
  void ownKeyLineChanged();
  void approvingChanged();
  void approvalProblemChanged();

 private:
  void selectionChanged(const std::optional<QUuid>& now);
  void targetChanged(const std::optional<SessionTarget>& now);
  void rebuildHostPage();
  void rebuildPages();
  // "Set up Claude" in a chat of that server: its page shows the agents page.
  void showAgentSetup(const QUuid& hostID);
  void removeOpenOf(const QUuid& hostID);
  std::optional<Host> hostOf(const QUuid& id) const;

  HostStore& store_;
  UserSettings& settings_;
  QPointer<AppLock> lock_;
  Options options_;
  std::unique_ptr<SessionRegistry> registry_;
  std::optional<QUuid> hostSelection_;
  std::optional<SessionTarget> target_;
  std::optional<Host> editing_;
  QString ownKeyLine_;
  std::optional<QString> approving_;
  // Kept for the life of the window.
  QHash<QString, QString> approvalProblem_;
  QList<SessionTarget> open_;
  bool showSettings_ = false;
  std::optional<SessionTarget> beside_;
  Columns columns_ = Columns::contentAndDetail;
  bool sidebarOver_ = false;
  double windowWidth_ = kCompactBelow;
  double terminalRoom_ = 0;
  // The pages shown; each is made again when what it shows changes identity.
  HostDetailView* hostPage_ = nullptr;
  SessionPage* mainPage_ = nullptr;
  SessionPage* besidePage_ = nullptr;
  HostEditor* editor_ = nullptr;
  SettingsView* settingsView_ = nullptr;
  // Last: it holds links of the registry and goes before it.
  std::unique_ptr<SidebarModel> sidebar_;
};

}  // namespace vl::app
