#pragma once
// One thread with a poll() set, a job queue and a wake-up descriptor. Jobs,
// watches and timers run on that thread only.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace vl {

class IoLoop {
 public:
  using Clock = std::chrono::steady_clock;
  using Job = std::function<void()>;

  IoLoop();   // never throws; a missing wake-up descriptor makes start fail
  ~IoLoop();  // stops and joins (detaches when run on the loop thread itself)
  IoLoop(const IoLoop&) = delete;
  IoLoop& operator=(const IoLoop&) = delete;

  // Starts the thread. `afterTurn` runs on it after every turn of the loop; `onFailure` runs
  // on it when poll fails, before the loop ends (the owner tears down what waits on it);
  // `onExit` is the last thing the thread does (it may destroy the loop's owner). Empty text
  // on success; on failure the loop counts as stopped and the jobs are dropped unrun.
  std::string start(Job afterTurn = {}, Job onExit = {}, Job onFailure = {});
  // Queues a job; false when the loop has stopped (the job is dropped).
  bool post(Job job);
  // Posts and waits; false when the loop stopped before the job ran.
  bool call(const Job& job);
  // Makes the loop end after the current turn; jobs still queued are dropped.
  void stop();
  // Waits for the thread to end (no-op on the loop thread itself).
  void join();
  bool onLoopThread() const { return std::this_thread::get_id() == id_; }
  bool stopped() const;
  // Runs afterTurn soon even without any event.
  void wake();
  // Loop thread only: the coming poll does not wait, so afterTurn runs again at once.
  void turnAgain() { again_ = true; }
  // Turns made so far, for tests that check the loop does not spin.
  uint64_t turnsForTests() const { return turns_.load(std::memory_order_relaxed); }

  // Loop thread only (debug builds assert it). `events` is asked before every poll (0: not
  // polled this turn).
  uint64_t watch(int fd, std::function<short()> events, std::function<void(short revents)> ready);
  void unwatch(uint64_t id);
  uint64_t timer(Clock::time_point at, Job fn);
  void cancelTimer(uint64_t id);

 private:
  void run();
  struct Watch {
    int fd;
    std::function<short()> events;
    std::function<void(short)> ready;
  };
  int wakeFd_ = -1;
  int wakeErr_ = 0;  // errno of a failed eventfd
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  bool stopping_ = false, ended_ = false;
  bool again_ = false;  // loop thread only
  std::thread th_;
  std::thread::id id_;
  Job afterTurn_, onExit_, onFailure_;
  std::atomic<uint64_t> turns_{0};
  std::mutex joinMu_;
  uint64_t nextId_ = 1;
  std::map<uint64_t, Watch> watches_;
  std::multimap<Clock::time_point, std::pair<uint64_t, Job>> timers_;
};

}  // namespace vl
