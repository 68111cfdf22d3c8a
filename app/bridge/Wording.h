// Texts that name the platform, reworded once for Linux builds.
#pragma once

#include <QString>

namespace vl::app {

enum class Wording {
  thisComputer,         // the computer the app runs on, reached without SSH
  keyringError,         // a failed keyring call; %1 is its status
  syncFolderNotChosen,  // the vault sync has nowhere to sync to
  importedKeyNote,      // where an imported private key is kept
  localHostFooter,      // what the entry of this computer stands for
  sandboxNoLocalShell,  // This Computer asked for inside a sandbox, which cannot run its shell
  // the vault key taken to a second computer through the sync folder
  vaultKeyRow,             // the settings row that opens the sheet
  vaultKeySealIntro,       // the sealing form's explanation
  vaultKeyOpenIntro,       // the opening form's explanation
  vaultKeyPassphrase,
  vaultKeyPassphraseAgain,
  vaultKeySealAction,
  vaultKeyOpenAction,
  vaultKeyTooShort,
  vaultKeyDiffer,
  vaultKeyReplaces,
  vaultKeySealed,
  vaultKeyWrongPassphrase,
  vaultKeyDamaged,
  vaultKeyKeptOwn,
  alertsFooter,         // what the settings page's alerts do
  appLockFooter,        // what the app lock asks for
  syncHeader,           // the settings page's sync section
  syncFooter,           // how hosts sync between computers
  useThisComputer,      // the first-run view's choice of this computer
  codeOnThisComputer,   // the first-run view's header of that choice
  welcomeKeyNote,       // the first-run view's word on this device's key
  welcomeHomeComputer,  // the first-run view's help for a computer at home
  noUpdater,            // the update check of a build that updates through the system
  vaultKeySynced,       // the vault self test's line on where the vault key is kept
  chatDetailsHelp,      // the chat screen's button that shows or hides the details panel
  // what a click does, said with the mouse in mind
  addProjectReposFooter,   // the add-project sheet's list of the signed-in account's projects
  signInApproveElsewhere,  // the refused sign-in's way in through another device
  signInOrApproveElsewhere,
  snippetsHint,            // the snippets sheet with nothing saved
  launchChipsFooter,       // the launch sheet's Claude option chips
  syncContainerFolder,     // the app's own folder inside the chosen sync folder
};

QString wording(Wording w);

}  // namespace vl::app
