// The process-wide network watch stops with the application object: its thread is gone
// before exit runs, where a thread still running has corrupted the heap. A program of its
// own, since the application object of the other tests lives until their main returns.
#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "link/NetworkWatch.h"

namespace {

// Threads of this process with the watch's name; the kernel keeps 15 bytes of it.
int watchThreads() {
  const std::string name = std::string(vl::app::NetworkWatch::kThreadName).substr(0, 15);
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++n;
  }
  return n;
}

bool waitFor(int count) {
  for (int i = 0; i < 500; ++i) {
    if (watchThreads() == count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  {
    QCoreApplication app(argc, argv);
    vl::app::NetworkWatch::shared().start();
    QCoreApplication::processEvents();
    if (!waitFor(1)) {
      std::fprintf(stderr, "the watch thread did not start\n");
      return 1;
    }
  }
  if (!waitFor(0)) {
    std::fprintf(stderr, "the watch thread outlived the application object\n");
    return 1;
  }
  std::printf("the watch thread ended with the application object\n");
  return 0;
}
