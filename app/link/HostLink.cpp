/*
 * Keeps one server's connection state and page data, and drops the connection when a check after a
 * network change fails. Setters pass through publish, which stores a value and signals only on a
 * real change, so pages can bind to the signals. A network change starts probeConnection, which
 * races a trivial remote command against a timer; a failure leads to dropConnection, which closes
 * the forwards, then the connection, and then tells the sessions. Work that outlives a call holds
 * the link through a QPointer, because the link may be deleted while a coroutine is suspended.
 */
#include "link/HostLink.h"

#include <QCoreApplication>

#include <coroutine>
#include <vector>

#include "bridge/VLError.h"
#include "link/HelperError.h"
#include "link/NetworkWatch.h"
#include "link/NotificationBus.h"
#include "store/Clock.h"
#include "store/DeviceKey.h"
#include "store/HostStore.h"
#include "store/UserSettings.h"
#include "vl_core.h"

namespace vl::app {

namespace {
constexpr const char* kNeedsTrust = "Confirm this host's identity first.";

// False when the value was there already.
template <typename T, typename Signal>
bool publish(HostLink* link, T& field, T value, Signal changed) {
  // The field is replaced before the signal goes out, so a slot that reads the getter sees the new
  // value. Setting an equal value stays silent.
  if (field == value) return false;
  field = std::move(value);
  emit(link->*changed)();
  return true;
}
}  // namespace

// Private, so that only the factories below pair a kind with its payload and a state cannot carry,
// say, a message without having failed.
HostLinkState::HostLinkState(Kind kind, std::optional<HostKeyInfo> key, std::optional<SignInHelp> help, QString message)
    : kind_(kind), hostKey_(std::move(key)), help_(std::move(help)), message_(std::move(message)) {}
HostLinkState HostLinkState::confirmHostKey(HostKeyInfo presented) {
  return {Kind::confirmHostKey, std::move(presented), std::nullopt, QString()};
}
HostLinkState HostLinkState::hostKeyChanged(std::optional<HostKeyInfo> presented) {
  return {Kind::hostKeyChanged, std::move(presented), std::nullopt, QString()};
}
HostLinkState HostLinkState::signInRefused(SignInHelp help) {
  return {Kind::signInRefused, std::nullopt, std::move(help), QString()};
}
HostLinkState HostLinkState::failed(QString message) {
  return {Kind::failed, std::nullopt, std::nullopt, std::move(message)};
}
HostLinkState HostLinkState::idle() { return {}; }
HostLinkState HostLinkState::connecting() { return {Kind::connecting, std::nullopt, std::nullopt, QString()}; }
HostLinkState HostLinkState::connected() { return {Kind::connected, std::nullopt, std::nullopt, QString()}; }

QString LinkError::description() const { return QString::fromLatin1(kNeedsTrust); }
// Points to a constant with static lifetime, so the text stays valid after the exception object is
// gone.
const char* LinkError::what() const noexcept { return kNeedsTrust; }

// Rethrows to recover the concrete type, so `failure` must not be null. The specific types come
// before std::exception, whose handler would otherwise take a LinkError first.
QString failureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const HelperError& e) {
    return e.description();
  } catch (const VLError& e) {
    return e.description();
  } catch (const LinkError& e) {
    return e.description();
  } catch (const DeviceKeyError& e) {
    return e.description();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
  }
  return QString::fromLatin1(texts::kUnknownError);
}

// The probe's exec against its time limit: the first to finish decides. An exec that does
// not come back in time (a connection that stopped answering still has to open its channel,
// which the core bounds only by its much longer open limit) counts as failed and is left to
// end on the core queue.
struct HostLink::ProbeRace {
  bool decided = false;
  bool failed = false;
  // Empty until probeConnection suspends, and emptied again by the one decide() that resumes it.
  std::coroutine_handle<> waiter;
  std::unique_ptr<ClockWait> limit;

