// The page the main window shows for one saved server: which of its pages is up (home,
// Chats, Projects, Agents or one project's page), its title, "Back" and the "Server
// settings" menu, every sheet, alert and overlay of the page (each shown by exactly one
// state field, which its dismissal resets), and when the server's lists load again. It
// observes the server's HostLink and the app's HostStore and owns neither; it owns only its
// state, which starts afresh with each page the window builds. The QML view binds to it.
//
// Later pages and sheets plug in here: a page reads visibleChats()/visibleProjects() (never
// the link's raw lists), and a sheet gets a state field, a row of fieldTable() in the .cpp
// and a row of the view's routing table (qml/HostDetailView.qml).
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "link/ChatRecords.h"
#include "link/HostLink.h"
#include "link/ProviderPack.h"
#include "sessions/ChatGroups.h"
#include "sessions/SessionTarget.h"
#include "window/AddProjectSheet.h"
#include "window/ConnectionPanel.h"
#include "window/HomePage.h"
#include "window/QuickSwitcher.h"

namespace vl::app {

class ChatsPage;
class Clock;
class ClockWait;
class DevicesSheet;
class ForwardsSheet;
class HealthSheet;
class HiddenSheet;
class HostStore;
class LaunchSheet;
class OwnerCheck;
class ProjectsPage;
class ScenePhase;
class SecretSheet;
struct SheetActions;
class SignInSheet;
class ToolsSheet;
class UserSettings;
class ViewTask;

class HostDetailView : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(HostDetailViewController)
  QML_UNCREATABLE("made by the window for the server it shows")
  Q_MOC_INCLUDE("health/DevicesSheet.h")
  Q_MOC_INCLUDE("health/ForwardsSheet.h")
  Q_MOC_INCLUDE("health/HealthSheet.h")
  Q_MOC_INCLUDE("health/ToolsSheet.h")
  Q_MOC_INCLUDE("launch/LaunchSheet.h")
  Q_MOC_INCLUDE("window/ChatsPage.h")
  Q_MOC_INCLUDE("window/HiddenSheet.h")
  Q_MOC_INCLUDE("window/ProjectsPage.h")
  Q_MOC_INCLUDE("window/SecretSheet.h")
  Q_MOC_INCLUDE("window/SignInSheet.h")
  Q_PROPERTY(QString title READ title NOTIFY pageChanged)
  // "home", "chats", "projects", "agents" or "project"; the project's folder in pagePath.
  Q_PROPERTY(QString pageName READ pageName NOTIFY pageChanged)
  Q_PROPERTY(QString pagePath READ pagePath NOTIFY pageChanged)
  Q_PROPERTY(bool showsBack READ showsBack NOTIFY pageChanged)
  Q_PROPERTY(bool showsBottomBar READ showsBottomBar NOTIFY pageChanged)
  Q_PROPERTY(int shown READ shown WRITE setShown NOTIFY shownChanged)
  Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
  Q_PROPERTY(QVariantList menuItems READ menuItems NOTIFY menuChanged)
  // Field name to whether it presents now; see fieldTable().
  Q_PROPERTY(QVariantMap presented READ presented NOTIFY presentedChanged)
  Q_PROPERTY(vl::app::LaunchSheet* launchSheet READ launchSheet NOTIFY presentedChanged)
  Q_PROPERTY(vl::app::HealthSheet* healthSheet READ healthSheet NOTIFY presentedChanged)
  Q_PROPERTY(vl::app::ToolsSheet* toolsSheet READ toolsSheet NOTIFY presentedChanged)
  Q_PROPERTY(vl::app::DevicesSheet* devicesSheet READ devicesSheet NOTIFY presentedChanged)
  Q_PROPERTY(vl::app::ForwardsSheet* forwardsSheet READ forwardsSheet NOTIFY presentedChanged)
  Q_PROPERTY(vl::app::SignInSheet* signInSheet READ signInSheet NOTIFY presentedChanged)
  Q_PROPERTY(vl::app::QuickSwitcher* quickSwitcher READ quickSwitcher NOTIFY presentedChanged)
  Q_PROPERTY(vl::app::HiddenSheet* hiddenSheet READ hiddenSheet NOTIFY presentedChanged)
  Q_PROPERTY(vl::app::SecretSheet* secretSheet READ secretSheet NOTIFY presentedChanged)
  // The project picker's tiles, in the Projects page's order: "path" and "name".
  Q_PROPERTY(QVariantList pickerProjects READ pickerProjectRows NOTIFY projectOrderChanged)
  Q_PROPERTY(QString newName READ newName WRITE setNewName NOTIFY newNameChanged)
  Q_PROPERTY(QString chatProblemText READ chatProblemText NOTIFY presentedChanged)
  Q_PROPERTY(QString lastChatID READ lastChatID NOTIFY lastChatIDChanged)
  // The link's state case, and the panel the overlay slot shows for it (empty: none).
  Q_PROPERTY(QString state READ stateName NOTIFY linkStateChanged)
  Q_PROPERTY(QString overlay READ overlay NOTIFY linkStateChanged)
  Q_PROPERTY(QString stateText READ stateText NOTIFY linkStateChanged)
  Q_PROPERTY(QString keyText READ keyText NOTIFY linkStateChanged)
  Q_PROPERTY(QString message READ message NOTIFY linkStateChanged)
  // The overlay slot's panel for the link's state (ConnectionPanel).
  Q_PROPERTY(vl::app::ConnectionPanel* connectionPanel READ connectionPanelPointer CONSTANT)
  Q_PROPERTY(QString name READ name NOTIFY pageChanged)
  Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
  // The home page's values (HomePage).
  Q_PROPERTY(vl::app::HomePage* home READ homePointer CONSTANT)
  // The Chats page's rows, search and row actions.
  Q_PROPERTY(vl::app::ChatsPage* chatsPage READ chatsPagePointer CONSTANT)
  // The Projects, project and Agents pages' rows.
  Q_PROPERTY(vl::app::ProjectsPage* projectsPage READ projectsPagePointer CONSTANT)
  Q_PROPERTY(vl::app::AddProjectSheet* addProjectSheet READ addProjectSheet NOTIFY presentedChanged)

