// The one way tests wait for something that happens on another thread or in
// another process: poll with a limit, never a bare sleep.
#pragma once

#include <chrono>
#include <functional>

namespace vltest {

// Polls `cond` every 10 ms until it holds or `limit` passes; returns the last result.
bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace vltest

// An expectation that must come true within the default limit.
#define EXPECT_EVENTUALLY(cond) EXPECT_TRUE(::vltest::waitUntil([&] { return static_cast<bool>(cond); })) << #cond
#define ASSERT_EVENTUALLY(cond) ASSERT_TRUE(::vltest::waitUntil([&] { return static_cast<bool>(cond); })) << #cond
