// Loads the device key through the desktop keyring and prints its public key, for the test
// that checks a second process gets the same key.
//
//   device_key_probe            one load, the public key on stdout
//   device_key_probe --session  inside a private D-Bus session: unlocks a fresh keyring, then
//                               runs two separate probes and prints their lines
#include <QCoreApplication>

#include <cstdio>

#include "KeyringProbeSession.h"
#include "store/DeviceKey.h"

using namespace vl::app;

namespace {

int probeOnce() {
  try {
    const LoadedDeviceKey key = loadDeviceKey(false);
    std::printf("%s\n", key.publicKey.toLatin1().constData());
    return 0;
  } catch (const DeviceKeyError& e) {
    std::fprintf(stderr, "%s\n", e.description().toUtf8().constData());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc > 1 && QByteArray(argv[1]) == "--session") return keyringprobe::probeTwiceInFreshKeyring();
  return probeOnce();
}
