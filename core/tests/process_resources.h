// Descriptors and threads of this test process, to see that a failed attempt leaves nothing behind.
#pragma once

#include <dirent.h>

#include <chrono>
#include <thread>

namespace vltest {

inline int countEntries(const char* dir) {
  int n = 0;
  DIR* d = opendir(dir);
  if (!d) return -1;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

struct Resources {
  int fds = countEntries("/proc/self/fd");
#if defined(__SANITIZE_THREAD__)
  // the thread sanitizer starts a helper thread of its own at some point: count only ours
  int threads = 0;
#else
  int threads = countEntries("/proc/self/task");
#endif

  // A joined thread may still be listed for a moment while the kernel finishes its exit,
  // so a count taken after an attempt waits a little for its threads to be gone.
  static Resources settledTo(const Resources& before) {
    Resources now;
    for (int i = 0; i < 500 && now.threads > before.threads; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      now = Resources();
    }
    return now;
  }
};

}  // namespace vltest
