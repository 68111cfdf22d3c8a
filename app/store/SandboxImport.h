// The one-time take-over of a sandboxed (Flatpak) edition's data: its vault folder and its
// settings come over into this edition's places, once, the first time the app runs outside
// the sandbox. The sandbox's own files are never changed.
#pragma once

#include <QSettings>
#include <QString>

#include <functional>

namespace vl::app {

// The setting that records that the take-over is done or was found to be unneeded.
inline constexpr const char* kSandboxImportedKey = "migration.sandboxImported";

struct SandboxImportPaths {
  QString appId;        // the app's id; empty: there is no sandboxed edition to take over
  QString oldFolder;    // the sandboxed edition's vault folder
  QString oldSettings;  // its settings file (QSettings INI)
  QString dataRoot;     // the folder that holds this edition's vault folder "Velmora"
  // Renames a folder within dataRoot; empty: rename(2). Tests replace it to make a move fail.
  std::function<bool(const QString& from, const QString& to)> moveFolder;
};

// The Flatpak layout for the app id: ~/.var/app/<app id>/data/Velmora, the settings file of
// this edition under ~/.var/app/<app id>/config, and the XDG data folder.
SandboxImportPaths flatpakImportPaths(const QString& appId);

// Runs the take-over for those paths, with `settings` as this edition's settings (the flag
// and the copied values go there). Never fails to its caller: a failed attempt leaves the
// flag unset, so the next start tries again.
void importSandboxContainer(const SandboxImportPaths& paths, QSettings& settings);
// The same for the app's own id, Flatpak paths and settings.
void importSandboxContainer();

}  // namespace vl::app
