#include "bridge/SerialQueue.h"

#include <pthread.h>

#include <thread>

namespace vl::app {

SerialQueue::SerialQueue(std::string label) : state_(std::make_shared<State>()) { state_->label = std::move(label); }

const std::string& SerialQueue::label() const { return state_->label; }

void SerialQueue::async(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->items.push_back(std::move(work));
  if (state_->running) return;
  state_->running = true;
  std::thread(drain, state_).detach();
}

void SerialQueue::waitIdle() const {
  std::unique_lock<std::mutex> lock(state_->mu);
  state_->idle.wait(lock, [this] { return !state_->running; });
}

void SerialQueue::drain(std::shared_ptr<State> state) {
  pthread_setname_np(pthread_self(), state->label.substr(0, 15).c_str());
  for (;;) {
    std::function<void()> item;
    {
      std::lock_guard<std::mutex> lock(state->mu);
      if (state->items.empty()) {
        state->running = false;
        state->idle.notify_all();
        return;
      }
      item = std::move(state->items.front());
      state->items.pop_front();
    }
    item();
    // Released here, off the lock: the item may hold the last reference to the queue's owner.
    item = nullptr;
  }
}

}  // namespace vl::app
