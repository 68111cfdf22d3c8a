// The app's live side of one saved server: its only connection, the connection state and
// the server's data that pages show. Every operation on a server borrows the connection
// from connection(), so a server has at most one connection and one connect attempt at a
// time. Lives on the GUI thread; every member is used there only.
#pragma once

#include <QList>
#include <QMap>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "bridge/Records.h"
#include "bridge/SSHConnection.h"
#include "link/ChatRecords.h"
#include "link/ConnectFlow.h"
#include "link/FileRecords.h"
#include "link/GitRecords.h"
#include "link/HealthRecords.h"
#include "link/HealthWatch.h"
#include "link/HelperInstall.h"
#include "link/HostSetup.h"
#include "link/InfoRecords.h"
#include "link/PortForwards.h"
#include "link/ProviderPack.h"
#include "link/SignIn.h"
#include "store/Host.h"

namespace vl::app {

class CancelFlag;
class Clock;
class HostStore;
class NetworkWatch;
class Notifier;
class UserSettings;

// What a link takes from its surroundings; tests replace any of it.
struct HostLinkOptions {
  NetworkWatch* watch = nullptr;  // the network watch to start; nullptr: the process-wide one
  Clock* clock = nullptr;         // times the probe and the health retries; nullptr: the system clock; must outlive the link
  UserSettings* settings = nullptr;  // keeps the health seen-lists; nullptr: the app's own; must outlive the link
  Notifier* notifier = nullptr;      // posts the health and agent notifications; nullptr: the desktop's
};

// What the host page needs to help when a server refuses this device's sign-in.
struct SignInHelp {
  int64_t port = 22;
  QString keyLine;  // empty when it could not be made
  bool hardware = false;
  bool tailscalePortAnswers = false;
  std::optional<bool> passwordOffered;
  std::optional<QString> note;

  bool operator==(const SignInHelp&) const = default;
};

// The connection state of one link. Equal when the case and its payload are equal.
class HostLinkState {
 public:
  enum class Kind { confirmHostKey, hostKeyChanged, signInRefused, failed, idle, connecting, connected };

  HostLinkState() = default;
  // Made out of line: built inline inside coroutine frames, their empty optionals trip
  // g++ 12's uninitialised-use warning under the sanitizers.
  static HostLinkState confirmHostKey(HostKeyInfo presented);
  static HostLinkState hostKeyChanged(std::optional<HostKeyInfo> presented);
  static HostLinkState signInRefused(SignInHelp help);
  static HostLinkState failed(QString message);
  static HostLinkState idle();
  static HostLinkState connecting();
  static HostLinkState connected();

  Kind kind() const { return kind_; }
  // The presented key of confirmHostKey (always there) and hostKeyChanged (when reported).
  const std::optional<HostKeyInfo>& hostKey() const { return hostKey_; }
  // The help of signInRefused.
  const std::optional<SignInHelp>& help() const { return help_; }
  // The sentence of failed, shown as it is.
  const QString& message() const { return message_; }

  bool operator==(const HostLinkState&) const = default;

 private:
  HostLinkState(Kind kind, std::optional<HostKeyInfo> key, std::optional<SignInHelp> help, QString message);

  Kind kind_ = Kind::idle;
  std::optional<HostKeyInfo> hostKey_;
  std::optional<SignInHelp> help_;
  QString message_;
};

// The link's own failure: thrown by the connect flow right after it asked the user to
// confirm the server's identity.
class LinkError : public std::exception {
 public:
  enum class Kind { needsTrust };

  static LinkError needsTrust() { return LinkError(Kind::needsTrust); }
  Kind kind() const { return kind_; }
  QString description() const;
  const char* what() const noexcept override;