 public:
  // One of the page's pages. Two are equal when they are the same case and, for a
  // project's page, their folders are the same text.
  struct Page {
    enum class Kind { home, chats, projects, agents, project };

    static Page home() { return Page(Kind::home); }
    static Page chats() { return Page(Kind::chats); }
    static Page projects() { return Page(Kind::projects); }
    static Page agents() { return Page(Kind::agents); }
    static Page project(QString path) { return Page(Kind::project, std::move(path)); }

    Kind kind() const { return kind_; }
    // The project's folder; empty for the other pages.
    const QString& path() const { return path_; }
    bool operator==(const Page& other) const { return kind_ == other.kind_ && path_ == other.path_; }

   private:
    explicit Page(Kind kind, QString path = QString()) : kind_(kind), path_(std::move(path)) {}
    Kind kind_;
    QString path_;
  };

  // (again: moc reads the nested type's access as the class's own)
 public:

  // Whose launch options the launch-options sheet edits: one project's, or the server's.
  struct LaunchScope {
    std::optional<QString> project;
    QString id() const { return project.value_or(QStringLiteral("server")); }
    bool operator==(const LaunchScope&) const = default;
  };

  // A secret being pasted for an agent provider.
  struct KeyEntry {
    ProviderPack pack;
    QString name;   // the environment variable that receives it
    QString label;  // how it is called to the user
    QString id() const { return pack.id + name; }
  };

  // One provider's row on the Agents page: its name, its state on the server and the
  // control at the row's end.
  struct ProviderRow {
    enum class Control { install, signIn, ready };
    QString name;
    QString state;
    Control control = Control::install;
    bool operator==(const ProviderRow&) const = default;
  };

  // One item of a provider's "Sign in" menu.
  struct SignInChoice {
    enum class Action { subscription, token, apiKey };
    QString title;
    Action action = Action::subscription;
    bool operator==(const SignInChoice&) const = default;
  };

  // The window's selected session, read and written through the window.
  struct Selection {
    std::function<std::optional<SessionTarget>()> get;
    std::function<void(std::optional<SessionTarget>)> set;
  };

  // What a page needs of the app; each must outlive the page.
  struct Environment {
    HostStore& store;
    UserSettings& settings;
    ScenePhase& scenePhase;
    Clock& clock;
    OwnerCheck& ownerCheck;
  };

  static constexpr int kShownStep = 12;
  static constexpr std::chrono::seconds kPollEvery{20};
  static constexpr std::chrono::seconds kStaleHealthAfter{3};
  // The add-project sheet is gone before the GitHub sign-in sheet comes.
  static constexpr std::chrono::milliseconds kGitHubSignInAfter{700};

  HostDetailView(std::shared_ptr<HostLink> link, Selection selection, Environment env, QObject* parent = nullptr);
  ~HostDetailView() override;

