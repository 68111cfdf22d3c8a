// The surroundings of local shells and commands on This Computer: the user's shell, the
// search path of their login shell (read once per process), and the cleaned environment.
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <map>
#include <optional>

namespace vl::app {

// Variable name to value; names compare exactly.
using Environment = std::map<QString, QString>;

// $HOME when it is set and absolute, else the home folder of the user's passwd entry.
QString homeFolder();
// The current user's login name.
QString userName();
// The passwd entry's shell when it is executable, else /bin/bash when executable, else /bin/sh.
QString userShellPath();
// The search path that the user's login shell sets up, or nothing.
std::optional<QString> loginShellPath();
// The environment of every local shell and command; `terminal` for one on a pseudo-terminal.
Environment shellEnvironment(bool terminal);
// "NAME=value" texts, for a child's environment.
QStringList environmentList(const Environment& env);
// False when the app runs inside a sandbox (Flatpak, Snap, an app sandbox container).
bool isOutsideSandbox();

namespace detail {
// userShellPath's choice for the shell of the passwd entry (empty: no entry).
QString shellChoice(const QString& entryShell);
// The search path used when the login shell gives none.
inline constexpr const char* kDefaultLoginPath = "/usr/bin:/bin:/usr/sbin:/sbin";
inline constexpr std::chrono::milliseconds kLoginProbeLimit{5000};
// The login shell's search path with the user's and the usual package folders put in front.
QString composeSearchPath(const std::optional<QString>& login, const QString& home);
// Runs `shell` as a login shell that prints its PATH; the output when it contains "/".
std::optional<QString> probeLoginPath(const QString& shell, const QString& home, std::chrono::milliseconds limit);
// Forgets the cached search path (tests only: it is otherwise kept for the process's life).
void resetSearchPathCache();
}  // namespace detail

}  // namespace vl::app
