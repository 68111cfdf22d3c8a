// The app's name, version and organisation. Qt places the settings file by the last two
// names ("<config>/<organisation>/<application>.conf"), and the settings' About page shows
// the version.
#pragma once

#include <QString>

namespace vl::app {

// Once, right after the application object is made and before anything reads the settings.
void setApplicationIdentity();

// Earlier builds named no organisation, so Qt put their settings under this folder.
inline constexpr const char* kUnnamedOrganization = "Unknown Organization";

// Moves the settings file that an earlier build wrote below `configDir` (the XDG config
// folder) under the unnamed organisation to `settingsFile`, where the settings live now,
// unless a file is there already. True when one was moved.
bool moveSettingsOfUnnamedOrganization(const QString& configDir, const QString& settingsFile);

}  // namespace vl::app
