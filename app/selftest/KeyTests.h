// The self tests that need no server: the device key ("--selftest-key"), the line this
// computer installs on a server ("--selftest-keyline") and the sealed vault
// ("--selftest-vault"). All three run on the run's own thread without awaiting.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

namespace vl::app::SelfTest {

// The message the key test signs, and the comment of its line.
inline constexpr const char* kKeyTestMessage = "velmora";
inline constexpr const char* kKeyTestComment = "vl-selftest";

// Whether `signature` (raw r‖s, 64 bytes) is a valid P-256 ECDSA signature over SHA-256 of
// `message` by the key of `point` (the 65-byte uncompressed X9.63 form). Throws KeyError
// when the point or the signature cannot be made into OpenSSL's objects.
bool verifyP256(const QByteArray& point, const QByteArray& signature, const QByteArray& message);

QCoro::Task<bool> key(QStringList arguments);
QCoro::Task<bool> keyLine(QStringList arguments);
QCoro::Task<bool> vault(QStringList arguments);

}  // namespace vl::app::SelfTest