  void decide(bool didFail) {
    if (decided) return;
    decided = true;
    failed = didFail;
    if (auto h = std::exchange(waiter, {})) {
      // Resumed from the event loop, not from inside decide(): the timer's callback may be the
      // caller, and the resumed probe destroys that timer.
      QMetaObject::invokeMethod(QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
    }
  }

  struct Wait {
    ProbeRace& race;
    // The exec may have finished before the wait began. Suspending then would hang, because
    // decide() found no waiter and does nothing a second time.
    bool await_ready() const noexcept { return race.decided; }
    void await_suspend(std::coroutine_handle<> h) { race.waiter = h; }
    void await_resume() const noexcept {}
  };
};

HostLink::HostLink(Host host, HostStore& store, Options options, QObject* parent)
    : QObject(parent),
      host_(std::move(host)),
      store_(store),
      clock_(options.clock ? *options.clock : systemClock()),
      healthWatch_(*this, clock_, options.settings, options.notifier) {
  (options.watch ? *options.watch : NetworkWatch::shared()).start();
  // A change of the info can change agentSetup(), so setHostInfo relies on this relay to announce
  // it.
  QObject::connect(this, &HostLink::hostInfoChanged, this, &HostLink::agentSetupChanged);
  // Made with the link as context, so it is never called once the link is gone.
  networkObserver_ = QObject::connect(&NotificationBus::shared(), &NotificationBus::networkChanged, this, [this] {
    // Passed as a parameter, not captured: the coroutine frame keeps its parameters, while
    // captures would die with the temporary lambda at its first suspension.
    QPointer<HostLink> weak(this);
    [](QPointer<HostLink> link) -> QCoro::Task<void> {
      if (link) co_await link->probeConnection();
    }(weak);
  });
}

HostLink::~HostLink() { QObject::disconnect(networkObserver_); }

QCoro::Task<void> HostLink::probeConnection() {
  if (state_.kind() != State::Kind::connected || !connection_) co_return;
  // Remembers which connection is tested. If the link reconnects during the wait, connection_ no
  // longer matches, and the late failure leaves the new connection alone.
  Connection probed = connection_;
  QPointer<HostLink> self(this);
  auto race = std::make_shared<ProbeRace>();
  // The race owns this timer, so a strong pointer here would make a cycle. With a hung exec the
  // timer decides "failed" at 5000 ms, and an exec that succeeds at 7000 ms is ignored.
  race->limit = clock_.after(std::chrono::milliseconds(kProbeTimeoutMs), [weak = std::weak_ptr<ProbeRace>(race)] {
    if (auto r = weak.lock()) r->decide(true);
  });
  // Runs unawaited and shares ownership of the race, so an exec that ends after the probe has
  // returned still writes to a live object.
  [](Connection conn, std::shared_ptr<ProbeRace> r) -> QCoro::Task<void> {
    // Output and exit status do not matter; only a failed run counts.
    bool failed = false;
    try {
      co_await conn->exec(QString::fromLatin1(kProbeCommand), std::nullopt, kProbeTimeoutMs);
    } catch (...) {
      failed = true;
    }
    r->decide(failed);
  }(probed, race);
  co_await ProbeRace::Wait{*race};
  race->limit.reset();
  // The link may have been deleted during the wait; up to here only locals were touched.
  if (!self) co_return;
  if (race->failed && connection_ == probed) dropConnection();
}

// Also works with no connection held: the forwards are still cleared and the loss is still posted.
// The state is settled before the post, so receivers do not find a dead link shown as connected.
void HostLink::dropConnection() {
  portForwards_.closeAll();
  if (connection_) {
    connection_->close();
    connection_.reset();
  }
  if (state_.kind() == State::Kind::connected) setState(State::idle());
  NotificationBus::shared().postConnectionLost(this);
}

// Unlike dropConnection, goes to idle from whatever state the link is in, clearing a shown failure
// too, and posts no lost connection.
void HostLink::disconnect() {
  if (connection_) {
    connection_->close();
    connection_.reset();
  }
  helperInstall_.forget();
  setState(State::idle());
}

void HostLink::setState(State v) { publish(this, state_, std::move(v), &HostLink::stateChanged); }
void HostLink::setRepos(QList<RepoInfo> v) { publish(this, repos_, std::move(v), &HostLink::reposChanged); }
void HostLink::setChats(QList<ChatInfo> v) { publish(this, chats_, std::move(v), &HostLink::chatsChanged); }
void HostLink::setLiveSessions(QSet<QString> v) { publish(this, liveSessions_, std::move(v), &HostLink::liveSessionsChanged); }
void HostLink::setScanning(bool v) { publish(this, scanning_, v, &HostLink::scanningChanged); }
void HostLink::setHostInfo(std::optional<HostInfo> v) {
  // Cleared info is a sign-in or install step, and new info a changed server: what agents
  // said before either no longer counts.
  const bool forget = v != hostInfo_ && !agentSaid_.isEmpty();
  // Must come before publish: its signal is relayed to agentSetupChanged, and listeners would
  // otherwise combine the new info with an agent's old word. Setting equal info again keeps that
  // word.
  if (forget) agentSaid_.clear();
  if (!publish(this, hostInfo_, std::move(v), &HostLink::hostInfoChanged) && forget) emit agentSetupChanged();
}

AgentSetup HostLink::agentSetup(const QString& provider) const {
  const auto said = agentSaid_.constFind(provider);
  // No entry is passed on as nullopt, which is distinct from an agent that said it is signed out
  // (false).
  return agentSetupOf(hostInfo_, provider, said == agentSaid_.cend() ? std::nullopt : std::optional<bool>(*said));
}

void HostLink::noteAgentSignedIn(const QString& provider, bool signedIn) {
  const auto said = agentSaid_.constFind(provider);
  if (said != agentSaid_.cend() && *said == signedIn) return;
  // Taken before the insert so the two results can be compared. The word is stored either way, but
  // the signal goes out only when it alters the setup.
  const AgentSetup before = agentSetup(provider);
  agentSaid_.insert(provider, signedIn);
  if (agentSetup(provider) != before) emit agentSetupChanged();
}

void HostLink::rereadInfo() {
  infoStale_ = true;
  startRefresh();
}

void HostLink::startRefresh() {
  // With the link as context, the queued call is discarded if the link is deleted first.
  QMetaObject::invokeMethod(
      this,
      [this] {
        [](QPointer<HostLink> link) -> QCoro::Task<void> {
          if (link) co_await link->refresh();
        }(QPointer<HostLink>(this));
      },
      Qt::QueuedConnection);
}

void HostLink::saveRecord(Host host) {
  host_ = std::move(host);
  // Saves host_, since `host` has been moved from by now.
  store_.saveHost(host_);
}

void HostLink::setHost(Host host) {
  if (host_ == host) return;
  host_ = std::move(host);
  emit hostChanged();
}

// A record with another id is ignored, so a caller may offer any saved host.
void HostLink::takeLabels(const Host& saved) {
  if (host_.id != saved.id || host_ == saved) return;
  host_.name = saved.name;
  host_.group = saved.group;
  host_.launch = saved.launch;
  host_.projectLaunch = saved.projectLaunch;
  emit hostChanged();
}
void HostLink::setAgents(QMap<QString, QString> v) { publish(this, agents_, std::move(v), &HostLink::agentsChanged); }
void HostLink::setHelperProblem(std::optional<QString> v) {
  publish(this, helperProblem_, std::move(v), &HostLink::helperProblemChanged);
}
// An absent list and an empty one are different values here, so going from one to the other
// signals.
void HostLink::setHealthAttention(std::optional<QStringList> v) {
  publish(this, healthAttention_, std::move(v), &HostLink::healthAttentionChanged);
}

}  // namespace vl::app
