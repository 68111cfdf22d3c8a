// The fs and git tests' view of the shared vlhost test fixture, plus what only they use.
#pragma once

#include <gtest/gtest.h>

#include <sstream>

#include "vlhost_fixture.h"

namespace fsgit_test {

using vlhost_test::Outcome;
using vlhost_test::runProgram;
using vlhost_test::runVlhost;

using vlhost_test::TempDir;

inline void writeFile(const std::string& path, const std::string& data, mode_t mode = 0644) {
  vlhost_test::writeText(path, data, mode);
}

inline std::string readAll(const std::string& path) { return vlhost_test::readText(path); }

// A failure reply with exit status 1, its code and (when given) its error text.
inline void expectFailureReply(const Outcome& r, const std::string& code, const std::string& error) {
  EXPECT_EQ(r.status, 1) << r.out;
  nlohmann::json j = r.reply();
  EXPECT_EQ(j.value("code", ""), code) << r.out;
  if (!error.empty()) {
    EXPECT_EQ(j.value("error", ""), error) << r.out;
  }
}

inline mode_t modeOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace fsgit_test
