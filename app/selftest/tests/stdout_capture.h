// Standard output into a file while alive: the self tests write to descriptor 1.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "process.h"
#include "temp_dir.h"

namespace selftesttest {

class StdoutCapture {
 public:
  StdoutCapture() : saved_(::dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    const int fd = ::open(dir_.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  ~StdoutCapture() { restore(); }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Everything written so far; output goes back to where it went before.
  std::string text() {
    restore();
    return vltest::readFile(dir_.file("out"));
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  vltest::TempDir dir_{"vl-selftest-out"};
  int saved_;
};

}  // namespace selftesttest