 private:
  explicit LinkError(Kind kind) : kind_(kind) {}
  Kind kind_;
};

// The text a failure of the link, its connect flow or the host agent shows: its
// description where it has one.
QString failureText(const std::exception_ptr& failure);

class HostLink : public QObject {
  Q_OBJECT
  Q_PROPERTY(vl::app::HostLinkState state READ state NOTIFY stateChanged)
  Q_PROPERTY(QList<vl::app::RepoInfo> repos READ repos NOTIFY reposChanged)
  Q_PROPERTY(QList<vl::app::ChatInfo> chats READ chats NOTIFY chatsChanged)
  Q_PROPERTY(QSet<QString> liveSessions READ liveSessions NOTIFY liveSessionsChanged)
  Q_PROPERTY(bool scanning READ scanning NOTIFY scanningChanged)
  Q_PROPERTY(QList<vl::app::ActiveForward> forwards READ forwards NOTIFY forwardsChanged)
  Q_PROPERTY(QVariant hostInfo READ hostInfoValue NOTIFY hostInfoChanged)
  Q_PROPERTY(QMap<QString, QString> agents READ agents NOTIFY agentsChanged)
  Q_PROPERTY(QVariant helperProblem READ helperProblemValue NOTIFY helperProblemChanged)
  Q_PROPERTY(QVariant busy READ busyValue NOTIFY busyChanged)
  Q_PROPERTY(QVariant setupMessage READ setupMessageValue NOTIFY setupMessageChanged)
  Q_PROPERTY(QVariant healthAttention READ healthAttentionValue NOTIFY healthAttentionChanged)
  Q_PROPERTY(vl::app::Host host READ host WRITE setHost NOTIFY hostChanged)

 public:
  using State = HostLinkState;
  using ActiveForward = vl::app::ActiveForward;
  using Connection = SSHConnection::Ptr;
  // One connect attempt's step (ConnectFlow::Step).
  using ConnectStep = ConnectFlow::Step;

  // The time limit of the check after a network change.
  static constexpr int32_t kProbeTimeoutMs = 5000;
  static constexpr const char* kProbeCommand = "true";

  using Options = HostLinkOptions;
  using GitHubRepo = vl::app::GitHubRepo;
  using GitHubRepos = vl::app::GitHubRepos;
  using ProjectMade = vl::app::ProjectMade;
  using GitDone = vl::app::GitDone;

  HostLink(Host host, HostStore& store, Options options = {}, QObject* parent = nullptr);
  ~HostLink() override;

  // The open connection, connecting first when needed. Callers that ask while an attempt
  // runs share it and get its connection or its error; a failed attempt is not retried
  // (ConnectFlow::connection).
  QCoro::Task<Connection> connection() { return connectFlow_.connection(); }
  // The connection was found dead: closes its forwards and the connection, leaves a failure
  // or a pending confirmation on screen, and tells the sessions ("vl.connection.lost").
  void dropConnection();
  // The link is retired or reset: closes the connection and forgets the host agent check.
  void disconnect();

  // The step that connection()'s next attempt runs; replaced by tests.
  void setConnectStep(ConnectStep step) { connectFlow_.setStep(std::move(step)); }

  // For the connect flow and the user's answers to its states.
  void setState(State state);
  void adoptConnection(Connection connection) { connection_ = std::move(connection); }

  const State& state() const { return state_; }
  const QList<RepoInfo>& repos() const { return repos_; }
  const QList<ChatInfo>& chats() const { return chats_; }
  const QSet<QString>& liveSessions() const { return liveSessions_; }
  bool scanning() const { return scanning_; }
  const QList<ActiveForward>& forwards() const { return portForwards_.list(); }
  const std::optional<HostInfo>& hostInfo() const { return hostInfo_; }
  const QMap<QString, QString>& agents() const { return agents_; }
  const std::optional<QString>& helperProblem() const { return helperProblem_; }
  const std::optional<QString>& busy() const { return setupActions_.busy(); }
  const std::optional<QString>& setupMessage() const { return setupActions_.message(); }
  const std::optional<QStringList>& healthAttention() const { return healthAttention_; }
  // The same as QML reads them: an absent value is undefined.
  QVariant hostInfoValue() const { return optionalValue(hostInfo_); }
  QVariant helperProblemValue() const { return optionalText(helperProblem_); }
  QVariant busyValue() const { return optionalText(busy()); }
  QVariant setupMessageValue() const { return optionalText(setupMessage()); }
  QVariant healthAttentionValue() const { return optionalValue(healthAttention_); }

