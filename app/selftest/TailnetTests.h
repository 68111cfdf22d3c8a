// The built-in tailnet node from the app process, in the app's own state folder (a node the
// app signed in earlier is found running): "--selftest-tailnet" checks that it reaches its
// sign-in stage; "--selftest-tailnet-login file host user" hands the sign-in link over
// through a file, waits for the sign-in and runs a command over SSH through the tailnet.
#pragma once

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>

#include "bridge/Records.h"

namespace vl::app::SelfTest {

inline constexpr const char* kTailnetTestNode = "velmora-selftest";
inline constexpr const char* kTailnetLoginNode = "velmora";
// "--selftest-tailnet": about 20 s.
inline constexpr int kTailnetReads = 40;
inline constexpr std::chrono::milliseconds kTailnetPause{500};
// "--selftest-tailnet-login": the first read and 240 more, about four minutes.
inline constexpr int kTailnetLoginReads = 241;
inline constexpr std::chrono::seconds kTailnetLoginPause{1};
inline constexpr const char* kTailnetCommand = "echo via-$((40+2))";

// The status carries a sign-in link that begins with "https://".
bool signInLinkReady(const TailnetStatus& status);

// Writes `text` as UTF-8 into a new file of mode 0600 beside `path` and moves it into place
// (whoever opens a sign-in link can bind the node, so nobody else may read it). Throws
// std::runtime_error with the reason when that fails; nothing is left behind then.
void writePrivateFile(const QString& path, const QString& text);

QCoro::Task<bool> tailnet(QStringList arguments);
QCoro::Task<bool> tailnetLogin(QStringList arguments);

}  // namespace vl::app::SelfTest
