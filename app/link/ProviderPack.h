// The coding-agent providers the app knows: how each is installed on a server, how the user
// signs in to it and which environment variables carry its key or token.
#pragma once

#include <QList>
#include <QString>

#include <cstddef>
#include <optional>

namespace vl::app {

struct ProviderPack {
  QString id;            // key of the server's tool and sign-in reports
  QString name;          // shown while it installs
  QString vendor;
  QString install;       // the shell command that installs its command-line tool on a server
  QString loginCommand;  // run in a sign-in terminal on the server
  QString loginHint;
  QString apiKeyName;
  std::optional<QString> tokenName;  // the variable for the token loginCommand prints, if any
  bool simpleView = false;

  bool operator==(const ProviderPack&) const = default;

  // Every provider, in display order; the same for the whole process.
  static const QList<ProviderPack>& all();
};
size_t qHash(const ProviderPack& p, size_t seed = 0);

// The install lines. Each downloads the vendor's script whole, over HTTPS only (also after
// redirects), before a shell runs it: a download cut short must not run half a script. The
// script is removed afterwards and the line exits with the download's or the script's status.
inline constexpr const char* kClaudeCodeInstall =
    "tmp=$(mktemp) && curl --proto '=https' --proto-redir '=https' --tlsv1.2 -fsSL https://claude.ai/install.sh "
    "-o \"$tmp\" && bash \"$tmp\"; rc=$?; rm -f \"$tmp\"; exit $rc";
inline constexpr const char* kCodexInstall =
    "tmp=$(mktemp) && curl --proto '=https' --proto-redir '=https' --tlsv1.2 -fsSL "
    "https://chatgpt.com/codex/install.sh -o \"$tmp\" && sh \"$tmp\"; rc=$?; rm -f \"$tmp\"; exit $rc";

}  // namespace vl::app
