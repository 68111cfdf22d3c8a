#pragma once
// The handle counter and the three handle tables behind one lock. The lock is
// held only for a counter step or a single lookup, insert or delete; closing
// and every callback happen outside it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace vl::cabi {

template <class Conn, class Sh, class Fwd>
class HandleTables {
 public:
  // The next handle: 1 first, never 0, never reused.
  int64_t takeHandle() {
    std::lock_guard l(mu_);
    return ++counter_;
  }

  int64_t enterConnection(std::shared_ptr<Conn> c) {
    std::lock_guard l(mu_);
    int64_t h = ++counter_;
    conns_.emplace(h, std::move(c));
    return h;
  }
  std::shared_ptr<Conn> connection(int64_t h) { return find(conns_, h); }
  std::shared_ptr<Conn> removeConnection(int64_t h) { return take(conns_, h); }

  // Enters the shell unless its end was already reported (`ended` is guarded by this lock).
  bool enterShell(int64_t h, std::shared_ptr<Sh> s, const bool& ended) {
    std::lock_guard l(mu_);
    if (ended) return false;
    shells_.emplace(h, std::move(s));
    return true;
  }
  std::shared_ptr<Sh> shell(int64_t h) { return find(shells_, h); }
  // Marks the shell's end and deletes its entry; returns what was entered.
  std::shared_ptr<Sh> endShell(int64_t h, bool& ended) {
    std::lock_guard l(mu_);
    ended = true;
    return eraseLocked(shells_, h);
  }

  int64_t enterForward(std::shared_ptr<Fwd> f) {
    std::lock_guard l(mu_);
    int64_t h = ++counter_;
    forwards_.emplace(h, std::move(f));
    return h;
  }
  std::shared_ptr<Fwd> removeForward(int64_t h) { return take(forwards_, h); }

  struct Sizes {
    size_t conns, shells, forwards;
  };
  Sizes sizes() {
    std::lock_guard l(mu_);
    return {conns_.size(), shells_.size(), forwards_.size()};
  }

 private:
  template <class T>
  std::shared_ptr<T> find(std::unordered_map<int64_t, std::shared_ptr<T>>& m, int64_t h) {
    std::lock_guard l(mu_);
    auto it = m.find(h);
    return it == m.end() ? nullptr : it->second;
  }
  template <class T>
  std::shared_ptr<T> take(std::unordered_map<int64_t, std::shared_ptr<T>>& m, int64_t h) {
    std::lock_guard l(mu_);
    return eraseLocked(m, h);
  }
  template <class T>
  static std::shared_ptr<T> eraseLocked(std::unordered_map<int64_t, std::shared_ptr<T>>& m, int64_t h) {
    auto it = m.find(h);
    if (it == m.end()) return nullptr;
    auto v = std::move(it->second);
    m.erase(it);
    return v;
  }

  std::mutex mu_;
  int64_t counter_ = 0;
  std::unordered_map<int64_t, std::shared_ptr<Conn>> conns_;
  std::unordered_map<int64_t, std::shared_ptr<Sh>> shells_;
  std::unordered_map<int64_t, std::shared_ptr<Fwd>> forwards_;
};

}  // namespace vl::cabi
