/*
 * Turns a Wording id into the text the user reads. A constant table pairs ids with UTF-8 literals,
 * and wording() walks it from the top until an id matches. The table is fixed at compile time, so
 * calls share no mutable state and may come from any thread. Texts go out as written: a
 * placeholder such as %1 is left for the caller to fill.
 */
#include "bridge/Wording.h"

namespace vl::app {
namespace {

// One row of the table. Rows are found by id, not by position, so their order is free; of two rows
// with the same id, the second would never be reached. A new enumerator needs its own row here,
// and the compiler does not point out one that is absent.
struct Entry {
  // Points at a string literal, which lives as long as the program, so nothing owns or frees it.
  // Some endings and marks carry meaning: vaultKeySynced ends in a colon and a space so that a
  // value can follow directly.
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
    {Wording::vaultKeyRow, "Use on another computer\u2026"},
    {Wording::vaultKeySealIntro,
     "Another Linux computer can read your saved hosts once it has this vault key. Choose a passphrase: the key "
     "goes into your sync folder, locked with it. The passphrase is not stored; type it once on the other computer."},
    {Wording::vaultKeyOpenIntro,
     "Your sync folder holds the vault key of another computer. Type its passphrase to read your saved hosts here."},
    {Wording::vaultKeyPassphrase, "Passphrase"},
    {Wording::vaultKeyPassphraseAgain, "Passphrase again"},
    {Wording::vaultKeySealAction, "Put key in sync folder"},
    {Wording::vaultKeyOpenAction, "Open"},
    {Wording::vaultKeyTooShort, "Use at least 12 characters."},
    {Wording::vaultKeyDiffer, "The two passphrases differ."},
    {Wording::vaultKeyReplaces, "This replaces the key already in the sync folder."},
    {Wording::vaultKeySealed, "The key is in the sync folder."},
    {Wording::vaultKeyWrongPassphrase, "That passphrase does not open the key."},
    {Wording::vaultKeyDamaged, "The key in the sync folder is damaged. Put it there again from the other computer."},
    {Wording::vaultKeyKeptOwn,
     "This computer has saved hosts of its own, so it keeps its own key. Hosts saved with the other key cannot be "
     "read here."},
    {Wording::alertsFooter,
     "Tells you when Claude finishes or needs your OK in a chat you are not looking at. Works while the app is "
     "open, including in the background."},
    {Wording::appLockFooter, "Asks for your password when the app opens and after time away."},
    {Wording::syncHeader, "Sync"},
    {Wording::syncFooter,
     "Your hosts sync across your devices through a folder that you keep in sync. They are encrypted on this "
     "device first. Passwords and device keys never sync."},
    {Wording::useThisComputer, "Use this computer"},
    {Wording::codeOnThisComputer, "Code on this computer"},
    {Wording::welcomeKeyNote,
     "This device gets its own key, kept in your keyring. Nothing goes anywhere except your server."},
    {Wording::welcomeHomeComputer,
     "A computer at home: turn on its SSH server (on Debian or Ubuntu, install openssh-server). Then enter that "
     "computer's name and your user name on it above."},
    {Wording::noUpdater,
     "This build has no updater of its own. Updates come through your system's package manager."},
    {Wording::vaultKeySynced, "vault key in synced keyring: "},
    {Wording::chatDetailsHelp, "Show or hide chat details (Ctrl+Alt+I)"},
    {Wording::addProjectReposFooter, "Click one to copy it onto this server. Private projects stay private."},
    {Wording::signInApproveElsewhere, "Open Velmora on a device that is already in and choose Approve."},
    {Wording::signInOrApproveElsewhere, "Or open Velmora on a device that is already in and choose Approve."},
    {Wording::snippetsHint, "Save a command or message you use often. It then sits in the menu, one click away."},
    {Wording::launchChipsFooter,
     "Click one to add it, click again to remove it. Added every time Claude starts, in chats and in the terminal."},
    {Wording::syncContainerFolder, "Velmora"},
};

}  // namespace

// Each call builds a new QString. Decoding as UTF-8 matters for the ellipsis in vaultKeyRow: three
// bytes in the literal, one character in the result.
QString wording(Wording w) {
  for (const Entry& e : kWordings)
    if (e.id == w) return QString::fromUtf8(e.text);
  // Reached only by an id without a row; the null string then shows as blank text, not as an
  // error.
  return QString();
}

}  // namespace vl::app
