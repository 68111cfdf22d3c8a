// One session page of the window's right column: the target shown as the chat screen over
// the registry's agent session or as the terminal over its terminal session, the switch
// between the two, the "More" menu's entries, the five sheets it opens, the snippets menu,
// and the split commands. A second pane is the same page marked secondary.
//
// The page keeps only view state (the chosen mode and the sheet flags). It asks the
// registry for the session each time its content changes kind and holds that session only
// while it shows it, so the view over it never outlives the model; the registry owns the
// sessions, and only the switch of a chat target ends one.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "sessions/SessionRegistry.h"
#include "sessions/SessionTarget.h"

namespace vl::app {

class AgentChatView;
class ChangesSheetModel;
class FilesSheet;
class HistorySheet;
class HostStore;
class PreviewSheet;
class SnippetsMenu;
class UserSettings;
struct HostInfo;

class SessionPage : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the window for the target it shows")
  Q_MOC_INCLUDE("health/ChangesSheetModel.h")
  Q_MOC_INCLUDE("health/FilesSheet.h")
  Q_MOC_INCLUDE("health/HistorySheet.h")
  Q_MOC_INCLUDE("preview/PreviewSheet.h")
  Q_MOC_INCLUDE("sessions/AgentChatView.h")
  Q_MOC_INCLUDE("snippets/SnippetsMenu.h")
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString key READ key CONSTANT)
  Q_PROPERTY(bool chat READ isChat CONSTANT)
  Q_PROPERTY(bool secondary READ secondary CONSTANT)
  // The target has a folder and is not shell-only: the switch and "Changes" are offered.
  Q_PROPERTY(bool switchable READ switchable CONSTANT)
  // "Simple", "Terminal", or empty while the user has not chosen.
  Q_PROPERTY(QString mode READ modeText NOTIFY modeChanged)
  Q_PROPERTY(QString effectiveMode READ effectiveModeText NOTIFY modeChanged)
  // The switch's label and symbol for the effective mode.
  Q_PROPERTY(QString switchTitle READ switchTitle NOTIFY modeChanged)
  Q_PROPERTY(QString switchSymbol READ switchSymbol NOTIFY modeChanged)
  // "waiting" (the server's info is on its way), "chat" or "terminal".
  Q_PROPERTY(QString content READ contentText NOTIFY contentChanged)
  Q_PROPERTY(QObject* terminal READ terminal NOTIFY contentChanged)
  // The chat screen's state over the agent session model; null without a chat.
  Q_PROPERTY(vl::app::AgentChatView* chatView READ chatView NOTIFY contentChanged)
  // The "More" menu's entries in order, each {"title", "symbol", "action"}; "split" and
  // "snippets" are the submenus.
  Q_PROPERTY(QVariantList moreItems READ moreItems NOTIFY menuChanged)
  // The split submenu's targets ({"title", "key"}), then whether "Close split" shows.
  Q_PROPERTY(QVariantList splitChoices READ splitChoices NOTIFY menuChanged)
  Q_PROPERTY(bool canCloseSplit READ canCloseSplit NOTIFY menuChanged)
  // The window's size class is compact (below 700 logical pixels).
  Q_PROPERTY(bool compact READ compact WRITE setCompact NOTIFY menuChanged)
  Q_PROPERTY(bool showChanges READ showChanges WRITE setShowChanges NOTIFY sheetsChanged)
  Q_PROPERTY(bool showFiles READ showFiles WRITE setShowFiles NOTIFY sheetsChanged)
  Q_PROPERTY(bool showPreview READ showPreview WRITE setShowPreview NOTIFY sheetsChanged)
  Q_PROPERTY(bool showSnippets READ showSnippets WRITE setShowSnippets NOTIFY sheetsChanged)
  Q_PROPERTY(bool showHistory READ showHistory WRITE setShowHistory NOTIFY sheetsChanged)
  Q_PROPERTY(vl::app::ChangesSheetModel* changesSheet READ changesSheet NOTIFY sheetsChanged)
  Q_PROPERTY(vl::app::FilesSheet* filesSheet READ filesSheet NOTIFY sheetsChanged)
  Q_PROPERTY(vl::app::PreviewSheet* previewSheet READ previewSheet NOTIFY sheetsChanged)
  Q_PROPERTY(vl::app::HistorySheet* historySheet READ historySheet NOTIFY sheetsChanged)
  // The snippets menu: a pick goes into the session of the effective mode.
  Q_PROPERTY(vl::app::SnippetsMenu* snippets READ snippets CONSTANT)

 public:
  enum class Mode { simple, terminal };
  enum class Content { waiting, chat, terminal };

  struct Actions {
    // The window's `beside`, set or cleared; empty on a secondary page (no binding).
    std::function<void(std::optional<SessionTarget>)> setBeside;
    std::function<bool()> hasBeside;
    // A secondary page's close.
    std::function<void()> closeSecondary;
    // "Set up Claude" in the chat: the server page's agents page.
    std::function<void()> setUpAgent;
  };

  // "Simple" and "Terminal"; any other text is no mode.
  static QString rawValue(Mode mode);
  static std::optional<Mode> modeFromRaw(const QString& raw);
  // The page the target shows now, first rule that applies: no folder or shell-only:
  // terminal; a chosen mode; no server info: terminal; a chat: simple (it tells when Claude
  // Code is missing); Claude Code on the server: simple; else terminal.
  static Mode effectiveMode(const SessionTarget& target, std::optional<Mode> mode, const std::optional<HostInfo>& info);
  // What the page's body shows: waiting while a folder target that is not shell-only has
  // no chosen mode, no server info and no problem; else the effective mode's page.
  static Content contentFor(const SessionTarget& target, std::optional<Mode> mode, const std::optional<HostInfo>& info,
                            bool helperProblem);
  // The text a picked command is typed as: C0 controls other than TAB, and DEL, taken out,
  // so a command from the server's history cannot run or act by itself.
  static QByteArray typedBytes(const QString& command);
  // The shell every page of one server shares: "vl", titled "Shell", nothing else set.
  static SessionTarget homeTerminal(const QUuid& hostID);

  // `registry`, `store` and `settings` must outlive the page.
  SessionPage(SessionTarget target, SessionRegistry::Link link, SessionRegistry& registry, HostStore& store,
              UserSettings& settings, QList<SessionTarget> others, bool secondary, Actions actions,
              QObject* parent = nullptr);
  ~SessionPage() override;

  const SessionTarget& target() const { return target_; }
  const SessionRegistry::Link& link() const { return link_; }
  QString title() const { return target_.title; }
  QString key() const { return target_.id(); }
  bool isChat() const { return target_.chat; }
  bool secondary() const { return secondary_; }
  bool switchable() const;
  const std::optional<Mode>& mode() const { return mode_; }
  void setMode(std::optional<Mode> mode);
  QString modeText() const { return mode_ ? rawValue(*mode_) : QString(); }
  Mode effectiveMode() const;
  QString effectiveModeText() const { return rawValue(effectiveMode()); }
  QString switchTitle() const;
  QString switchSymbol() const;
  Content content() const;
  QString contentText() const;
  QObject* terminal() const;
  AgentChatView* chatView() const;
  QVariantList moreItems() const;
  QVariantList splitChoices() const;
  const QList<SessionTarget>& splitTargets() const { return others_; }
  bool offersSplit() const;
  bool canCloseSplit() const;
  bool compact() const { return compact_; }
  void setCompact(bool on);
  // The window's second-pane target changed (by any page): "Close split" follows.
  void besideChanged() { emit menuChanged(); }

  bool showChanges() const { return changes_ != nullptr; }
  bool showFiles() const { return files_ != nullptr; }
  bool showPreview() const { return preview_ != nullptr; }
  bool showSnippets() const;
  bool showHistory() const { return history_ != nullptr; }
  void setShowChanges(bool on);
  void setShowFiles(bool on);
  void setShowPreview(bool on);
  void setShowSnippets(bool on);
  void setShowHistory(bool on);
  ChangesSheetModel* changesSheet() const { return changes_; }
  FilesSheet* filesSheet() const { return files_; }
  PreviewSheet* previewSheet() const { return preview_; }
  HistorySheet* historySheet() const { return history_; }
  SnippetsMenu* snippets() const { return snippets_; }

  // The chat/terminal switch. For a chat target going to the terminal the agent session
  // ends first; going back the terminal session ends at once and the page shows the chat
  // once the server has ended the chat's terminal, whatever came of that. Other targets
  // only flip the mode.
  Q_INVOKABLE void toggleMode();
  // A picked snippet: one message in chat mode, else typed into the terminal and run.
  Q_INVOKABLE void sendSnippet(const QString& text);
  // A picked recent command: typed into the terminal session without a line end.
  Q_INVOKABLE void typeCommand(const QString& text);
  // The split submenu: a target of `others` by position, the home terminal, "Close split".
  Q_INVOKABLE void splitWith(int choice);
  Q_INVOKABLE void openHomeTerminal();
  Q_INVOKABLE void closeSplit();
  // The second pane's close button: closes it when the page was given a close.
  Q_INVOKABLE void closeSecondary();
  // A sheet's view went away by other means (Escape, its window's close).
  Q_INVOKABLE void dismiss(const QString& flag);

 signals:
  void modeChanged();
  void contentChanged();
  void menuChanged();
  void sheetsChanged();

 private:
  class Shown;

  // The link's values or the mode changed: the menu follows, and the content when its
  // kind changed.
  void refresh();
  void rebuildContent();
  void sendToTerminal(QByteArray bytes);
  static QCoro::Task<void> backToChat(QPointer<SessionPage> page, SessionRegistry::Link link, QString name);

  SessionTarget target_;
  SessionRegistry::Link link_;
  SessionRegistry& registry_;
  HostStore& store_;
  UserSettings& settings_;
  QList<SessionTarget> others_;
  bool secondary_;
  Actions actions_;
  std::optional<Mode> mode_;
  bool compact_ = false;
  bool rereadAsked_ = false;
  Shown* shown_ = nullptr;
  SnippetsMenu* snippets_ = nullptr;
  ChangesSheetModel* changes_ = nullptr;
  FilesSheet* files_ = nullptr;
  PreviewSheet* preview_ = nullptr;
  HistorySheet* history_ = nullptr;
};

}  // namespace vl::app