  void setRepos(QList<RepoInfo> v);
  void setChats(QList<ChatInfo> v);
  void setLiveSessions(QSet<QString> v);
  void setScanning(bool v);
  void setForwards(QList<ActiveForward> v) { portForwards_.setList(std::move(v)); }
  void setHostInfo(std::optional<HostInfo> v);
  void setAgents(QMap<QString, QString> v);
  void setHelperProblem(std::optional<QString> v);
  void setBusy(std::optional<QString> v) { setupActions_.setBusy(std::move(v)); }
  void setSetupMessage(std::optional<QString> v) { setupActions_.setMessage(std::move(v)); }
  void setHealthAttention(std::optional<QStringList> v);

  // ---- the coding agent chats drive, as every page of this server sees it
  static constexpr const char* kChatAgent = "claude";
  // The server's info, corrected by what the agent itself showed in a chat since that info
  // came (a chat's own turn that was refused for want of a sign-in, or answered).
  AgentSetup agentSetup(const QString& provider = QString::fromLatin1(kChatAgent)) const;
  // A chat's own turn showed whether the agent is signed in. Kept until the server's info is
  // cleared (the sign-in and install steps do) or changes.
  void noteAgentSignedIn(const QString& provider, bool signedIn);
  // The server may have changed under the app (a program installed, PATH changed): "info"
  // is asked again at the next refresh, the present info shown until the answer; starts one.
  void rereadInfo();

  // The install check of the server's vlhost.
  HelperInstall& helperInstall() { return helperInstall_; }
  const HelperInstall& helperInstall() const { return helperInstall_; }
  // The attention list's watch and the notifications of this server.
  HealthWatcher& healthWatch() { return healthWatch_; }
  const HealthWatcher& healthWatch() const { return healthWatch_; }
  // The port forwards to the server.
  PortForwards& portForwards() { return portForwards_; }
  const PortForwards& portForwards() const { return portForwards_; }
  // The server page's setup actions.
  SetupActions& setupActions() { return setupActions_; }
  const SetupActions& setupActions() const { return setupActions_; }
  // The connect flow and its running attempt.
  ConnectFlow& connectFlow() { return connectFlow_; }
  const ConnectFlow& connectFlow() const { return connectFlow_; }
  // The user's answers to a stopped connect.
  SignInAnswers& signInAnswers() { return signInAnswers_; }
  const SignInAnswers& signInAnswers() const { return signInAnswers_; }

  // The saved record this link connects with; the link's own answers to a stopped connect
  // change it and save it.
  const Host& host() const { return host_; }
  // The record replaced as a whole; hostChanged when it differs.
  void setHost(Host host);
  // An edit saved elsewhere: its names and launch options, not what the link keeps of the
  // connection (the pin, the sign-in). hostChanged when the records differ.
  void takeLabels(const Host& saved);
  // The record as the link's own connect flow or sign-in answers changed it: kept and saved
  // through the store, with no hostChanged (pages follow the state the flow sets next).
  void saveRecord(Host host);
  HostStore& store() const { return store_; }

  // "info" is asked again at the next refresh although the link has an answer.
  bool infoStale() const { return infoStale_; }
  void markInfoStale() { infoStale_ = true; }
  void clearInfoStale() { infoStale_ = false; }

  // ---- the host agent (HelperRunner.h holds the two templates: include it to call them)
  // One command on a connection the caller holds: "$HOME/.local/bin/vlhost" and
  // `arguments` (already quoted), read as the failure object, then as T. Throws the core's
  // error, HelperError::failed, or T's decoding error.
  template <typename T>
  static QCoro::Task<T> runHelper(Connection connection, QString arguments, std::optional<QByteArray> stdinData,
                                  int32_t timeoutMs);
  // One command on this link's connection once the install check passed; without a limit
  // it gets 45 s, or 300 s when stdin is given.
  template <typename T>
  QCoro::Task<T> helper(QString arguments, std::optional<QByteArray> stdinData = std::nullopt,
                        std::optional<int32_t> timeoutMs = std::nullopt);
  // Makes sure the server has the required vlhost, once per link until disconnect()
  // (HelperInstall::ensure).
  QCoro::Task<void> ensureHelper(Connection on = nullptr) { return helperInstall_.ensure(std::move(on)); }