  // The day sections of the chats page (kept beside the chat records, below the views).
  using ChatGroup = vl::app::ChatGroup;
  static QList<ChatGroup> groupChats(const QList<ChatInfo>& chats, const Clock& clock = systemClock()) {
    return vl::app::groupChats(chats, clock);
  }

  // The server shell of a server.
  static SessionTarget serverShell(const QUuid& hostID);
  // The page's title: the server's display name on home, else the page's name, or the
  // project folder's last component.
  static QString titleOf(const Page& page, const Host& host);

  const std::shared_ptr<HostLink>& link() const { return link_; }
  HostStore& store() const { return env_.store; }

  // ---- state, with the initial values of a new page
  const std::optional<KeyEntry>& keyEntry() const { return keyEntry_; }
  const std::optional<SessionTarget>& signIn() const { return signIn_; }
  bool showHealth() const { return showHealth_; }
  bool showTools() const { return showTools_; }
  bool showDevices() const { return showDevices_; }
  bool showForwards() const { return showForwards_; }
  bool showHidden() const { return showHidden_; }
  bool showAddProject() const { return showAddProject_; }
  const std::optional<LaunchScope>& launchFor() const { return launchFor_; }
  const Page& page() const { return page_; }
  int shown() const { return shown_; }
  bool pickProject() const { return pickProject_; }
  const QString& search() const { return search_; }
  const QList<ChatInfo>& found() const { return found_; }
  const std::optional<ChatInfo>& renaming() const { return renaming_; }
  const QString& newName() const { return newName_; }
  const std::optional<ChatInfo>& deleting() const { return deleting_; }
  const std::optional<QString>& chatProblem() const { return chatProblem_; }
  bool switcher() const { return switcher_; }
  const QString& lastChatID() const { return lastChatID_; }

  void setKeyEntry(std::optional<KeyEntry> v);
  void setSignIn(std::optional<SessionTarget> v);
  void setShowHealth(bool v);
  void setShowTools(bool v);
  void setShowDevices(bool v);
  void setShowForwards(bool v);
  void setShowHidden(bool v);
  void setShowAddProject(bool v);
  void setLaunchFor(std::optional<LaunchScope> v);
  // Sets the page alone; the moves of the page's own controls go through showPage().
  void setPage(Page p);
  void setShown(int v);
  void setPickProject(bool v);
  void setSearch(const QString& v);
  void setFound(QList<ChatInfo> v);
  void setRenaming(std::optional<ChatInfo> v);
  void setNewName(const QString& v);
  void setDeleting(std::optional<ChatInfo> v);
  void setChatProblem(std::optional<QString> v);
  void setSwitcher(bool v);

  // ---- the lists every later list, count and picker of the page uses: the link's lists
  // without the hidden chats, the chats of hidden projects and the hidden projects.
  const QList<ChatInfo>& visibleChats() const { return visibleChats_; }
  const QList<RepoInfo>& visibleProjects() const { return visibleProjects_; }

  // ---- the home page's values (HomePage.cpp)
  // The Chats tile's subtitle and its dot colour ("orange" or "accent").
  struct ChatsSummary {
    QString text;
    std::optional<QString> colour;
    bool operator==(const ChatsSummary&) const = default;
  };
  // True while the server's info is unknown; else whether some provider is installed and
  // signed in.
  bool providersReady() const;
  // The visible chat the user had open last, else the first visible chat.
  std::optional<ChatInfo> continueChat() const;
  ChatsSummary chatsSummary() const;
  HomePage& home() const { return *home_; }
  HomePage* homePointer() const;
  Clock& clock() const { return env_.clock; }

  // ---- the page's steps
  // `shown` back to 12, `search` emptied, then the page.
  void showPage(const Page& p);
  // "Back": to Projects from a project's page, else home.
  Q_INVOKABLE void back();
  Q_INVOKABLE void showPageNamed(const QString& name, const QString& path = QString());
  // One refresh of the server's lists, apart from the page (F5, Ctrl+R, "Refresh"); asked
  // for by the user, so the server's info is read again too.
  Q_INVOKABLE void refresh();
  // A menu item's action by its id (menuItems()' "action").
  Q_INVOKABLE void menuAction(const QString& action);
  // Resets the field that presents a sheet, alert or overlay (fieldTable()'s names).
  Q_INVOKABLE void dismiss(const QString& field);
  // The sign-in terminal sheet went: the server's info is read again, and its health
  // 3 s later.
  Q_INVOKABLE void signInSheetClosed();
  // The view came on screen / went: the first appearance reads the last chat and starts
  // one refresh; while on screen the 20 s poll runs.
  Q_INVOKABLE void appeared();
  Q_INVOKABLE void disappeared();
  // The window's selection changed (the window calls this).
  void selectionChanged(const std::optional<SessionTarget>& now);
  // Opens a session by writing it into the window's selection.
  void select(const SessionTarget& target);

