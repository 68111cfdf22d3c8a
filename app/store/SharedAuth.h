// The app lock's process-wide authentication context and its locked flag. The context is
// an opaque token here: this computer checks its owner with PAM, which leaves no context
// behind, but the device key and the lock share the slot as they would share one. The lock
// itself (AppLock, app/lock) is the only writer; every function is safe from any thread.
#pragma once

#include <QByteArray>

namespace vl::app::sharedauth {

// The stored token; a fresh one is made and stored when none is. Never empty.
QByteArray sharedAuthContext();
// A successful unlock stores the token it used.
void storeAuthContext(const QByteArray& token);
// The lock after a long absence drops the token.
void invalidateAuthContext();

// Set while the app is locked; the device key's presence signer declines meanwhile.
void setLocked(bool locked);
bool isLocked();

}  // namespace vl::app::sharedauth
