/*
 * Answers a check within the call itself, so a listener must be connected to the signal before
 * checking.
 */
#include "window/Updater.h"

#include "bridge/Wording.h"

namespace vl::app {

namespace {

class PackageManagerUpdater : public Updater {
 public:
  void checkForUpdates() override { emit message(wording(Wording::noUpdater)); }
};

}  // namespace

Updater& Updater::shared() {
  static Updater* const updater = new PackageManagerUpdater;
  return *updater;
}

}  // namespace vl::app