  // ---- the sessions the page starts
  // A new chat in `project`; without one in the only visible project, else the picker.
  void startNewChat(const std::optional<QString>& project);
  // From QML: a folder text, or undefined for none.
  Q_INVOKABLE void startNewChatIn(const QVariant& project);
  // Ctrl+Shift+N: in the current project's folder, or none off a project's page.
  Q_INVOKABLE void newChatShortcut();
  // Ctrl+K.
  Q_INVOKABLE void openSwitcher() { setSwitcher(true); }
  // The health and tools sheets' asks: a new chat with the prompt in `folder`, else in the
  // server's home folder; nothing while the server's info is unknown.
  void ask(const QString& title, const QString& prompt, const std::optional<QString>& folder);
  // A command in the sign-in terminal sheet.
  void runInTerminal(const QString& title, const QString& command);
  void signInToProvider(const ProviderPack& pack);
  // By the provider's id; nothing for an id the table does not hold.
  Q_INVOKABLE void signInToProviderID(const QString& id);
  void signInToGitHub();

  // ---- the Agents page's provider setup (ProviderSetup.cpp)
  // The row of `pack` by the server's info; only meaningful while that info is known.
  ProviderRow providerRow(const ProviderPack& pack) const;
  // The items of the pack's "Sign in" menu, in order; "Paste token" only where the pack
  // has a token.
  static QList<SignInChoice> signInChoices(const ProviderPack& pack);
  // Starts the link's install of the pack in a task that outlives the page.
  void installProvider(const ProviderPack& pack);
  // The secret sheet for the pack's token (nothing for a pack without one) or API key.
  void pasteToken(const ProviderPack& pack);
  void pasteAPIKey(const ProviderPack& pack);
  // The same from QML, by the provider's id: "install", or a sign-in choice's action
  // ("subscription", "token", "apiKey"); nothing for an id or action it does not know.
  Q_INVOKABLE void providerAction(const QString& id, const QString& action);
  // The add-project sheet's `signIn`: the GitHub sign-in, once that sheet has gone.
  Q_INVOKABLE void addProjectSignIn();
  // The projects the picker shows: the visible ones in the Projects page's order.
  QList<RepoInfo> pickerProjects() const;
  QVariantList pickerProjectRows() const;
  // The picker's `pick`: a new chat in that project's folder.
  Q_INVOKABLE void pickProjectPath(const QString& path);
  // The quick switcher's `choose`: the switcher closes, then a project's page shows (as it
  // is, `shown` and `search` kept) or the chat opens.
  void choose(const QuickSwitcher::Pick& pick);
  // What the page hands the health and tools sheets.
  SheetActions sheetActions(bool withTools);

  // ---- the chat actions that reach the server (ChatActions.cpp). Each runs in a task that
  // holds its own copy of the chat and runs to its end, also after the page has gone.
  // The rename alert's "Save": the rename of `renaming` to `newName`; then the alert goes.
  Q_INVOKABLE void saveRename();
  // The delete confirmation's "Delete": the delete of `deleting`; then the dialog goes.
  Q_INVOKABLE void confirmDelete();
  // Sends nothing for an empty or unchanged name; a failure sets `chatProblem`, success
  // refreshes the server's lists.
  void renameChat(const ChatInfo& chat, const QString& text);
  // Moves the chat into the host agent's trash. A failure sets `chatProblem` and changes
  // nothing else; success clears the window's selection when it resumes that chat, then
  // refreshes.
  void deleteChat(const ChatInfo& chat);

  // ---- the panels of a stopped connect (ConnectionPanel's buttons)
  Q_INVOKABLE void trust();
  Q_INVOKABLE void tryAgain();
  ConnectionPanel& connectionPanel() const { return *panel_; }
  ConnectionPanel* connectionPanelPointer() const;