  // ---- projects, chats, git, device keys and files on the server (HostCommands.cpp)
  // Every text value goes out single-quoted; each fails with what the connection, the
  // install check or the command failed with, unchanged.
  // The server's GitHub projects as its GitHub tool lists them, in that order.
  QCoro::Task<QList<GitHubRepo>> githubRepos();
  // Copies a GitHub project (owner/name), or a project by its https address, onto the server.
  QCoro::Task<ProjectMade> cloneRepo(QString repo);
  QCoro::Task<ProjectMade> cloneURL(QString url);
  // A new project folder; `github` is "none", "private" or "public", anything else fails
  // at once and sends nothing.
  QCoro::Task<ProjectMade> newProject(QString name, QString github);
  // Paths under `dir` that match `query`, best first.
  QCoro::Task<QStringList> projectFiles(QString dir, QString query);
  // Conversations whose text matches, in the host agent's order; `last` holds the passage.
  QCoro::Task<QList<ChatInfo>> searchChats(QString query);
  QCoro::Task<void> renameChat(QString id, QString title);
  // Commits everything in `dir`; the end of git's output. The caller sets the limit: the
  // host agent gives git's add and commit a minute and a half together.
  QCoro::Task<QString> commit(QString dir, QString message, int32_t timeoutMs);
  // One file's diff and whether the host agent cut it short; a renamed file is diffed
  // against the name it came `from`.
  QCoro::Task<std::pair<QString, bool>> diff(QString dir, QString path, std::optional<QString> from = std::nullopt);
  // The device key lines of the server's authorized keys, in the file's order.
  QCoro::Task<QList<EnrolledKey>> listKeys();
  // Drops every line of that device; every device key on the server afterwards.
  QCoro::Task<QList<EnrolledKey>> removeDevice(QString device);
  // Lets this computer's device key in; every device key on the server afterwards.
  QCoro::Task<QList<EnrolledKey>> addThisDevice();
  // Adds a pasted key line (trimmed; the host agent judges it).
  QCoro::Task<QList<EnrolledKey>> addKey(QString line);
  // Writes `data` to `path` byte for byte. Unless `replace`, a file already at the path
  // stays and the upload fails with kUploadWouldReplace.
  QCoro::Task<void> upload(QByteArray data, QString path, bool replace = true);
  // The file's bytes exactly; any end but a clean one gives no bytes.
  QCoro::Task<QByteArray> download(QString path);
  // The same streamed: every chunk goes to `sink` as it comes, in order, so that nothing but
  // one chunk is held and no size limit applies. Gives the number of bytes once the file has
  // arrived whole. A sink that throws ends the download with that error, the stream closed;
  // so does `cancel` when it is set (with DownloadCancelled). The stream closes after
  // kDownloadSilenceMs without bytes, failing as a broken download does.
  using DownloadSink = std::function<void(const QByteArray& chunk)>;
  QCoro::Task<int64_t> streamDownload(QString path, DownloadSink sink, std::shared_ptr<CancelFlag> cancel = nullptr);

  // ---- health, security and tools (HealthWatch.cpp). Each runs one command with its own
  // limit once the install check passed; " -fresh" asks the host agent to skip its caches.
  QCoro::Task<HealthStatus> healthStatus(bool fresh);
  // The GitHub security state of the server's projects, in the order received.
  QCoro::Task<QList<RepoSecurity>> repoSecurity(bool fresh);
  // Fixes one check (or runs one fix action) by its id; a refused fix throws.
  QCoro::Task<void> fixCheck(QString id);
  // Turns on alerts and security updates for one owner/name project; its state read again,
  // or none when the host agent lists none.
  QCoro::Task<std::optional<RepoSecurity>> turnOnDependabot(QString repo);
  QCoro::Task<std::pair<HealthSystem, QList<ToolState>>> toolStates(bool fresh);

