/*
 * Runs a single thread that repeats one turn: queued jobs, due timers, the after-turn hook, then a
 * poll over the watched descriptors and their callbacks. Other threads hand in work or a stop
 * request under mu_ and write to an eventfd, which ends a sleeping poll. Watches and timers have
 * no lock and belong to the loop thread alone. When the loop ends, jobs that never ran are
 * destroyed, which releases callers blocked in call(), and the exit job runs last.
 */
#include "io_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>
#include <vector>

#include "sys_calls.h"

namespace vl {

IoLoop::IoLoop() {
  wakeFd_ = sysEventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // A constructor has no result to return, so the errno is kept for start() to report.
  if (wakeFd_ < 0) wakeErr_ = errno;
}

IoLoop::~IoLoop() {
  stop();
  std::lock_guard<std::mutex> l(joinMu_);
  if (th_.joinable()) {
    // The exit job may drop the last reference to the owner on the loop thread itself, and a
    // thread cannot join itself.
    if (onLoopThread()) th_.detach();
    else th_.join();
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

std::string IoLoop::start(Job afterTurn, Job onExit, Job onFailure) {
  std::string error;
  std::deque<Job> dropped;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (wakeFd_ < 0) {
      error = "eventfd: " + sysErrorText(wakeErr_);
    } else {
      afterTurn_ = std::move(afterTurn);
      onExit_ = std::move(onExit);
      onFailure_ = std::move(onFailure);
      try {
        // mu_ is held while the thread is created. run() takes it before its first job, so it
        // finds the hooks and id_ already set.
        th_ = std::thread([this] { run(); });
        id_ = th_.get_id();
      } catch (const std::system_error& e) {
        error = std::string("thread: ") + e.what();
        // the jobs may hold the owner: drop them, or it would keep itself alive
        afterTurn_ = onExit_ = onFailure_ = nullptr;
      }
    }
    if (error.empty()) return error;
    // From here post() refuses, and jobs queued before the start are dropped so their callers do
    // not wait for a thread that never ran.
    ended_ = true;
    dropped.swap(jobs_);
  }
  dropped.clear();  // outside the lock: a dropped call() wakes its caller
  return error;
}

void IoLoop::wake() {
  if (wakeFd_ < 0) return;
  uint64_t one = 1;
  (void)!write(wakeFd_, &one, sizeof one);
}

bool IoLoop::post(Job job) {
  {
    std::lock_guard<std::mutex> l(mu_);
    // run() sets ended_ and takes the leftover jobs under this same lock, so an accepted job is
    // either run or destroyed, never left behind.
    if (stopping_ || ended_) return false;
    jobs_.push_back(std::move(job));
  }
  wake();
  return true;
}

bool IoLoop::call(const Job& job) {
  // Queueing from the loop thread would wait for the very thread that is waiting.
  if (onLoopThread()) {
    if (stopped()) return false;
    job();
    return true;
  }
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    int done = 0;  // 1 ran, 2 dropped
  };
  auto st = std::make_shared<State>();
  // The guard reports "dropped" when the queue is cleared without running the job.
  struct Guard {
    std::shared_ptr<State> st;
    bool ran = false;
    ~Guard() {
      if (!st) return;
      std::lock_guard<std::mutex> l(st->mu);
      st->done = ran ? 1 : 2;
      st->cv.notify_all();
    }
  };
  auto guard = std::make_shared<Guard>();
  guard->st = st;
  // Capturing `job` by reference works because the caller stays in this function until the guard
  // has reported.
  if (!post([guard, &job] {
        job();
        guard->ran = true;
      })) {
    // Disarms the guard: nobody waits on the state when the job was refused.
    guard->st.reset();
    return false;
  }
  // Leaves the queued job as the guard's only owner. Kept here, the guard would not be destroyed
  // before the wait, and the wait would never end.
  guard.reset();
  std::unique_lock<std::mutex> l(st->mu);
  st->cv.wait(l, [&] { return st->done != 0; });
  return st->done == 1;
}

void IoLoop::stop() {
  {
    std::lock_guard<std::mutex> l(mu_);
    stopping_ = true;
  }
  wake();
}

bool IoLoop::stopped() const {
  std::lock_guard<std::mutex> l(mu_);
  return stopping_ || ended_;
}

void IoLoop::join() {
  if (onLoopThread()) return;
  std::lock_guard<std::mutex> l(joinMu_);
  if (th_.joinable()) th_.join();
}

uint64_t IoLoop::watch(int fd, std::function<short()> events, std::function<void(short)> ready) {
  assert(onLoopThread());
  uint64_t id = nextId_++;
  watches_[id] = Watch{fd, std::move(events), std::move(ready)};
  return id;
}

void IoLoop::unwatch(uint64_t id) {
  assert(onLoopThread());
  watches_.erase(id);
}

uint64_t IoLoop::timer(Clock::time_point at, Job fn) {
  assert(onLoopThread());
  uint64_t id = nextId_++;
  timers_.emplace(at, std::make_pair(id, std::move(fn)));
  return id;
}

void IoLoop::cancelTimer(uint64_t id) {
  assert(onLoopThread());
  // Timers are ordered by due time, not id, so this searches them all; an id that already fired is
  // not found and nothing happens.
  for (auto it = timers_.begin(); it != timers_.end(); ++it)
    if (it->second.first == id) {
      timers_.erase(it);
      return;
    }
}

void IoLoop::run() {
  std::vector<pollfd> fds;
  std::vector<uint64_t> ids;
  for (;;) {
    turns_.fetch_add(1, std::memory_order_relaxed);
    std::deque<Job> jobs;
    {
      std::lock_guard<std::mutex> l(mu_);
      if (stopping_) break;
      // Taking the whole queue lets jobs run without the lock. What they post themselves runs in
      // the next turn.
      jobs.swap(jobs_);
    }
    for (auto& j : jobs) {
      j();
      if (stopped()) break;
    }
    // a waiting call() is released when its job is destroyed: do it now, not after the poll
    jobs.clear();
    if (stopped()) break;
    // timers that are due
    auto now = Clock::now();
    while (!timers_.empty() && timers_.begin()->first <= now) {
      // Moved out and erased before the call, since the timer's function may add or cancel timers.
      Job fn = std::move(timers_.begin()->second.second);
      timers_.erase(timers_.begin());
      fn();
      if (stopped()) break;
    }
    if (stopped()) break;
    if (afterTurn_) afterTurn_();
    if (stopped()) break;

    fds.clear();
    ids.clear();
    fds.push_back({wakeFd_, POLLIN, 0});
    ids.push_back(0);
    for (auto& [id, w] : watches_) {
      // Asked anew each turn, so a watch can pause itself by returning 0. `ids` stays parallel to
      // `fds`, with slot 0 for the wake descriptor.
      short ev = w.events ? w.events() : short(POLLIN);
      if (ev == 0) continue;
      fds.push_back({w.fd, ev, 0});
      ids.push_back(id);
    }
    int timeout = -1;
    {
      std::lock_guard<std::mutex> l(mu_);
      if (!jobs_.empty() || stopping_) timeout = 0;
    }
    if (again_) timeout = 0;
    again_ = false;
    if (timeout != 0 && !timers_.empty()) {
      // The cast cuts fractions off, so one is added: 2.7 ms left becomes 2, then 3. Waiting only
      // 2 would wake before the timer is due and spin through extra turns.
      auto d = std::chrono::duration_cast<std::chrono::milliseconds>(timers_.begin()->first - Clock::now()).count();
      timeout = d < 0 ? 0 : d >= INT_MAX ? INT_MAX : int(d + 1);
    }
    int n = sysPoll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno != EINTR) {
      // the loop cannot wait any more: the owner ends what waits on it, then the loop ends
      if (onFailure_) onFailure_();
      break;
    }
    if (n <= 0) continue;
    if (fds[0].revents) {
      // Reading resets the counter, however many wakes it collected; otherwise every later poll
      // would return at once.
      uint64_t v;
      (void)!read(wakeFd_, &v, sizeof v);
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      auto it = watches_.find(ids[i]);
      if (it == watches_.end()) continue;  // removed by an earlier callback of this turn
      auto ready = it->second.ready;       // the callback may unwatch itself
      ready(fds[i].revents);
      if (stopped()) break;
    }
    if (stopped()) break;
  }
  // dropping the jobs wakes any caller waiting in call()
  std::deque<Job> rest;
  {
    std::lock_guard<std::mutex> l(mu_);
    ended_ = true;
    rest.swap(jobs_);
  }
  rest.clear();
  watches_.clear();
  timers_.clear();
  afterTurn_ = nullptr;
  onFailure_ = nullptr;
  // may destroy this object: nothing may touch a member after it
  Job exit = std::move(onExit_);
  if (exit) exit();
}

}  // namespace vl