  // ---- what the view shows
  QString title() const;
  QString pageName() const;
  QString pagePath() const { return page_.path(); }
  bool showsBack() const { return page_.kind() != Page::Kind::home; }
  bool showsBottomBar() const { return page_.kind() == Page::Kind::home; }
  // The "Server settings" items shown now, in order: "title", "symbol", "action".
  QVariantList menuItems() const;
  QVariantMap presented() const;
  QString chatProblemText() const { return chatProblem_.value_or(QString()); }
  QString name() const;
  QString stateName() const;
  QString overlay() const;
  QString stateText() const;
  QString keyText() const;
  QString message() const;
  // Until the home page comes: the server shell, the visible projects and the visible
  // chats, one entry each ("title", "detail", "kind": "shell", "project" or "chat").
  QVariantList rows() const;
  QList<SessionTarget> targets() const;
  Q_INVOKABLE void choose(int row);
  // The 20 s poll, for tests.
  ViewTask& pollTask() const { return *poll_; }
  LaunchSheet* launchSheet() const { return launchSheet_; }
  HealthSheet* healthSheet() const { return healthSheet_; }
  ToolsSheet* toolsSheet() const { return toolsSheet_; }
  DevicesSheet* devicesSheet() const { return devicesSheet_; }
  ForwardsSheet* forwardsSheet() const { return forwardsSheet_; }
  SignInSheet* signInSheet() const { return signInSheet_; }
  QuickSwitcher* quickSwitcher() const { return quickSwitcher_; }
  HiddenSheet* hiddenSheet() const { return hiddenSheet_; }
  SecretSheet* secretSheet() const { return secretSheet_; }
  ChatsPage& chatsPage() const { return *chatsPage_; }
  ChatsPage* chatsPagePointer() const { return chatsPage_; }
  ProjectsPage& projectsPage() const { return *projectsPage_; }
  ProjectsPage* projectsPagePointer() const { return projectsPage_; }
  AddProjectSheet* addProjectSheet() const { return addProjectSheet_; }
  // The add-project sheet's `added`: that project's page, `shown` 12 and `search` empty.
  void projectAdded(const QString& path);

 signals:
  void pageChanged();
  void shownChanged();
  void searchChanged();
  void foundChanged();
  void menuChanged();
  void presentedChanged();
  void newNameChanged();
  void lastChatIDChanged();
  void linkStateChanged();
  void visibleChatsChanged();
  void visibleProjectsChanged();
  // The visible projects or the chats that order them changed.
  void projectOrderChanged();
  void rowsChanged();
  // "Edit server": the window opens the server editor.
  void editServerRequested();

 private:
  struct Field;
  static const QList<Field>& fieldTable();
  // After a presenting field changed: makes or drops the sheets' controllers.
  void presentationChanged();
  void recomputeVisible();
  void recomputeRows();
  static void startRefresh(std::shared_ptr<HostLink> link);

  std::shared_ptr<HostLink> link_;
  // The chat this page last marked as on screen on its link.
  std::optional<QString> watched_;
  Selection selection_;
  Environment env_;

  std::optional<KeyEntry> keyEntry_;
  std::optional<SessionTarget> signIn_;
  bool showHealth_ = false;
  bool showTools_ = false;
  bool showDevices_ = false;
  bool showForwards_ = false;
  bool showHidden_ = false;
  bool showAddProject_ = false;
  std::optional<LaunchScope> launchFor_;
  Page page_ = Page::home();
  int shown_ = kShownStep;
  bool pickProject_ = false;
  QString search_;
  QList<ChatInfo> found_;
  std::optional<ChatInfo> renaming_;
  QString newName_;
  std::optional<ChatInfo> deleting_;
  std::optional<QString> chatProblem_;
  bool switcher_ = false;
  QString lastChatID_;

  QList<ChatInfo> visibleChats_;
  QList<RepoInfo> visibleProjects_;
  bool hasHidden_ = false;
  QVariantList rows_;
  bool appeared_ = false;
  ViewTask* poll_ = nullptr;
  LaunchSheet* launchSheet_ = nullptr;
  HealthSheet* healthSheet_ = nullptr;
  ToolsSheet* toolsSheet_ = nullptr;
  DevicesSheet* devicesSheet_ = nullptr;
  ForwardsSheet* forwardsSheet_ = nullptr;
  ConnectionPanel* panel_ = nullptr;
  SignInSheet* signInSheet_ = nullptr;
  QuickSwitcher* quickSwitcher_ = nullptr;
  HiddenSheet* hiddenSheet_ = nullptr;
  SecretSheet* secretSheet_ = nullptr;
  std::unique_ptr<ClockWait> gitHubSignIn_;
  HomePage* home_ = nullptr;
  ChatsPage* chatsPage_ = nullptr;
  ProjectsPage* projectsPage_ = nullptr;
  AddProjectSheet* addProjectSheet_ = nullptr;
};

}  // namespace vl::app