  // ---- the server page's data (Refresh.cpp)
  // Fills the page with the server's info, projects, sessions, agents and chats; never
  // fails to its caller, and a second call while one runs returns at once.
  QCoro::Task<void> refresh();

  // Starts refresh() apart from the caller, on a later turn of the event loop, so the
  // caller sees the state it set first.
  void startRefresh();

  // ---- the user's answers to a stopped connect (SignInAnswers); each saves the record and
  // then refreshes, which connects again. None fails towards the caller.
  // Pins the key the server presented; an open connection stays as it is.
  void trustHostKey(const HostKeyInfo& presented) { signInAnswers_.trustHostKey(presented); }
  // One password sign-in, on a connection of its own, that adds this device's key line to
  // the server's authorized_keys; then the device key signs in. The password is not kept.
  QCoro::Task<void> signIn(QString password) { return signInAnswers_.signIn(std::move(password)); }
  // The server is reached through Tailscale SSH on port 22, not pinned yet.
  void switchToTailscaleSSH() { signInAnswers_.switchToTailscaleSSH(); }

  // ---- port forwards to the server (PortForwards)
  QCoro::Task<void> openForward(QString remoteHost, int64_t remotePort) {
    return portForwards_.open(std::move(remoteHost), remotePort);
  }
  void closeForward(int64_t id) { portForwards_.close(id); }

  // ---- setup actions of the server page (SetupActions); none fails towards the caller.
  QCoro::Task<void> installProvider(ProviderPack pack) { return setupActions_.installProvider(std::move(pack)); }
  QCoro::Task<void> storeSecret(QString name, QString value) {
    return setupActions_.storeSecret(std::move(name), std::move(value));
  }
  QCoro::Task<void> endTerminal(QString agentId) { return setupActions_.endTerminal(std::move(agentId)); }

  // The check after a network change: runs "true" while connected and drops the
  // connection if that fails and the link still holds it.
  QCoro::Task<void> probeConnection();

  // The open connection, if any; does not connect.
  const Connection& currentConnection() const { return connection_; }
  // Whether a connect attempt is running.
  bool connecting() const { return connectFlow_.running(); }

 signals:
  void stateChanged();
  void reposChanged();
  void chatsChanged();
  void liveSessionsChanged();
  void scanningChanged();
  void forwardsChanged();
  void hostInfoChanged();
  void agentsChanged();
  void helperProblemChanged();
  void busyChanged();
  void setupMessageChanged();
  void healthAttentionChanged();
  // `host` was refreshed from the store.
  void hostChanged();
  // agentSetup() may give something else: the info or an agent's own word changed.
  void agentSetupChanged();

 private:
  struct ProbeRace;

  Host host_;
  HostStore& store_;
  bool infoStale_ = false;
  State state_;
  QList<RepoInfo> repos_;
  QList<ChatInfo> chats_;
  QSet<QString> liveSessions_;
  bool scanning_ = false;
  std::optional<HostInfo> hostInfo_;
  QMap<QString, QString> agents_;
  std::optional<QString> helperProblem_;
  std::optional<QStringList> healthAttention_;
  // What agents showed of their sign-in in chats, by provider, since the info came.
  QMap<QString, bool> agentSaid_;

  Clock& clock_;
  HelperInstall helperInstall_{*this};
  HealthWatcher healthWatch_;
  PortForwards portForwards_{*this};
  SetupActions setupActions_{*this};
  Connection connection_;
  ConnectFlow connectFlow_{*this};
  SignInAnswers signInAnswers_{*this};
  // The registration for "vl.network.changed"; ends with the link.
  QMetaObject::Connection networkObserver_;
};

}  // namespace vl::app
