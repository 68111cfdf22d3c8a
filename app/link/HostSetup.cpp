#include "link/HostSetup.h"

#include <QLoggingCategory>
#include <QPointer>

#include <exception>
#include <utility>

#include "link/HelperRunner.h"
#include "link/ReplyReading.h"
#include "link/TextEnd.h"
#include "store/Shell.h"

namespace vl::app {

namespace {

Q_LOGGING_CATEGORY(lcChatTerminal, "velmora.link.chatterminal")

// "env set" answers with the names now stored; only that it decodes matters.
struct Names {
  QStringList names;
  static Names fromJson(const Json& v) { return Names{JsonFields(v, "env names").texts("names")}; }
};

// "chats endterminal" answers {"ok": true}; only that it decodes matters.
struct Ended {
  bool ok = false;
  static Ended fromJson(const Json& v) { return Ended{JsonFields(v, "chat terminal end").boolean("ok")}; }
};

}  // namespace

void SetupActions::setBusy(std::optional<QString> text) {
  if (busy_ == text) return;
  busy_ = std::move(text);
  emit link_.busyChanged();
}

void SetupActions::setMessage(std::optional<QString> text) {
  if (message_ == text) return;
  message_ = std::move(text);
  emit link_.setupMessageChanged();
}

QCoro::Task<void> SetupActions::showAndReread(std::optional<QString> problem) {
  if (problem) setMessage(std::move(problem));
  link_.setHostInfo(std::nullopt);
  co_await link_.refresh();
}

QString installFailureText(const ExecResult& result) {
  const QString& output = result.stderrText.isEmpty() ? result.stdoutText : result.stderrText;
  return QString::fromLatin1(kInstallDidNotFinish) + lastCharacters(output.trimmed(), kInstallOutputTail);
}

QCoro::Task<void> SetupActions::installProvider(ProviderPack pack) {
  // Nothing else sets busy: it stands for the one install this link runs.
  if (busy_) co_return;
  // The actions live as long as their link.
  QPointer<HostLink> self(&link_);
  setBusy(QString::fromLatin1(kInstallingPrefix) + pack.name);
  setMessage(std::nullopt);
  std::optional<QString> problem;
  try {
    const HostLink::Connection conn = co_await link_.connection();
    // A login shell, so the provider's installer finds what the user's profile sets up;
    // the host agent is not needed for it.
    const ExecResult result =
        co_await conn->exec(QStringLiteral("bash -lc ") + q(pack.install), std::nullopt, kProviderInstallTimeoutMs);
    if (result.exitCode != 0) problem = installFailureText(result);
  } catch (...) {
    problem = failureText(std::current_exception());
  }
  if (!self) co_return;
  // The page shows the new tool once the info is read again.
  co_await showAndReread(std::move(problem));
  if (!self) co_return;
  setBusy(std::nullopt);
}

QCoro::Task<void> SetupActions::storeSecret(QString name, QString value) {
  QPointer<HostLink> self(&link_);
  setMessage(std::nullopt);
  // "env set" reads one pair per line: a line break inside the name or the value would
  // store whatever follows it as a pair of its own (PATH, say), so such a pair never leaves.
  auto breaksLine = [](const QString& s) { return s.contains(u'\n') || s.contains(u'\r'); };
  const bool oneLine = !breaksLine(name) && !breaksLine(value);
  // The pair goes over stdin, never into the command line; the host agent checks both.
  QByteArray line = oneLine ? (name + u'=' + value).toUtf8() + '\n' : QByteArray();
  value.clear();
  std::optional<QString> problem;
  if (!oneLine) {
    problem = QString::fromLatin1(kInvalidSecretText);
  } else {
    try {
      co_await link_.helper<Names>(QStringLiteral("env set"), std::move(line), kStoreSecretTimeoutMs);
    } catch (...) {
      problem = failureText(std::current_exception());
    }
  }
  if (!self) co_return;
  // The stored key names shown come from the server's info.
  co_await showAndReread(std::move(problem));
}

QCoro::Task<void> SetupActions::endTerminal(QString agentId) {
  try {
    co_await link_.helper<Ended>(QStringLiteral("chats endterminal -agent ") + q(agentId), std::nullopt,
                                 kEndTerminalTimeoutMs);
  } catch (...) {
    // A session already gone or a server out of reach: nothing to tell the user, only the
    // log, which gets the agent id and the failure's description and nothing else.
    qCWarning(lcChatTerminal).noquote() << "ending the chat terminal of" << agentId
                                        << "failed:" << failureText(std::current_exception());
  }
}

}  // namespace vl::app
