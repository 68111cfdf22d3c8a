/*
 * Drives a passphrase form that either seals this computer's key or opens the one on offer. The
 * form is chosen once, from the share's offer at construction, and the texts and checks follow it.
 * The setters store what is typed; run() checks it, marks the sheet busy, awaits the share and
 * turns the result into an error, a done text or closed(). What is typed is wiped after a success
 * and on cancel.
 */
#include "vaultkey/VaultKeySheet.h"

#include <QPointer>

#include "bridge/Wording.h"
#include "store/VaultKeyShare.h"

namespace vl::app {

namespace {

// What was typed goes; a copy that the text shared is left to its owner.
void wipe(QString& text) {
  if (!text.isEmpty()) text.fill(QChar(0));
  text.clear();
}

}  // namespace

VaultKeySheet::VaultKeySheet(VaultKeyShare& share, QObject* parent)
    : QObject(parent), share_(share), opening_(share.offerOpen()) {
  // replaces() reads the share directly, so a key arriving in the folder must be passed on as
  // changed() for bindings to look again.
  connect(&share_, &VaultKeyShare::sealedKeyPresentChanged, this, &VaultKeySheet::changed);
  if (!share_.folder()) error_ = wording(Wording::syncFolderNotChosen);
}

VaultKeySheet::~VaultKeySheet() { clearFields(); }

QString VaultKeySheet::explanation() const {
  return wording(opening_ ? Wording::vaultKeyOpenIntro : Wording::vaultKeySealIntro);
}
QString VaultKeySheet::passphraseLabel() const { return wording(Wording::vaultKeyPassphrase); }
QString VaultKeySheet::againLabel() const { return wording(Wording::vaultKeyPassphraseAgain); }
QString VaultKeySheet::actionLabel() const {
  return wording(opening_ ? Wording::vaultKeyOpenAction : Wording::vaultKeySealAction);
}
QString VaultKeySheet::replaceNote() const { return wording(Wording::vaultKeyReplaces); }

void VaultKeySheet::setPassphrase(const QString& v) {
  if (v == passphrase_) return;
  wipe(passphrase_);
  passphrase_ = v;
  emit changed();
}

void VaultKeySheet::setAgain(const QString& v) {
  if (v == again_) return;
  wipe(again_);
  again_ = v;
  emit changed();
}

bool VaultKeySheet::replaces() const { return !opening_ && !ended_ && share_.sealedKeyPresent(); }

bool VaultKeySheet::canSubmit() const { return !busy_ && !ended_ && !passphrase_.isEmpty(); }

void VaultKeySheet::clearFields() {
  wipe(passphrase_);
  wipe(again_);
}

QCoro::Task<void> VaultKeySheet::run() {
  if (!canSubmit()) co_return;
  if (!opening_) {
    std::optional<QString> refusal;
    // Counts code points, not UTF-16 units: ten letters and one emoji have size() 12 but count as
    // 11, and are refused.
    if (passphrase_.toUcs4().size() < kMinimumLength)
      refusal = wording(Wording::vaultKeyTooShort);
    else if (passphrase_ != again_)
      refusal = wording(Wording::vaultKeyDiffer);
    if (refusal) {
      error_ = *refusal;
      emit changed();
      emit finished();
      co_return;
    }
  }
  // The sheet may be destroyed while the share works. This pointer lives in the coroutine's frame,
  // so it can still be tested after each co_await, before a member is touched.
  const QPointer<VaultKeySheet> self(this);
  busy_ = true;
  error_.clear();
  emit changed();
  if (!opening_) {
    const std::optional<QString> failure = co_await share_.seal(passphrase_);
    if (!self) co_return;
    busy_ = false;
    if (failure) {
      error_ = *failure;
    } else {
      clearFields();
      done_ = wording(Wording::vaultKeySealed);
      ended_ = true;
    }
    emit changed();
    emit finished();
    co_return;
  }
  const VaultKeyShare::OpenResult result = co_await share_.open(passphrase_);
  if (!self) co_return;
  busy_ = false;
  switch (result.outcome) {
    case VaultKeyShare::Outcome::opened:
    case VaultKeyShare::Outcome::sameKey:
      clearFields();
      emit changed();
      emit finished();
      emit closed();
      co_return;
    // Unlike the two cases above, the sheet stays up to show result.text, and ended_ bars another
    // submit.
    case VaultKeyShare::Outcome::keptOwn:
      clearFields();
      ended_ = true;
      break;
    // The passphrase stays in its field, so it can be corrected and submitted again.
    case VaultKeyShare::Outcome::wrongPassphrase:
    case VaultKeyShare::Outcome::damaged:
    case VaultKeyShare::Outcome::failed:
      break;
  }
  error_ = result.text;
  emit changed();
  emit finished();
}

void VaultKeySheet::cancel() {
  if (opening_) share_.decline();
  clearFields();
  emit closed();
}

}  // namespace vl::app
