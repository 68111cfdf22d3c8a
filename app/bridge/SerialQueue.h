// A serial executor: work items run one at a time, in the order they were put on it, on a
// worker thread of its own that exists only while there is work. Items may outlive the
// queue object: the worker keeps the shared state until it has drained.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vl::app {

class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const;
  // Never blocks; the item runs later on the queue's worker thread.
  void async(std::function<void()> work);
  // Blocks until every item put on the queue so far has run. Never call it from an item.
  void waitIdle() const;

 private:
  struct State {
    std::string label;
    std::mutex mu;
    std::condition_variable idle;
    std::deque<std::function<void()>> items;
    bool running = false;
  };
  static void drain(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace vl::app
