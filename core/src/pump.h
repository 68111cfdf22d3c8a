#pragma once
// Moves bytes between two non-blocking descriptors on an I/O loop, with a
// buffer per direction; stamps an activity clock for bytes coming from `a`.
#include <memory>
#include <string>

#include "connection.h"

namespace vl {

class FdPump {
 public:
  // `a` is the far side (the network), `b` the socketpair end next to libssh. Takes both.
  FdPump(IoLoop& loop, int a, int b, std::shared_ptr<Activity> activity);
  ~FdPump();  // closes both descriptors (loop thread)
  // Passes what libssh wrote last (its goodbye) to the far side, briefly, then closes both.
  void drain();

 private:
  struct Dir {
    std::string buf;
    size_t off = 0;
    bool eof = false;  // source ended
  };
  void onReady(int fd, short rev);
  void finish();
  IoLoop& loop_;
  int a_, b_;
  std::shared_ptr<Activity> activity_;
  Dir ab_, ba_;
  uint64_t wa_ = 0, wb_ = 0;
  bool done_ = false;
};

}  // namespace vl
