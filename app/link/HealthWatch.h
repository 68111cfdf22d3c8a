// The link's health watch: the host agent's health, security and tool commands, the
// attention list kept from their replies, and the notifications about news on a server's
// health and about its coding agents. The operations are HostLink's (HostLink.h); this
// header holds what they share with their callers and tests.
#pragma once

#include <QString>

#include <chrono>
#include <cstdint>

namespace vl::app {

inline constexpr int32_t kHealthStatusTimeoutMs = 120000;
inline constexpr int32_t kRepoSecurityTimeoutMs = 120000;
inline constexpr int32_t kFixCheckTimeoutMs = 30000;
inline constexpr int32_t kDependabotTimeoutMs = 60000;
inline constexpr int32_t kToolStatesTimeoutMs = 90000;

// The background check: this many attempts, each after the first one this long after the last.
inline constexpr int kHealthCheckAttempts = 4;
inline constexpr std::chrono::seconds kHealthCheckRetryWait{8};

// A phrase as the seen-list keeps it: every character with a numeric value (digits and
// other numerals) taken out, then spaces and tabs trimmed at both ends. Phrases that differ
// only in a count are the same news.
QString normalisedPhrase(const QString& phrase);

}  // namespace vl::app
