// Tests of programs that run in a network namespace of their own (netns_main.cpp).
#pragma once

#include <string>

namespace nstest {
// Empty when the program runs in its own namespace with loopback up; else why it does not.
const std::string& skipReason();
}  // namespace nstest

// Skips a test that needs the namespace, saying why.
#define NETNS_REQUIRED()                                                   \
  do {                                                                     \
    if (!::nstest::skipReason().empty()) GTEST_SKIP() << ::nstest::skipReason(); \
  } while (0)
