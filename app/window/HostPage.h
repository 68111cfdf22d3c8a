// The server page's former name, kept while callers move to HostDetailView.
#pragma once

#include "window/HostDetailView.h"

namespace vl::app {
using HostPage = HostDetailView;
}  // namespace vl::app
