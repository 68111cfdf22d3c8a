// Hashing of value records: every field in order, an optional as a presence marker
// followed by its value, so that a missing value and an empty one hash apart.
#pragma once

#include <QHashFunctions>

#include <cstddef>
#include <optional>

namespace vl::app {

class HashFeed {
 public:
  explicit HashFeed(size_t seed) : h_(seed) {}

  template <typename T>
  HashFeed& add(const T& v) {
    using ::qHash;  // Qt's, for the built-in types, beside the records' own
    mix(qHash(v, size_t(0)));
    return *this;
  }
  template <typename T>
  HashFeed& add(const std::optional<T>& v) {
    mix(v.has_value() ? 1 : 0);
    if (v) add(*v);
    return *this;
  }
  size_t value() const { return h_; }

 private:
  void mix(size_t x) { h_ ^= x + size_t(0x9e3779b97f4a7c15ULL) + (h_ << 6) + (h_ >> 2); }
  size_t h_;
};

}  // namespace vl::app
