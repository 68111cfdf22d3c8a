#include "bridge/LocalEnv.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "bridge/ChildProcess.h"
#include "vlproc/search.h"

namespace vl::app {
namespace {

std::mutex& cacheLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::optional<QString>& cachedPath() {
  static std::optional<QString> p;
  return p;
}

bool executable(const QString& path) {
  if (path.isEmpty()) return false;
  const QByteArray p = path.toLocal8Bit();
  struct stat st;
  return ::stat(p.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.constData(), X_OK) == 0;
}

// The passwd entry of the real user, copied out.
struct PasswdEntry {
  bool found = false;
  QString name, dir, shell;
};
PasswdEntry passwdEntry() {
  PasswdEntry e;
  struct passwd pw, *res = nullptr;
  char buf[16384];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &res) == 0 && res) {
    e.found = true;
    e.name = QString::fromLocal8Bit(pw.pw_name ? pw.pw_name : "");
    e.dir = QString::fromLocal8Bit(pw.pw_dir ? pw.pw_dir : "");
    e.shell = QString::fromLocal8Bit(pw.pw_shell ? pw.pw_shell : "");
  }
  return e;
}

Environment processEnvironment() {
  Environment env;
  for (const std::string& e : vl::proc::currentEnvironment()) {
    const size_t eq = e.find('=');
    if (eq == std::string::npos) continue;
    env[QString::fromLocal8Bit(e.data(), static_cast<qsizetype>(eq))] =
        QString::fromLocal8Bit(e.data() + eq + 1, static_cast<qsizetype>(e.size() - eq - 1));
  }
  return env;
}

// Inherited variables that describe the app's own launch and must not reach its children.
bool scrubbed(const QString& name) {
  return name.startsWith(QLatin1String("__CF")) || name.startsWith(QLatin1String("XPC_")) ||
         name == QLatin1String("APP_SANDBOX_CONTAINER_ID") || name == QLatin1String("DESKTOP_STARTUP_ID") ||
         name == QLatin1String("XDG_ACTIVATION_TOKEN");
}

QString searchPath(const QString& home) {
  {
    std::lock_guard<std::mutex> g(cacheLock());
    if (cachedPath()) return *cachedPath();
  }
  // Composed without the lock: the login shell may take seconds.
  QString path = detail::composeSearchPath(loginShellPath(), home);
  std::lock_guard<std::mutex> g(cacheLock());
  cachedPath() = path;
  return path;
}

}  // namespace

QString homeFolder() {
  const char* h = std::getenv("HOME");
  if (h && h[0] == '/') return QString::fromLocal8Bit(h);
  PasswdEntry e = passwdEntry();
  if (e.found && !e.dir.isEmpty()) return e.dir;
  return QStringLiteral("/");
}

QString userName() {
  PasswdEntry e = passwdEntry();
  if (e.found && !e.name.isEmpty()) return e.name;
  return QString::fromLocal8Bit(std::getenv("USER") ? std::getenv("USER") : "");
}

QString userShellPath() {
  PasswdEntry e = passwdEntry();
  return detail::shellChoice(e.found ? e.shell : QString());
}

std::optional<QString> loginShellPath() {
  return detail::probeLoginPath(userShellPath(), homeFolder(), detail::kLoginProbeLimit);
}

Environment shellEnvironment(bool terminal) {
  const QString home = homeFolder();
  const QString path = searchPath(home);
  Environment env = processEnvironment();
  for (auto it = env.begin(); it != env.end();) it = scrubbed(it->first) ? env.erase(it) : std::next(it);
  const QString user = userName();
  env[QStringLiteral("PATH")] = path;
  env[QStringLiteral("HOME")] = home;
  env[QStringLiteral("USER")] = user;
  env[QStringLiteral("LOGNAME")] = user;
  env[QStringLiteral("SHELL")] = userShellPath();
  if (!env.count(QStringLiteral("LANG"))) env[QStringLiteral("LANG")] = QStringLiteral("en_US.UTF-8");
  if (terminal) {
    env[QStringLiteral("TERM")] = QStringLiteral("xterm-256color");
    env[QStringLiteral("COLORTERM")] = QStringLiteral("truecolor");
  }
  return env;
}

QStringList environmentList(const Environment& env) {
  QStringList out;
  out.reserve(static_cast<qsizetype>(env.size()));
  for (const auto& [name, value] : env) out << name + QLatin1Char('=') + value;
  return out;
}

bool isOutsideSandbox() {
  for (const char* v : {"APP_SANDBOX_CONTAINER_ID", "FLATPAK_ID", "SNAP"})
    if (std::getenv(v)) return false;
  return ::access("/.flatpak-info", F_OK) != 0;
}

namespace detail {

QString shellChoice(const QString& entryShell) {
  if (executable(entryShell)) return entryShell;
  return executable(QStringLiteral("/bin/bash")) ? QStringLiteral("/bin/bash") : QStringLiteral("/bin/sh");
}

QString composeSearchPath(const std::optional<QString>& login, const QString& home) {
  const QStringList pieces = login.value_or(QString::fromLatin1(kDefaultLoginPath)).split(QLatin1Char(':'), Qt::SkipEmptyParts);
  const QStringList candidates = {home + QStringLiteral("/.local/bin"), QStringLiteral("/opt/homebrew/bin"),
                                  QStringLiteral("/opt/homebrew/sbin"), QStringLiteral("/usr/local/bin")};
  QStringList parts;
  for (const QString& c : candidates)
    if (!pieces.contains(c)) parts << c;
  parts << pieces;
  return parts.join(QLatin1Char(':'));
}

std::optional<QString> probeLoginPath(const QString& shell, const QString& home, std::chrono::milliseconds limit) {
  ChildSpec spec;
  spec.path = shell.toStdString();
  spec.argv = {spec.path, "-l", "-c", "printf '%s' \"$PATH\""};
  spec.env = vl::proc::currentEnvironment();
  spec.cwd = home.toStdString();
  spec.in = ChildSpec::Stream::nullDevice;
  spec.out = ChildSpec::Stream::pipe;
  spec.err = ChildSpec::Stream::nullDevice;
  BoundedRun run;
  try {
    ChildProcess child = ChildProcess::launch(spec);
    run = runBounded(child, QByteArray(), limit);
  } catch (const LaunchError&) {
    return std::nullopt;
  }
  const QString text = decodeChildText(run.out).trimmed();
  if (text.contains(QLatin1Char('/'))) return text;
  return std::nullopt;
}

void resetSearchPathCache() {
  std::lock_guard<std::mutex> g(cacheLock());
  cachedPath().reset();
}

}  // namespace detail
}  // namespace vl::app
