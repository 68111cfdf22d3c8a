// Texts that name the platform, reworded once for Linux builds.
#pragma once

#include <QString>

namespace vl::app {

enum class Wording {
  thisComputer,  // the computer the app runs on, reached without SSH
};

QString wording(Wording w);

}  // namespace vl::app
