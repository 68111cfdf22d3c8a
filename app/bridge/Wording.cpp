#include "bridge/Wording.h"

namespace vl::app {
namespace {

struct Entry {
  Wording id;
  const char* text;
};

// The one table of Linux wordings.
constexpr Entry kWordings[] = {
    {Wording::thisComputer, "This Computer"},
    {Wording::keyringError, "Keyring error %1."},
    {Wording::syncFolderNotChosen, "Choose a sync folder in Settings to sync."},
    {Wording::importedKeyNote, "Stays in this device's keyring. It is not synced."},
    {Wording::localHostFooter, "Terminals and Claude run right on this computer, as you."},
    {Wording::sandboxNoLocalShell,
     "The sandboxed version cannot run a shell on this computer. Use the regular version, or connect to this "
     "computer as a server."},
    {Wording::alertsFooter,
     "Tells you when Claude finishes or needs your OK in a chat you are not looking at. Works while the app is "
     "open, including in the background."},
    {Wording::appLockFooter, "Asks for your password when the app opens and after time away."},
    {Wording::syncHeader, "Sync"},
    {Wording::syncFooter,
     "Your hosts sync across your devices through a folder that you keep in sync. They are encrypted on this "
     "device first. Passwords and device keys never sync."},
};

}  // namespace

QString wording(Wording w) {
  for (const Entry& e : kWordings)
    if (e.id == w) return QString::fromUtf8(e.text);
  return QString();
}

}  // namespace vl::app
